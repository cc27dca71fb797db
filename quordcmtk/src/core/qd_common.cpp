#include "core/qd_common.h"

#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_safe_file.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcvrss.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/qd_dcmtk_lists.h"
#include "core/qd_read_watch.h"
#include "pixels/qd_jpeg2000.h"
#include "prescan/qd_prescan.h"
#include "values/qd_charset.h"

namespace quordcmtk::detail {

namespace {

// The decoders' first report of lost pixels on this thread since the last reset.
thread_local std::string complaint;

// Warnings of the JPEG library (its message texts, as DCMTK passes them on) that mean pixels were
// lost: a scan cut short or ended by a marker, codes that decode to nothing, restarts missed, a
// progression that skips coefficients, samples cut to fewer bits. The decoder fills what it could
// not decode and reports success. Its other warnings lose nothing: stray bytes before a marker are
// skipped, an unknown JFIF revision or Adobe transform and odd scan parameters change no pixel.
constexpr const char* kLossWarnings[] = {
    "Corrupt JPEG data: premature end of data segment",
    "Corrupt JPEG data: bad Huffman code",
    "Corrupt JPEG data: bad arithmetic code",
    "Corrupt JPEG data: found marker",
    "Premature end of JPEG file",
    "Inconsistent progression sequence",
    "Must downscale data",
};

// DCMTK's JPEG decoder only warns when a frame's data lose pixels: its warnings are kept here,
// never shown. (Its RLE decoder warns through the toolkit's general logger, whose every warning
// would then be formatted on every parse: RLE segments are counted out before they are decoded
// instead.)
class DecoderComplaints : public dcmtk::log4cplus::Appender {
  public:
    ~DecoderComplaints() override { destructorImpl(); }
    void close() override {}

  protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
        if (!complaint.empty()) return;
        const std::string text = event.getMessage().c_str();
        bool lost = false;
        for (const char* warning : kLossWarnings) lost = lost || text.rfind(warning, 0) == 0;
        if (lost) complaint = text;
    }
};

}  // namespace

void ResetDecoderComplaint() {
    complaint.clear();
}

const std::string& DecoderComplaint() {
    return complaint;
}

void EnsureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        RegisterJpeg2000Decoder();
        // Standard elements stored with VR UN (written by converters that lost the VR) read as
        // their dictionary VR, so sibling files that differ only in encoding give the same values.
        dcmEnableUnknownVRConversion.set(OFTrue);
        // Bad files are reported through our own results; DCMTK's messages would only be noise.
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        // The JPEG decoder's warnings go to DecoderComplaints alone.
        dcmtk::log4cplus::Logger jpeg = dcmtk::log4cplus::Logger::getInstance("dcmtk.dcmjpeg");
        jpeg.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
        jpeg.setAdditivity(false);
        jpeg.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new DecoderComplaints));
    });
}

namespace {

// Most headers fit in the first block of the file: reading it in one call and parsing it from
// memory spares DCMTK's file stream (which seeks and tells on every open).
constexpr size_t kHeadBlock = 16 * 1024;

// The file's first block in memory. Values longer than the read limit stay in the file and are
// loaded on first use, as with DCMTK's own file stream: a plain buffer stream cannot defer them,
// so DCMTK would allocate whatever length a damaged element claims before finding the bytes
// missing. A value running past the block then fails the skip, and the file is read instead. As
// with DCMTK's file stream, values of a deflated data set are read at once: their place in the
// inflated data is none in the file.
class HeadBlockStream : public DcmInputBufferStream {
  public:
    HeadBlockStream(const std::string& path, const FileIdentity& identity)
        : path_(path), identity_(identity), plain_(currentProducer()) {}
    DcmInputStreamFactory* newFactory() const override {
        if (currentProducer() != plain_) return nullptr;  // a compression filter is installed
        return new ValueInFile(path_, tell(), identity_);
    }

  private:
    std::string path_;
    FileIdentity identity_;     // the file as the parse's look at it found it
    const DcmProducer* plain_;  // the buffer itself, before any filter
};

// The file's first block, read once for both the safety walk and the header parse. The bytes are
// the thread's kept block: a scan reads one header after another without allocating for each, and
// nothing keeps them once the parse is over (longer values are read from the file itself).
struct HeadBlock {
    bool opened = false;    // the file could be opened
    bool regular = false;   // and is a regular file
    bool complete = false;  // the block holds min(file size, kHeadBlock) bytes
    char* data = nullptr;
    size_t size = 0;
    off_t fileSize = 0;
};

HeadBlock ReadHead(const std::string& path) {
    HeadBlock head;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        NoteReadFailure(true, errno);
        return head;
    }
    head.opened = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return head;  // a folder or device is no DICOM file
    }
    head.regular = true;
    head.fileSize = st.st_size;
    head.size = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kHeadBlock)));
    head.data = reinterpret_cast<char*>(KeptBlock(KeptUse::kHead, kHeadBlock));
    size_t got = 0;
    while (got < head.size) {
        ssize_t n = ::read(fd, head.data + got, head.size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) NoteReadFailure(false, errno);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.complete = got == head.size;
    return head;
}

// Parses the header (up to stopAt: the pixel data, or nothing for the whole file) from the file's
// first block. Returns false when the block does not settle it (the header runs past the block), so
// the caller reads the file itself; status: what the parse returned.
bool LoadHeaderFromHead(const std::string& path, const FileIdentity& identity, const HeadBlock& head,
                        DcmFileFormat& file, bool& failed, OFCondition& status,
                        const DcmTagKey& stopAt = DCM_PixelData) {
    failed = false;
    if (!head.opened || !head.regular) {
        failed = true;
        return true;
    }
    if (!head.complete || head.size == 0) return false;
    const bool wholeFile = static_cast<off_t>(head.size) == head.fileSize;
    HeadBlockStream stream(path, identity);
    stream.setBuffer(head.data, static_cast<offile_off_t>(head.size));
    stream.setEos();
    file.clear();
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    status = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, stopAt);
    file.transferEnd();
    // Settled when the whole file was in the block, or parsing stopped at the pixel data before the
    // block's end.
    bool stoppedInside = status.good() && stream.tell() < static_cast<offile_off_t>(head.size);
    if (wholeFile || stoppedInside) {
        failed = status.bad();
        return true;
    }
    file.clear();
    return false;
}

// The identity of a file as far as the cache can tell: a file rewritten in place changes its size
// or its times (the change time moves on every write, whatever the writer does with the
// modification time), a file replaced by rename has another inode.
struct FileKey {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    bool operator==(const FileKey& o) const {
        return path == o.path && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// File times tick with a coarse clock (a few milliseconds on local disks, seconds on some others): a
// file rewritten with as many bytes within one tick of its last change keeps its key. A file changed
// this recently when it was parsed is therefore never served from the cache.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

bool ChangedRecently(const timespec& changed) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age = (static_cast<int64_t>(now.tv_sec) - changed.tv_sec) * 1'000'000'000 +
                        (static_cast<int64_t>(now.tv_nsec) - changed.tv_nsec);
    return age < kRacyWindowNs;
}

// The refusal of this thread's last parse that refused its file, the walk's or DCMTK's, with the
// file as that parse looked at it: a caller asking why is answered without a second parse (of a
// deflated data set, a second inflation). A file changed within a tick of its file times since
// keeps its key: the reason then still says why the parse that just failed did.
struct KeptRefusalState {
    FileKey key;
    std::string why;
    LoadDepth depth = LoadDepth::kHeaderOnly;  // how far the refused parse read
    bool settled = false;                      // the file had not changed in the racy window before
    uint64_t scope = 0;                        // the read scope it was refused in, 0 for none
    // The file's own bytes refused it. Otherwise (a failed open or read, want of memory) the reason
    // is told once, and the file is parsed again at the next entry.
    bool lasting = false;
};

thread_local KeptRefusalState keptRefusal;

void KeepRefusal(const std::string& path, const struct stat& st, const std::string& why, LoadDepth depth,
                 uint64_t scope, bool lasting) {
    keptRefusal.key = FileKey{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    keptRefusal.why = why;
    keptRefusal.depth = depth;
    keptRefusal.settled = !ChangedRecently(st.st_ctim);
    keptRefusal.scope = scope;
    keptRefusal.lasting = lasting;
}

// The file, as st shows it, was refused by this thread's last refused parse, which read at least
// as far as depth asks, and is told apart from its next version (settled then, or looked at once
// by the read scope that refused it): it is refused again without a second parse. The walk of a
// deflated data set inflates it up to where it passes its bound, a second or more for a picture of
// a gigabyte, and each entry a caller makes in turn on the file would pay it again.
bool RefusedBefore(const std::string& path, const struct stat& st, LoadDepth depth, uint64_t scope) {
    const FileKey now{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return keptRefusal.lasting && !keptRefusal.why.empty() && keptRefusal.key == now &&
           (keptRefusal.depth == LoadDepth::kHeaderOnly || depth == LoadDepth::kWholeFile) &&
           (keptRefusal.settled || (scope != 0 && keptRefusal.scope == scope));
}

// Parses path into file, values as stored. known: the caller's look at the file, just taken; scope:
// the read scope that took it (0 for none). ledger, when given, receives the parse's ledger (what the
// walk weighed it at, which the values it left in the file are charged beside when read).
bool Parse(const std::string& path, DcmFileFormat& file, LoadDepth depth, const struct stat* known = nullptr,
           uint64_t scope = 0, std::shared_ptr<ParseLedger>* ledger = nullptr) {
    EnsureInitialised();
    if (path.empty()) return false;
    // The check opens the file: only a regular file, never a FIFO that would block.
    struct stat regular {};
    if (known != nullptr)
        regular = *known;
    else if (::stat(path.c_str(), &regular) != 0)
        return false;
    if (!S_ISREG(regular.st_mode)) return false;
    if (RefusedBefore(path, regular, depth, scope)) return false;
    // Only what the file's bytes cause is kept as the file's own refusal. A refusal reached after an
    // open or a read of the file failed (no descriptor free, a share or a stick failing) says so
    // instead, and the next entry reads the file again; so does one for want of memory. The failing
    // call tells: the file is not read again to find out (a refused file of gigabytes would be read
    // whole at every entry).
    ReadWatch watch;
    const auto refuse = [&](const std::string& why, const OFCondition& status = EC_Normal) {
        if (!watch.Failure().empty())
            KeepRefusal(path, regular, watch.Failure(), depth, scope, false);
        else
            KeepRefusal(path, regular, why, depth, scope, status != EC_MemoryExhausted);
        return false;
    };
    // The walk's weight of the parse, but for its picture (a deflated data set's pixel data, held with
    // the parse), which weighs against itself as the pixel data of a stored file do.
    uint64_t weight = 0, picture = 0;
    const uint64_t valuesBefore = ValueInFile::Made();
    // A refusal of the file kept from before no longer holds once a parse as deep passes it. The
    // values the parse left in the file learn which elements they are and the parse they weigh in.
    const auto accept = [&] {
        if (keptRefusal.key.path == path && (depth == LoadDepth::kWholeFile || keptRefusal.depth == depth))
            keptRefusal.why.clear();
        auto kept = std::make_shared<ParseLedger>();
        kept->weight = weight - std::min(weight, picture);
        if (ValueInFile::Made() != valuesBefore) NoteValuesInFile(file, kept);
        if (ledger != nullptr) *ledger = std::move(kept);
        return true;
    };
    // The first block is read once: the safety walk and the header parse both start from it.
    const HeadBlock head = ReadHead(path);
    if (!head.opened || !watch.Failure().empty()) return refuse("it cannot be opened");
    std::vector<uint32_t> unknown;
    const WalkExtent extent = depth == LoadDepth::kHeaderOnly ? WalkExtent::kHeader : WalkExtent::kWholeFile;
    const std::string refused =
        head.complete ? WalkRefusal(path, reinterpret_cast<const uint8_t*>(head.data), head.size,
                                    static_cast<uint64_t>(head.fileSize), extent, &unknown, &weight, &picture)
                      : WalkRefusal(path, extent, &unknown, &weight, &picture);
    // DCMTK's parse would lose memory or crash on it; a walk that could not read the file tells
    // nothing of it.
    if (!refused.empty() || !watch.Failure().empty()) return refuse(refused);
    const bool withMeta = head.complete && head.size >= 132 && std::memcmp(head.data + 128, "DICM", 4) == 0;
    bool failed = false;
    OFCondition status = EC_Normal;
    // A file the block holds whole is parsed whole from it, not read a second time.
    const bool wholeInHead = head.complete && static_cast<off_t>(head.size) == head.fileSize;
    const FileIdentity identity = FileIdentity::Of(regular);
    if ((depth == LoadDepth::kHeaderOnly || wholeInHead) &&
        LoadHeaderFromHead(path, identity, head, file, failed, status,
                           depth == LoadDepth::kHeaderOnly ? DCM_PixelData : DCM_UndefinedTagKey)) {
        if (failed) return status.bad() ? refuse(ParseRefusal(file, status, withMeta), status) : false;
        SignUnknownValues(file, unknown);
        return accept();
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // As DCMTK's loadFile parses it, through a stream that tells a failed read from the file's end.
    WatchedFileStream stream(path, identity);
    status = stream.status();
    if (status.good()) status = file.clear();
    if (status.good()) {
        file.setReadMode(ERM_autoDetect);
        file.transferInit();
        status = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                   depth == LoadDepth::kHeaderOnly ? DCM_PixelData : DCM_UndefinedTagKey);
        file.transferEnd();
    }
    if (status.bad() || !watch.Failure().empty()) return refuse(ParseRefusal(file, status, withMeta), status);
    SignUnknownValues(file, unknown);
    return accept();
}

// What converting the text values the parse holds (at any depth) to UTF-8 adds at the most (see
// Utf8Bound), each under the character set in force where it stands (inherited: around the item).
uint64_t Utf8Growth(DcmItem& item, const std::string& inherited = std::string()) {
    std::string own;
    const std::string& characterSet = ItemText(item, DCM_SpecificCharacterSet, own) ? own : inherited;
    uint64_t growth = 0;
    for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o)) {
        if (o->ident() == EVR_SQ) {
            for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(o)))
                growth += Utf8Growth(*nested, characterSet);
            continue;
        }
        auto* element = static_cast<DcmElement*>(o);
        char* bytes = nullptr;
        Uint32 length = 0;
        // (What the parse left in the file stays there, undecoded.)
        if (!DecodedVr(o->ident()) || !element->valueLoaded() ||
            static_cast<DcmByteString*>(element)->getString(bytes, length).bad() || bytes == nullptr)
            continue;
        growth += Utf8Bound(characterSet, bytes, length) - length;
    }
    return growth;
}

// Converts the text values to UTF-8 as the file's character sets say. The Specific Character Set
// elements keep the file's own value: callers asking for it want what the file says. What the UTF-8
// adds is charged to the parse (ledger, when it has one) before any is made: false, converting
// nothing, when it cannot take it (ValueRefusal says why).
bool ConvertToUtf8(DcmFileFormat& file, ParseLedger* ledger) {
    DcmDataset* data = file.getDataset();
    if (data == nullptr) return true;
    if (ledger != nullptr &&
        !GrowParse(*ledger, Utf8Growth(*data), "its texts are too long to hold in UTF-8 together"))
        return false;
    // A reader's conversion leaves the values the parse left in the file there.
    DecodeTextValues(*data);
    if (auto* parsed = dynamic_cast<ParsedFile*>(&file)) parsed->utf8 = true;
    return true;
}

bool ConvertToUtf8(ParsedFile& file) {
    return file.utf8 || ConvertToUtf8(file, file.ledger.get());
}

// The thread's open read scopes, innermost first (FileReadScope): each one looks at its file once.
struct ScopeState {
    std::string path;
    uint64_t id = 0;
    bool looked = false;  // st holds the file as the scope's one look found it
    bool found = false;   // that look found the file
    struct stat st {};
    uint64_t taken = 0;  // what its entries' roads took beside the parse
    ScopeState* outer = nullptr;
};

thread_local ScopeState* innermostScope = nullptr;

ScopeState* ScopeFor(const std::string& path) {
    for (ScopeState* s = innermostScope; s != nullptr; s = s->outer)
        if (s->path == path) return s;
    return nullptr;
}

// The file as the scope sees it (looked at now when no entry has yet), or as it is without one.
bool LookAt(const std::string& path, ScopeState* scope, struct stat& st) {
    if (scope == nullptr) return ::stat(path.c_str(), &st) == 0;
    if (!scope->looked) {
        scope->found = ::stat(path.c_str(), &scope->st) == 0;
        scope->looked = true;
    }
    st = scope->st;
    return scope->found;
}

struct Cache {
    std::mutex mutex;
    uint64_t scope = 0;  // the read scope the file was parsed in, 0 for none
    FileKey key;
    bool racy = false;  // changed too recently to be told apart from its next version
    LoadDepth depth = LoadDepth::kHeaderOnly;
    // Converted to UTF-8 or not (see ParsedFile::utf8), the file serves every text form: callers
    // asking for kIgnored read nothing the conversion changes, and ElementText decodes the texts of
    // an unconverted one.
    SharedFile file;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Brings the cached file's text into the form asked; called only while the cache is its only
// holder. False when its conversion is refused (the file stays cached as it was).
bool ServeText(Cache& cache, TextForm form) {
    return form != TextForm::kUtf8 || ConvertToUtf8(static_cast<ParsedFile&>(*cache.file));
}

}  // namespace

void SignUnknownValues(DcmFileFormat& file, const std::vector<uint32_t>& unknown) {
    DcmDataset* data = file.getDataset();
    Uint16 representation = 0;
    if (unknown.empty() || data == nullptr ||
        data->findAndGetUint16(DCM_PixelRepresentation, representation).bad() || representation != 1)
        return;
    for (const uint32_t tag : unknown) {
        const DcmTagKey key(static_cast<Uint16>(tag >> 16), static_cast<Uint16>(tag & 0xFFFF));
        DcmElement* read = nullptr;
        if (DcmTag(key).getEVR() != EVR_xs || data->findAndGetElement(key, read, OFFalse).bad() ||
            read == nullptr || read->ident() != EVR_US)
            continue;
        Uint16* values = nullptr;
        const unsigned long count = read->getVM();
        if (count > 0 && (read->getUint16Array(values).bad() || values == nullptr)) continue;
        auto* signedValue = new DcmSignedShort(DcmTag(key, EVR_SS));
        if (count > 0) signedValue->putSint16Array(reinterpret_cast<const Sint16*>(values), count);
        if (data->insert(signedValue, OFTrue).bad()) delete signedValue;
    }
}

bool Load(const std::string& path, DcmFileFormat& file, LoadDepth depth, bool toUtf8) {
    {
        // Only another file's dataset goes: the cached one may serve the next entry on this file.
        Cache& cache = TheCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.key.path != path) cache.file.reset();
    }
    ClearValueRefusal();
    // In a read scope, the file as the scope took it.
    ScopeState* scope = path.empty() ? nullptr : ScopeFor(path);
    struct stat st {};
    const bool scoped = scope != nullptr && LookAt(path, scope, st);
    std::shared_ptr<ParseLedger> ledger;
    if (!Parse(path, file, depth, scoped ? &st : nullptr, scoped ? scope->id : 0, &ledger)) return false;
    if (Road* road = Road::Current()) road->Reading(ledger);
    return !toUtf8 || ConvertToUtf8(file, ledger.get());
}

bool LoadBytes(const std::string& bytes, DcmFileFormat& file) {
    EnsureInitialised();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<uint32_t> unknown;
    if (bytes.empty() ||
        !WalkRefusal(std::string(), data, bytes.size(), bytes.size(), WalkExtent::kHeader, &unknown).empty())
        return false;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    file.clear();
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    const OFCondition status =
        file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, DCM_PixelData);
    file.transferEnd();
    if (status.bad()) return false;
    SignUnknownValues(file, unknown);
    // Held in memory whole and walked as such: the conversion of its header is bounded with it.
    return ConvertToUtf8(file, nullptr);
}

namespace {
SharedFile LoadSharedFile(const std::string& path, LoadDepth depth, TextForm text);
}  // namespace

SharedFile LoadShared(const std::string& path, LoadDepth depth, TextForm text) {
    SharedFile file = LoadSharedFile(path, depth, text);
    if (Road* road = Road::Current(); road != nullptr && file)
        road->Reading(static_cast<ParsedFile&>(*file).ledger);
    return file;
}

namespace {

SharedFile LoadSharedFile(const std::string& path, LoadDepth depth, TextForm text) {
    ClearValueRefusal();
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    ScopeState* scope = path.empty() ? nullptr : ScopeFor(path);
    // A value read from the kept parse found the file changed since: it is looked at again.
    if (cache.file && cache.key.path == path && static_cast<ParsedFile&>(*cache.file).ledger &&
        static_cast<ParsedFile&>(*cache.file).ledger->stale) {
        cache.file.reset();
        if (scope != nullptr) scope->looked = false;
    }
    const bool deepEnough = cache.depth == LoadDepth::kWholeFile || depth == LoadDepth::kHeaderOnly;
    // Parsed in this scope: the file as the scope took it, whatever its times say.
    const bool scoped =
        scope != nullptr && scope->looked && cache.scope == scope->id && cache.key.path == path;
    struct stat st {};
    if (!scoped && (path.empty() || !LookAt(path, scope, st) || !S_ISREG(st.st_mode))) {
        cache.file.reset();
        return nullptr;
    }
    if (scoped) st = scope->st;
    // Taken before parsing: a file that changes while it is parsed is parsed again next time.
    FileKey key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (cache.file && (scoped || (!cache.racy && cache.key == key)) && deepEnough) {
        if (cache.file.use_count() > 1) {
            // Someone holds it: a private parse, and the cached one stays for later.
            auto own = std::make_shared<ParsedFile>();
            if (!Parse(path, *own, depth, &st, scope != nullptr ? scope->id : 0, &own->ledger))
                return nullptr;
            if (text == TextForm::kUtf8 && !ConvertToUtf8(*own)) return nullptr;
            return own;
        }
        return ServeText(cache, text) ? cache.file : nullptr;
    }
    cache.file.reset();  // released before the next one is parsed
    auto file = std::make_shared<ParsedFile>();
    if (!Parse(path, *file, depth, &st, scope != nullptr ? scope->id : 0, &file->ledger)) return nullptr;
    cache.scope = scope != nullptr ? scope->id : 0;
    cache.racy = ChangedRecently(key.changed);
    cache.key = std::move(key);
    cache.depth = depth;
    cache.file = std::move(file);
    return ServeText(cache, text) ? cache.file : nullptr;
}

}  // namespace

PixelFacts* KeptPixelFacts(DcmFileFormat& file) {
    auto* parsed = dynamic_cast<ParsedFile*>(&file);
    return parsed != nullptr ? &parsed->pixels : nullptr;
}

std::string KeptRefusal(const std::string& path) {
    struct stat st {};
    if (keptRefusal.why.empty() || path != keptRefusal.key.path || ::stat(path.c_str(), &st) != 0)
        return std::string();
    const FileKey now{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (!(now == keptRefusal.key)) return std::string();
    if (keptRefusal.lasting) return keptRefusal.why;
    // Not the file's own: told once, and the caller's next entry reads the file again.
    std::string why;
    why.swap(keptRefusal.why);
    return why;
}

std::string LastElementTag(DcmItem* item) {
    std::string tag;
    while (item != nullptr && item->card() > 0) {
        DcmElement* last = item->getElement(item->card() - 1);
        if (last == nullptr) break;
        char text[16];
        std::snprintf(text, sizeof text, "(%04X,%04X)", last->getGTag(), last->getETag());
        tag = text;
        item = nullptr;
        if (last->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(last);
            if (sequence->card() > 0) item = sequence->getItem(sequence->card() - 1);
        }
    }
    return tag;
}

std::string ParseRefusal(DcmFileFormat& file, const OFCondition& status, bool withMeta) {
    if (!withMeta) return "it is not a DICOM file";
    const std::string where = LastElementTag(file.getDataset());
    if (status == EC_StreamNotifyClient || status == EC_InvalidStream ||
        status == EC_ElemLengthExceeds16BitField)
        return "it ends inside the value of element " + (where.empty() ? std::string("(unknown)") : where) +
               ": the file is cut short or damaged";
    return std::string("DCMTK cannot parse it (") + status.text() + ")";
}

namespace {

// Its contents are whatever the last user left: every user writes what it reads back, so a new
// block is not zeroed (on a large picture that fill cost more than the decode).
struct Kept {
    std::unique_ptr<uint64_t[]> units;
    size_t count = 0;
};
thread_local Kept keptBlocks[2];

// A block beyond this outlives no read: a series of ordinary slices reuses its block, one large
// picture does not leave hundreds of megabytes behind it.
constexpr size_t kLongestKeptBytes = size_t{32} << 20;

}  // namespace

uint8_t* KeptBlock(KeptUse use, size_t bytes) {
    Kept& block = keptBlocks[use == KeptUse::kHead ? 0 : 1];
    const size_t units = bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
    if (block.count < units) {
        block.units.reset();
        block.count = 0;
        block.units.reset(new uint64_t[units]);
        block.count = units;
    }
    return reinterpret_cast<uint8_t*>(block.units.get());
}

void TrimKeptBlocks() {
    for (Kept& block : keptBlocks)
        if (block.count * 8 > kLongestKeptBytes) block.units.reset(), block.count = 0;
}

uint64_t* ScopeTakings(const std::string& path) {
    ScopeState* scope = ScopeFor(path);
    return scope != nullptr ? &scope->taken : nullptr;
}

void ForgetCachedFile(const std::string& path) {
    if (path.empty())
        for (Kept& block : keptBlocks) block.units.reset(), block.count = 0;
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (path.empty() || cache.key.path == path) cache.file.reset();
    // A file written in a scope is looked at again by the next entry.
    for (ScopeState* s = innermostScope; s != nullptr; s = s->outer)
        if (path.empty() || s->path == path) s->looked = false;
}

namespace {

// How DCMTK's normalised read trims each value of a multi-valued character string of the VR (the
// trim of its getOFString); null for the VRs whose values it reads otherwise.
struct ValueTrim {
    bool leading;
    bool trailing;
    char padding;
};

const ValueTrim* TrimOf(DcmEVR vr) {
    static const ValueTrim both{true, true, ' '}, trailing{false, true, ' '}, none{false, false, ' '},
        uid{false, true, '\0'};
    switch (vr) {
        case EVR_AE:
        case EVR_CS:
        case EVR_DS:
        case EVR_IS:
        case EVR_LO:
        case EVR_SH: return &both;
        case EVR_DA:
        case EVR_DT:
        case EVR_PN:
        case EVR_TM:
        case EVR_UC: return &trailing;
        case EVR_AS: return &none;
        case EVR_UI: return &uid;
        default: return nullptr;
    }
}

// One part of a text (between backslashes) trimmed in place as DCMTK's normalizeString trims it
// (its quirk too: blanks padding a UID's value are dropped with the padding): the part's new start
// and length within text.
std::pair<size_t, size_t> TrimPart(const std::string& text, size_t start, size_t length,
                                   const ValueTrim& trim) {
    if (trim.leading)
        while (length > 0 && text[start] == trim.padding) ++start, --length;
    if (trim.trailing && length > 0) {
        size_t last = length - 1;
        while (last > 0 && text[start + last] == trim.padding) --last;
        if (last != length - 1) length = text[start + last] == ' ' ? last : last + 1;
    }
    return {start, length};
}

// text normalised in place: each value of a multi-valued VR trimmed by DCMTK's rule (trim), or one
// value its trailing blanks dropped (trim null: ST, LT, UT, UR).
void Normalise(std::string& text, const ValueTrim* trim) {
    if (trim == nullptr) {
        text.erase(text.find_last_not_of(' ') + 1);
        return;
    }
    // Each part moves down over what was trimmed before it: the text is never held twice.
    size_t out = 0;
    for (size_t start = 0;;) {
        const size_t bar = text.find('\\', start);
        const size_t end = bar == std::string::npos ? text.size() : bar;
        const auto [from, length] = TrimPart(text, start, end - start, *trim);
        if (start > 0) text[out++] = '\\';
        if (length > 0 && out != from) std::memmove(&text[out], &text[from], length);
        out += length;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    text.resize(out);
}

// Cuts a text longer than longest to its first longest bytes (whole UTF-8 characters) and kCutMark.
void CutText(std::string& text, size_t longest) {
    if (text.size() <= longest) return;
    size_t at = longest;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
    text += kCutMark;
}

// Whether the text of a value the parse holds is taken on the road: one no longer than the parse
// reads of a value is weighed with the parse (what its text takes is bounded by the elements a
// caller asks for); a longer one (a deflated data set's) in the form it is held.
bool TakenOnTheRoad(const DcmElement& element) {
    return element.getLengthField() > DCM_MaxReadLength;
}

// Whether the element's bytes, if a text value's, are as the file stores them: it lies in a parse
// whose texts were left undecoded (TextForm::kAsked).
bool TextsAsStored(DcmElement& element) {
    DcmObject* root = &element;
    while (root->getParent() != nullptr) root = root->getParent();
    const auto* parsed = dynamic_cast<const ParsedFile*>(root);
    return parsed != nullptr && !parsed->utf8;
}

// A value of a text VR (DcmByteString) as ElementText gives it.
std::string StringText(DcmElement& element, size_t longest, Road& road) {
    const uint64_t length = element.getLengthField();
    std::string text;
    bool cut = false;
    if (element.valueLoaded()) {
        auto& string = static_cast<DcmByteString&>(element);
        char* bytes = nullptr;
        Uint32 held = 0;
        const bool stored = DecodedVr(element.ident()) && TextsAsStored(element);
        if (string.getString(bytes, held).bad() || bytes == nullptr) return text;
        // Its UTF-8 (each byte past ASCII three at most) when it is decoded here.
        if (TakenOnTheRoad(element) &&
            !road.Take(element, ValueForm::kText,
                       stored ? Utf8Bound(CharacterSetAt(element), bytes, held) : length))
            throw ValueRefused(ValueRefusal());
        text.assign(bytes, held);
        if (stored) DecodeStoredText(element, text);
    } else {
        // Read into a text of our own (weighed first): the parse keeps none of it. A caller that shows
        // a few bytes gets them with a margin for the blanks trimmed.
        const uint64_t read =
            longest == std::string::npos ? length : std::min<uint64_t>(length, longest + 64);
        cut = read < length;
        ReadTextLeftInFile(element, text, read);
    }
    Normalise(text, TrimOf(element.ident()));
    if (longest != std::string::npos && text.size() > longest)
        CutText(text, longest);
    else if (cut)
        text += kCutMark;  // cut in its bytes, whole here
    return text;
}

// The protected setter of a value's bytes, reached for any element: a block of a value is written as
// text by an element of its VR holding that block alone.
struct ValueSetter : DcmElement {
    static OFCondition Put(DcmElement& element, const Uint8* bytes, Uint32 length) {
        return (element.*(&ValueSetter::putValue))(bytes, length);
    }
};

// A binary value as DCMTK writes it as text (numbers, tags, hexadecimal bytes joined with '\\'),
// written a block at a time from the file (or from memory) when it is long: the parse keeps none of
// it, and a caller that shows a few bytes gets no more than it shows read.
std::string RenderedText(DcmElement& element, size_t longest, Road& road) {
    const uint64_t length = element.getLengthField();
    const auto refuse = [] { throw ValueRefused(ValueRefusal()); };
    if (element.valueLoaded() && (longest == std::string::npos || length <= longest / 4)) {
        if (TakenOnTheRoad(element) && !road.Take(element, ValueForm::kRender, length)) refuse();
        OFString text;
        if (element.getOFStringArray(text, OFTrue).bad()) return std::string();
        if (longest != std::string::npos) CutText(text, longest);
        return text;
    }
    size_t width = DcmVR(element.getVR()).getValueWidth();
    if (element.ident() == EVR_AT) width = 4;  // a tag is two numbers
    if (width == 0) width = 1;
    constexpr size_t kBlock = 64 * 1024;
    const size_t block = kBlock - kBlock % width;
    DcmElement* made = nullptr;
    if (DcmItem::newDicomElementWithVR(made, element.getTag()).bad() || made == nullptr) return std::string();
    const std::unique_ptr<DcmElement> piece(made);
    std::vector<Uint8> bytes(static_cast<size_t>(std::min<uint64_t>(block, length)));
    DcmFileCache files;
    std::string text;
    // Read whole, it is weighed whole first; cut, a block at a time.
    const bool whole = longest == std::string::npos;
    if (whole && !road.Take(element, ValueForm::kRender, length)) refuse();
    for (uint64_t at = 0; at + width <= length;) {
        const auto step = static_cast<Uint32>(std::min<uint64_t>(block, (length - at) / width * width));
        if (!whole && !road.Take(element, ValueForm::kRender, step)) refuse();
        {
            const WeighedRead weighed;
            if (element.getPartialValue(bytes.data(), static_cast<Uint32>(at), step, &files).bad()) {
                if (!ValueRefusal().empty()) refuse();
                throw ValueRefused("it cannot be read: the value of " + ElementName(element) +
                                   " cannot be read from it");
            }
        }
        OFString part;
        if (ValueSetter::Put(*piece, bytes.data(), step).bad() || piece->getOFStringArray(part, OFTrue).bad())
            return std::string();
        if (at > 0) text += '\\';
        text.append(part.c_str(), part.length());
        at += step;
        if (longest != std::string::npos && text.size() > longest) {
            CutText(text, longest);
            break;
        }
    }
    return text;
}

}  // namespace

std::string ElementText(DcmElement& element, size_t longest) {
    // (A text's length asked of DCMTK would load it whole: the field as read is asked.)
    if (element.getLengthField() == 0) return std::string();
    // A sequence holds no value of its own. (DCMTK's text of one would load every value of its items
    // to measure them, and say nothing.)
    if (!element.isLeaf()) return std::string();
    // Charged to the entry's road, or to a road of its own.
    std::optional<Road> own;
    Road* road = &Road::Current(own);
    // DCMTK's normalised read of a character string asks for its values by index, and each ask
    // counts them from the start: a value of 30,000 numbers costs seconds. The text is taken once
    // and split here as DCMTK splits it: at every backslash, each value trimmed by DCMTK's own rule.
    if (dynamic_cast<DcmByteString*>(&element) != nullptr) return StringText(element, longest, *road);
    return RenderedText(element, longest, *road);
}

bool ItemText(DcmItem& item, const DcmTagKey& key, std::string& text) {
    text.clear();
    DcmElement* element = nullptr;
    if (item.findAndGetElement(key, element, OFFalse).bad() || element == nullptr) return false;
    text = ElementText(*element);
    return true;
}

bool WriteThroughTemporary(const std::string& target, const std::function<bool(const std::string&)>& write,
                           int mode) {
    if (target.empty()) return false;
    Std_SafeFile file(target);
    const std::string temp = file.TemporaryPath();
    if (temp.empty()) return false;
    if (mode >= 0 && ::chmod(temp.c_str(), static_cast<mode_t>(mode)) != 0) return false;
    bool ok = false;
    try {
        ok = write(temp);
    } catch (...) {
        ok = false;
    }
    // Not synced: a folder of files is often written in a row. The safe file removes the temporary
    // file whenever it is not renamed over the target.
    if (!ok || !file.Commit(false)) return false;
    ForgetCachedFile(target);  // its cached dataset is the old file's
    return true;
}

void CopyToBuffer(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace quordcmtk::detail

void quordcmtk::ReleaseCachedFile() {
    detail::ForgetCachedFile();
}

struct quordcmtk::FileReadScope::State : detail::ScopeState {};

quordcmtk::FileReadScope::FileReadScope(const std::string& path) : state_(std::make_unique<State>()) {
    static std::atomic<uint64_t> ids{0};
    state_->path = path;
    state_->id = ++ids;
    state_->outer = detail::innermostScope;
    detail::innermostScope = state_.get();
}

quordcmtk::FileReadScope::~FileReadScope() {
    // Scopes close in the reverse order of their opening on their thread.
    detail::innermostScope = state_->outer;
}

int64_t quordcmtk::FileReadScope::FileSize() {
    struct stat st {};
    if (!detail::LookAt(state_->path, state_.get(), st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}
