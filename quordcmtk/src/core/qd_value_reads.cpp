// What a road takes from a file after its parse (see qd_value_reads.h).
#include "core/qd_value_reads.h"

#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/ofstd/offile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "prescan/qd_allowance.h"

namespace quordcmtk::detail {

namespace {

using prescan::kParseCeiling;
using quordcmtk::Grouped;

// DCMTK writes a binary value as text in up to 4 bytes a byte (a float "-1.2345678e-38\"), taking 50
// to 115 ns a byte (measured on DCMTK 3.6.7, Release, for every binary VR): 12 of the ceiling's units.
constexpr uint64_t kRenderedBytes = 4;
constexpr uint64_t kRenderTime = 12;

// Writers in this file set it only when it is empty, so the first reason a thread meets survives
// later failures that follow from it. It lasts until ClearValueRefusal or the opening of an
// outermost road empties it.
thread_local std::string valueRefusal;
thread_local Road* innermostRoad = nullptr;
// A count rather than a flag, so that one WeighedRead may open inside another and loads stay
// uncharged until the outermost ends.
thread_local int weighedReads = 0;
thread_local uint64_t valuesMade = 0;

// Adds without wrapping: a sum past 64 bits stays at the largest value. A huge declared length
// therefore still compares as over the ceiling instead of coming out as a small number.
uint64_t Sum(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// What this thread's roads hold taken from files now, and at the most since the last reset.
thread_local uint64_t takingsNow = 0;
thread_local uint64_t takingsPeak = 0;

void Took(uint64_t weight) {
    takingsNow = Sum(takingsNow, weight);
    takingsPeak = std::max(takingsPeak, takingsNow);
}

// Taking the smaller of the two keeps the count from wrapping below zero, as it could when
// ResetTakings zeroes it while a road or forecast still holds something to give back.
void GaveBack(uint64_t weight) {
    takingsNow -= std::min(takingsNow, weight);
}

// The most a road was charged at once on this thread since the last reset: its parse's ledger and
// its takings beside it.
thread_local uint64_t chargedPeak = 0;

void Charged(uint64_t total) {
    chargedPeak = std::max(chargedPeak, total);
}

const char* FormText(ValueForm form) {
    switch (form) {
        case ValueForm::kBytes: return "read whole";
        case ValueForm::kText: return "read as text";
        case ValueForm::kKeptText: return "read as text (its bytes, its UTF-8 and the copy its reader keeps)";
        case ValueForm::kEncoded: return "read whole and encoded beside it";
        case ValueForm::kEncoding: return "encoded beside what the parse holds of it";
        case ValueForm::kRender: return "written as text";
    }
    // Reached only by a form outside the enumerators; the switch has no default, so a compiler can
    // warn when a new form lacks its words.
    return "";
}

// The refusal of a value whose read would take its road past the ceiling.
std::string TooLong(const std::string& name, uint64_t length, ValueForm form, uint64_t bytes, uint64_t weight,
                    uint64_t parse, uint64_t before) {
    // One value too long beside the parse alone, or values too long together.
    const std::string what =
        Sum(parse, weight) > kParseCeiling
            ? "the value of " + name + " is too long to read"
            : "its values are too long to read together (the ceiling is passed at " + name + ")";
    // A sequence or pixel data of undefined length says what it holds, not the length field's mark.
    const std::string value =
        length == DCM_UndefinedLength
            ? std::string("Its value of undefined length, ") + FormText(form) + " (" + Grouped(bytes) +
                  " bytes)"
            : "Its " + Grouped(length) + " bytes, " + FormText(form) +
                  (bytes != length ? " (" + Grouped(bytes) + " of them)" : std::string());
    // The line break splits what a user can act on from the figures. Weights are in the ceiling's
    // unit, while the length and the bytes named earlier are plain byte counts.
    return std::string(prescan::kCostlier) + what + "\n" + value + ", would weigh " + Grouped(weight) +
           " beside the " + Grouped(before) +
           " its parse and the values read before it weigh, more than the " +
           std::to_string(kParseCeiling / 1'000'000) +
           " MB allowed (a byte for each byte held or each 10 ns spent).";
}

// The stream of a value read from its file later: the file as its parse saw it, read no further than
// it held then. A file changed since fails it at once; one cut short since fails the read that meets
// its end. Each failure is said once, as the thread's value refusal.
class ValueStream : public DcmInputStream {
  public:
    // The base is built before producer_, so it is handed the address of a member not yet
    // constructed. Nothing may be used through that pointer until the constructor of producer_ has
    // run.
    ValueStream(const std::string& path, offile_off_t offset, const FileIdentity& identity,
                const ValueInFile& value, uint64_t length, const std::string& refused)
        : DcmInputStream(&producer_), producer_(path, offset, identity, value, length, refused) {}
    // With no factory to offer, this stream gives DCMTK no way to leave a value for later a second
    // time: what is read through it is read now.
    DcmInputStreamFactory* newFactory() const override { return nullptr; }

  private:
    class Producer : public DcmProducer {
      public:
        Producer(const std::string& path, offile_off_t offset, const FileIdentity& identity,
                 const ValueInFile& value, uint64_t length, const std::string& refused)
            : value_(value), size_(identity.size) {
            // A load refused for its weight comes here as a stream that has already failed. The
            // file is not even opened, and DCMTK learns of the refusal through the stream's
            // status.
            if (!refused.empty()) {
                Fail(refused);
                return;
            }
            if (!file_.fopen(path.c_str(), "rb")) {
                Fail(std::string("it cannot be opened: ") +
                     std::generic_category().message(file_.getLastError()));
                return;
            }
            struct stat st {};
            // The look is taken at the open file, not at its path, so the identity compared below
            // belongs to the very file the bytes come from, even if the path is replaced
            // meanwhile.
            if (::fstat(::fileno(file_.file()), &st) != 0) {
                Fail(std::string("it cannot be read: ") + std::generic_category().message(errno));
                return;
            }
            const FileIdentity now = FileIdentity::Of(st);
            if (!now.SameBytes(identity)) {
                // The end of the value in the file as parsed, which tells a cut from another
                // change. With a value at byte 1,000 of length 5,000 the end is 6,000: the same
                // inode now 4,000 bytes long was cut short, one of 7,000 bytes simply changed.
                const uint64_t end = static_cast<uint64_t>(offset) + length;
                // The parse is marked stale whichever of the two messages follows; Cut marks it
                // again, harmlessly.
                value_.Stale();
                if (now.device == identity.device && now.inode == identity.inode &&
                    static_cast<uint64_t>(now.size) < end)
                    Cut(static_cast<uint64_t>(now.size), offset);
                else
                    Fail("it changed after it was read: the value of " + Named() +
                         ", which is read from the file when it is asked for, would come from another file");
                return;
            }
            if (file_.fseek(offset, SEEK_SET) != 0) Fail("it cannot be read: its value lies past its end");
        }
        OFBool good() const override { return status_.good(); }
        OFCondition status() const override { return status_; }
        // A failed stream counts as ended, so a reader looping until the end stops. The end is the
        // size the parse saw, not the size the file may have grown to since it was opened.
        OFBool eos() override { return !status_.good() || file_.eof() || file_.ftell() >= size_; }
        offile_off_t avail() override {
            if (!status_.good()) return 0;
            const offile_off_t at = file_.ftell();
            return at >= 0 && at < size_ ? size_ - at : 0;
        }
        offile_off_t read(void* buf, offile_off_t buflen) override {
            if (buf == nullptr || buflen <= 0) return 0;
            size_t got = 0;
            if (status_.good()) {
                // The position is kept before the read because the message of a cut needs it: a
                // read from byte 6,000 that gets 96 bytes puts the file's end at byte 6,096.
                const offile_off_t at = file_.ftell();
                got = file_.fread(buf, 1, static_cast<size_t>(buflen));
                // The value lay whole in the file as parsed: a read short of it meets a cut.
                if (got < static_cast<size_t>(buflen)) {
                    // A short read has two causes: a device error, told with the system's words,
                    // or the end of the file met too early, which also marks the parse stale.
                    if (file_.error())
                        Fail(std::string("it cannot be read: ") + std::generic_category().message(errno));
                    else
                        Cut(static_cast<uint64_t>(at) + got, at);
                }
            }
            // Never bytes nobody set (DCMTK may use what it asked for unchecked).
            if (got < static_cast<size_t>(buflen))
                std::memset(static_cast<char*>(buf) + got, 0, static_cast<size_t>(buflen) - got);
            // Only bytes that came from the file are counted; the zeros filled in after them are
            // not, so a caller that checks the count sees the short read.
            return static_cast<offile_off_t>(got);
        }
        offile_off_t skip(offile_off_t skiplen) override {
            if (!status_.good() || skiplen <= 0) return 0;
            const offile_off_t at = file_.ftell();
            // A skip is shortened to what the file held at its parse. With 100 bytes left, a skip
            // of 300 moves 100 and returns 100; the next one finds nothing left and fails the
            // stream as cut.
            const offile_off_t step = std::min(skiplen, size_ - at);
            if (step <= 0 || file_.fseek(step, SEEK_CUR) != 0) {
                Cut(static_cast<uint64_t>(size_), at);
                return 0;
            }
            return step;
        }
        void putback(offile_off_t num) override {
            if (!status_.good() || num <= 0) return;
            // Going back before the file's first byte fails the stream. This sets the status alone
            // and leaves no value refusal, since it tells of the reader's request and not of the
            // file.
            if (num > file_.ftell() || file_.fseek(-num, SEEK_CUR) != 0) status_ = EC_PutbackFailed;
        }

      private:
        std::string Named() const { return value_.Name(); }
        void Cut(uint64_t end, offile_off_t from) {
            value_.Stale();
            Fail("it was cut short after it was read: the value of " + Named() + " (from byte " +
                 Grouped(static_cast<uint64_t>(from)) + ") runs past its end, now at byte " + Grouped(end));
        }
        // The two are kept apart: the thread may already have a reason from elsewhere while this
        // stream is still good. The stream must then fail too, with its own text, and the thread
        // keeps its earlier one.
        void Fail(const std::string& why) {
            if (valueRefusal.empty()) valueRefusal = why;
            if (status_.good()) status_ = makeOFCondition(OFM_dcmdata, 19, OF_error, why.c_str());
        }
        OFFile file_;
        OFCondition status_ = EC_Normal;
        // A reference to the factory that made the stream, used for the element's name and to mark
        // the parse stale, so the factory must outlive the stream.
        const ValueInFile& value_;
        offile_off_t size_;
    };
    Producer producer_;
};

// The picture the data set declares, from its own values the parse read (0 when it declares none).
uint64_t PictureBytes(DcmItem& data) {
    // Takes a number only from a value already in memory: asking for one left in the file would
    // start a load, and with it a charge, while the ledger is still being set up. Missing,
    // unreadable or (when signed) non-positive values give the fallback.
    const auto number = [&](const DcmTagKey& key, uint64_t otherwise) -> uint64_t {
        DcmElement* element = nullptr;
        if (data.findAndGetElement(key, element, OFFalse).bad() || element == nullptr ||
            !element->valueLoaded())
            return otherwise;
        if (element->ident() == EVR_US) {
            Uint16 value = 0;
            return element->getUint16(value).good() ? value : otherwise;
        }
        Sint32 value = 0;
        return element->getSint32(value).good() && value > 0 ? static_cast<uint64_t>(value) : otherwise;
    };
    const uint64_t rows = number(DCM_Rows, 0), columns = number(DCM_Columns, 0);
    // A missing Samples per Pixel counts as one, as a missing Number of Frames does below, while
    // missing Rows, Columns or Bits Allocated mean that no picture is declared.
    const uint64_t samples = number(DCM_SamplesPerPixel, 1), bits = number(DCM_BitsAllocated, 0);
    DcmElement* framesElement = nullptr;
    uint64_t frames = 1;
    Sint32 count = 0;
    if (data.findAndGetElement(DCM_NumberOfFrames, framesElement, OFFalse).good() &&
        framesElement != nullptr && framesElement->valueLoaded() && framesElement->getSint32(count).good() &&
        count > 1)
        frames = static_cast<uint64_t>(count);
    const uint64_t cells = prescan::Times(prescan::Times(rows, columns), prescan::Times(samples, frames));
    // The one byte more covers the division's rounding down. For 512 by 512 cells of one sample,
    // 16 bits and one frame this gives 262,144 * 16 / 8 + 1 = 524,289 bytes.
    const uint64_t picture = prescan::Times(cells, bits) / 8 + 1;
    return rows == 0 || columns == 0 || bits == 0 ? 0 : picture;
}

// Tells the value of element, when it stays in the file, what it is.
void Note(DcmElement& element, bool pixels, const std::shared_ptr<ParseLedger>& ledger) {
    if (element.valueLoaded()) return;
    // Only values whose factory is a ValueInFile can be told; an element with another kind of
    // factory, or with none, is passed over.
    if (const auto* factory = dynamic_cast<const ValueInFile*>(element.getInputStream()))
        factory->Describe(element, pixels, ledger);
}

// The fragments of compressed pixel data as the parse read them (the representation it kept first).
DcmPixelSequence* ParsedFragments(DcmPixelData& pixels) {
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels.getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence* sequence = nullptr;
    // Null stands for no compressed representation, and the callers then pass the element over.
    if (xfer == EXS_Unknown || pixels.getEncapsulatedRepresentation(xfer, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

// Walks the item and, through sequences, the items below it. Only the data set's own level has top
// set, so pixel data nested in an item (an icon's, say) are charged as ordinary values and do not
// use up the declared picture.
void NoteItem(DcmItem& item, bool top, const std::shared_ptr<ParseLedger>& ledger) {
    for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o)) {
        auto& element = *static_cast<DcmElement*>(o);
        if (o->ident() == EVR_SQ) {
            for (DcmItem* inner : ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
                NoteItem(*inner, false, ledger);
            continue;
        }
        const bool pixels = top && element.getTag() == DCM_PixelData;
        // Undefined length marks compressed pixel data, whose bytes lie in fragments. Each
        // fragment may have been left in the file on its own, so the fragments are told, not the
        // element that holds them.
        if (element.ident() == EVR_PixelData && element.getLengthField() == DCM_UndefinedLength) {
            if (DcmPixelSequence* sequence = ParsedFragments(static_cast<DcmPixelData&>(element)))
                for (DcmPixelItem* fragment : FragmentsOf(*sequence)) Note(*fragment, pixels, ledger);
            continue;
        }
        Note(element, pixels, ledger);
    }
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    return identity;
}

bool FileIdentity::SameBytes(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

namespace {

// The refusal of what would add weight to before, past the ceiling.
std::string AddingRefusal(const std::string& what, uint64_t weight, uint64_t before) {
    return std::string(prescan::kCostlier) + what + "\n" + "It would add " + Grouped(weight) + " to the " +
           Grouped(before) + " its parse and the values read before weigh, more than the " +
           std::to_string(kParseCeiling / 1'000'000) +
           " MB allowed (a byte for each byte held or each 10 ns spent).";
}

}  // namespace

bool GrowParse(ParseLedger& ledger, uint64_t weight, const std::string& what) {
    const Road* road = Road::Current();
    // The road's takings count only when it reads this very parse. Beside another parse's ledger
    // they would make the growth look heavier than it is.
    const uint64_t taken = road != nullptr && road->Ledger() == &ledger ? road->Taken() : 0;
    const uint64_t before = Sum(ledger.Weight(), taken);
    if (Sum(before, weight) > kParseCeiling) {
        if (valueRefusal.empty()) valueRefusal = AddingRefusal(what, weight, before);
        return false;
    }
    // Past the check nothing can fail, so the ledger and the thread's counts move together. The
    // growth goes to loaded, so the declared picture does not absorb it.
    ledger.loaded += weight;
    Took(weight);
    Charged(Sum(before, weight));
    return true;
}

// For 1,000 bytes this gives 1,000 for kBytes, 2,000 for kEncoded, 3,000 for kKeptText and 16,000
// for kRender, which counts 4 for the text and 12 for the time of each byte.
uint64_t FormWeight(ValueForm form, uint64_t bytes) {
    switch (form) {
        case ValueForm::kBytes: return bytes;
        case ValueForm::kText: return bytes;
        case ValueForm::kKeptText: return prescan::Times(bytes, 3);
        case ValueForm::kEncoded: return prescan::Times(bytes, 2);
        case ValueForm::kEncoding: return bytes;
        case ValueForm::kRender: return prescan::Times(bytes, kRenderedBytes + kRenderTime);
    }
    return bytes;
}

const std::string& ValueRefusal() {
    return valueRefusal;
}

void ClearValueRefusal() {
    valueRefusal.clear();
}

// Builds the exception without throwing it. Its text is the thread's first reason, which may
// differ from why when an earlier failure has already been told.
ValueRefused RefuseValue(const std::string& why) {
    if (valueRefusal.empty()) valueRefusal = why;
    return ValueRefused(valueRefusal);
}

// Takings go to the road's own count unless a scope holds the path; then taken_ points into the
// scope, which must outlive the road. The road is put innermost at once, so later loads on the
// thread are charged beside it.
Road::Road(const std::string& path) : taken_(&own_), outer_(innermostRoad) {
    if (uint64_t* scope = path.empty() ? nullptr : ScopeTakings(path)) taken_ = scope;
    innermostRoad = this;
    // An entry's road says why anew; a road within it (one made for a value alone) keeps what it said.
    if (outer_ == nullptr) valueRefusal.clear();
}

Road::~Road() {
    // Roads must end in the reverse order of their opening, or this would restore the wrong one.
    // Takings are not given back here: in a scope they stay counted against the roads that come
    // after.
    innermostRoad = outer_;
}

Road* Road::Current() {
    return innermostRoad;
}

Road& Road::Current(std::optional<Road>& own) {
    // The new road has no path, so it shares no scope's takings. It lives in the caller's optional
    // and stays the thread's innermost road until that goes.
    return innermostRoad != nullptr ? *innermostRoad : own.emplace();
}

void Road::Reading(const std::shared_ptr<ParseLedger>& ledger) {
    ledger_ = ledger;
    // Moving to another parse replaces the ledger but keeps what was taken, since texts already
    // handed out from an earlier parse still count.
    if (ledger_) Charged(Sum(ledger_->Weight(), *taken_));
}

template <class Refusal>
bool Road::Add(uint64_t weight, const Refusal& refusal) {
    // Both Take and Hold come through here. A total equal to the ceiling passes; a refusal changes
    // no count, and its text is built only then, through the callable.
    const uint64_t before = Sum(ledger_ ? ledger_->Weight() : 0, *taken_);
    if (Sum(before, weight) > kParseCeiling) {
        if (valueRefusal.empty()) valueRefusal = refusal(before);
        return false;
    }
    *taken_ += weight;
    Took(weight);
    Charged(Sum(before, weight));
    return true;
}

bool Road::Take(const DcmElement& element, ValueForm form, uint64_t bytes) {
    const uint64_t weight = FormWeight(form, bytes);
    return Add(weight, [&](uint64_t before) {
        // The walk's weight goes in beside the full total, so that TooLong can tell a value too
        // long beside the parse alone from one refused because of what was read before it.
        return TooLong(ElementName(element), element.getLengthField(), form, bytes, weight,
                       ledger_ ? ledger_->weight : 0, before);
    });
}

bool Road::Hold(const std::string& what, uint64_t weight) {
    return Add(weight, [&](uint64_t before) { return AddingRefusal(what, weight, before); });
}

void Road::Give(uint64_t weight) {
    // No more is given back than was taken, and the thread's count falls by that same clamped
    // weight, so the two stay in step.
    const uint64_t given = std::min(*taken_, weight);
    *taken_ -= given;
    GaveBack(given);
}

uint64_t Road::Taken() const {
    return *taken_;
}

Forecast::~Forecast() {
    // Needs the road to be still alive: a Forecast must end before the road it was made for.
    road_.Give(taken_);
}

bool Forecast::Add(const DcmElement& element, ValueForm form, uint64_t bytes) {
    if (!road_.Take(element, form, bytes)) return false;
    // Counted only once the road has accepted it, so the destructor gives back exactly what was
    // taken, even after a refusal halfway.
    taken_ += FormWeight(form, bytes);
    return true;
}

// Foresees the charge that create will make for the same value, so the two must follow the same
// rule for pixel data.
bool Forecast::AddLoad(DcmElement& element) {
    if (element.valueLoaded()) return true;
    const auto* value = dynamic_cast<const ValueInFile*>(element.getInputStream());
    const uint64_t length = element.getLengthField();
    if (value == nullptr || !value->Pixels()) return Add(element, ValueForm::kBytes, length);
    // The pixel data weigh only beyond the picture.
    const ParseLedger* ledger = road_.Ledger();
    const uint64_t picture = ledger != nullptr ? ledger->picture : 0,
                   held = ledger != nullptr ? ledger->pixels : 0;
    const auto beyond = [&](uint64_t pixels) { return pixels > picture ? pixels - picture : 0; };
    // The charge is the growth of what lies beyond the picture. With a picture of 1,000 bytes, 600
    // already loaded and two fragments of 300, the first reaches 900 and weighs 0, the second
    // reaches 1,200 and weighs 200.
    const uint64_t before = beyond(Sum(held, pixels_));
    pixels_ = Sum(pixels_, length);
    return Add(element, ValueForm::kBytes, beyond(Sum(held, pixels_)) - before);
}

bool Forecast::AddLoads(DcmItem& item) {
    bool held = true;
    // The loop stops at the first refusal. Inside one element the visits go on to their end, but
    // held keeps them from weighing anything further.
    for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr && held; o = item.nextInContainer(o))
        EveryValueLeftInFile(*static_cast<DcmElement*>(o),
                             [&](DcmElement& value) { held = held && AddLoad(value); });
    return held;
}

// Fragments and nested values are visited where they lie, so visit receives the element that owns
// the bytes, not the sequence around it. A value already loaded is passed over.
void EveryValueLeftInFile(DcmElement& element, const std::function<void(DcmElement&)>& visit) {
    if (element.ident() == EVR_SQ) {
        for (DcmItem* item : ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
            for (DcmObject* o = item->nextInContainer(nullptr); o != nullptr; o = item->nextInContainer(o))
                EveryValueLeftInFile(*static_cast<DcmElement*>(o), visit);
    } else if (element.ident() == EVR_PixelData && element.getLengthField() == DCM_UndefinedLength) {
        if (DcmPixelSequence* sequence = ParsedFragments(static_cast<DcmPixelData&>(element)))
            for (DcmPixelItem* fragment : FragmentsOf(*sequence))
                if (!fragment->valueLoaded()) visit(*fragment);
    } else if (!element.valueLoaded()) {
        visit(element);
    }
}

WeighedRead::WeighedRead() {
    ++weighedReads;
}

WeighedRead::~WeighedRead() {
    --weighedReads;
}

ValueInFile::ValueInFile(const std::string& path, offile_off_t offset, const FileIdentity& identity)
    : DcmInputFileStreamFactory(OFFilename(path.c_str()), offset), identity_(identity) {
    // Copies made by clone count too, since they come through this constructor.
    ++valuesMade;
}

uint64_t ValueInFile::Made() {
    return valuesMade;
}

// Const, writing mutable fields, because the factory is reached from its element through a const
// pointer. The element is kept by address, so it must stay in place for as long as this factory
// may be asked its name.
void ValueInFile::Describe(const DcmElement& element, bool pixels,
                           const std::shared_ptr<ParseLedger>& ledger) const {
    element_ = &element;
    length_ = element.getLengthField();
    pixels_ = pixels;
    ledger_ = ledger;
}

DcmInputStream* ValueInFile::create() const {
    std::string refused;
    // A load the caller has not weighed (DCMTK's own, or a value read whole) is charged to the parse it
    // stays with, and to the road, once: a value once loaded stays loaded.
    if (!charged_ && weighedReads == 0 && ledger_) {
        ParseLedger& ledger = *ledger_;
        const uint64_t length = length_;
        Road* road = Road::Current();
        // As in GrowParse, the road's takings count only if it reads the parse this value belongs
        // to.
        const uint64_t taken = road != nullptr && road->ledger_.get() == &ledger ? road->Taken() : 0;
        const uint64_t before = Sum(ledger.Weight(), taken);
        // The load is tried on a copy of the ledger, and its weight is the difference. With a
        // picture of 1,000 bytes and 900 loaded, 300 more of pixel data weigh 200, not 300.
        ParseLedger after = ledger;
        (pixels_ ? after.pixels : after.loaded) += length;
        const uint64_t weight = Sum(after.Weight(), taken) - before;
        if (Sum(before, weight) > kParseCeiling) {
            refused = TooLong(Name(), length, ValueForm::kBytes, length, weight, ledger.weight, before);
            if (valueRefusal.empty()) valueRefusal = refused;
        } else {
            // The ledger changes only when the load is allowed. After a refusal charged_ stays
            // false, so a later try is weighed anew against what is held by then.
            ledger = after;
            charged_ = true;
            Took(weight);
            Charged(Sum(before, weight));
        }
    }
    // A refusal still returns a stream, one that fails from the start, so the reason travels to
    // DCMTK as an ordinary read error.
    return new ValueStream(getFilename().getCharPointer(), getOffset(), identity_, *this, length_, refused);
}

void ValueInFile::Stale() const {
    // The ledger is shared, so one value found changed marks the whole parse. It is null until
    // Describe has run.
    if (ledger_) ledger_->stale = true;
}

std::string ValueInFile::Name() const {
    if (element_ != nullptr) return ElementName(*element_);
    return name_.empty() ? std::string("an element") : name_;
}

DcmInputStreamFactory* ValueInFile::clone() const {
    // A copy of the element loads its value again, into itself.
    auto* copy = new ValueInFile(getFilename().getCharPointer(), getOffset(), identity_);
    // The name is taken as text and element_ left null, because the copy may outlive this element.
    // charged_ is left false as well: the copy loads bytes of its own, which weigh again.
    copy->name_ = Name();
    copy->length_ = length_;
    copy->pixels_ = pixels_;
    copy->ledger_ = ledger_;
    return copy;
}

void NoteValuesInFile(DcmFileFormat& file, const std::shared_ptr<ParseLedger>& ledger) {
    DcmDataset* data = file.getDataset();
    if (data == nullptr) return;
    // Set before any value is told its ledger, so that the first load of pixel data is already
    // weighed against the picture.
    ledger->picture = PictureBytes(*data);
    if (DcmMetaInfo* meta = file.getMetaInfo()) NoteItem(*meta, false, ledger);
    NoteItem(*data, true, ledger);
}

std::string ElementName(const DcmElement& element) {
    const DcmTagKey key = element.getTag();
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%04X,%04X)", key.getGroup(), key.getElement());
    const std::string name = DictionaryName(key.getGroup(), key.getElement());
    std::string text = (name.empty() ? std::string("element") : name) + " " + tag;
    // The top-level element it lies in, when it lies in an item.
    const DcmObject* top = &element;
    // Climbs to the data set or meta header and keeps the last ancestor that is not an item, hence
    // the outermost sequence. For an element in an item of (0040,A730), the item is passed over,
    // the sequence becomes top and the data set ends the climb.
    for (const DcmObject* at = element.getParent(); at != nullptr; at = at->getParent()) {
        const DcmEVR vr = at->ident();
        if (vr == EVR_dataset || vr == EVR_metainfo) break;
        if (vr != EVR_item && vr != EVR_dirRecord && vr != EVR_pixelItem) top = at;
    }
    if (top != &element) {
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", top->getGTag(), top->getETag());
        text += std::string(" within ") + tag;
    }
    return text;
}

namespace testing {

void ResetTakings() {
    // Clears the counts only; what open roads have taken stays in their own totals, so a reset is
    // best made while none is open.
    takingsNow = takingsPeak = chargedPeak = 0;
}

uint64_t ChargedPeak() {
    return chargedPeak;
}

uint64_t TakingsPeak() {
    return takingsPeak;
}

}  // namespace testing

}  // namespace quordcmtk::detail
