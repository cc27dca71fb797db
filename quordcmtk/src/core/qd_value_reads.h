// What a road takes from a file after its parse. DCMTK's parse of a stored file leaves each value
// longer than 4,096 bytes in the file and reads it when it is first asked for: a file of a few
// kilobytes on disk (its long values holes) may hold gigabytes of them. Every such read is weighed
// here, in the ceiling's unit (a byte for each byte held or each 10 ns spent), before it is made:
// - each parse keeps a ledger: the walk's weight of it, and the values loaded into it since (DCMTK
//   keeps a value it loads with the parse): a value left in the file weighs in the walk only for what
//   keeps its place, its bytes once, when they are loaded; its pixel data weigh against the picture
//   its data set declares, and only what passes it weighs as other values do; a change of its values
//   in place (their UTF-8) weighs what it adds;
// - a road (the entry a caller makes, or every entry of a FileReadScope on the file) adds what it
//   hands out or holds beside the parse: the texts of values (a value's text is up to 4 bytes a byte,
//   and DCMTK takes up to 12 of the ceiling's units a byte to write binary values as text), copies;
// - a read that would take the parse's ledger and the road past the ceiling is refused before a byte
//   of it is read, naming the element (ValueRefusal says why).
// The reads come from the file as the parse saw it: a file changed since (rewritten, replaced, cut
// short) fails the read, never gives another file's bytes or zeros for this one's.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctk.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quordcmtk::detail {

// A file as one look at it found it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity Of(const struct stat& st);
    // The same bytes as far as a look tells: a file rewritten in place changes its size or its
    // modification time, one replaced by rename has another inode. (Its change time also moves when a
    // link to it is made, as a DICOMDIR's creation does, or its permissions change: not its bytes.)
    bool SameBytes(const FileIdentity& o) const;
};

// A parse and what was loaded into it since.
struct ParseLedger {
    uint64_t weight = 0;   // the walk's weight of the parse
    uint64_t loaded = 0;   // values (not pixel data) loaded into it since
    uint64_t picture = 0;  // the bytes of the picture its data set declares (Rows, Columns, Samples
                           // per Pixel, Number of Frames, Bits Allocated)
    uint64_t pixels = 0;   // pixel data (or fragments of them) loaded into it since
    bool stale = false;    // a value read from it later found the file changed since
    // What it weighs now: pixel data count only beyond the picture.
    uint64_t Weight() const { return weight + loaded + (pixels > picture ? pixels - picture : 0); }
};

// Grows the parse by weight (what a change of its values in place adds to what it holds), charged as
// a load is, beside the current road's takings when it reads this parse: false, growing nothing and
// with ValueRefusal saying why (what grows, in a few words), when that would pass the ceiling.
[[nodiscard]] bool GrowParse(ParseLedger& ledger, uint64_t weight, const std::string& what);

// How a value taken from the file is held, which sets its weight.
enum class ValueForm {
    kBytes,     // its bytes, as loaded or copied
    kText,      // a text value's bytes, or its UTF-8 text (charged once its bytes are known)
    kKeptText,  // a text value read and kept: its bytes, its UTF-8 beside them and the copy its
                // reader keeps (an index beside a list, an encoding beside a clone), three times its
                // bytes at the least
    kEncoded,   // a value loaded whole into the parse and encoded beside it (a copy's data set)
    kEncoding,  // the encoding of what the parse holds of an element, made beside it (a copy's)
    kRender,    // a binary value written as text by DCMTK (numbers, tags, hexadecimal bytes)
};

// What holding n bytes of a value in the form weighs, in the ceiling's unit (the bound is taken
// before the read: the UTF-8 of a text is charged once its bytes are known).
uint64_t FormWeight(ValueForm form, uint64_t bytes);

// A value refused (a read past the ceiling, or a file changed since its parse): what entries throw
// to their callers' handlers. Its text is ValueRefusal's.
class ValueRefused : public std::runtime_error {
  public:
    explicit ValueRefused(const std::string& why) : std::runtime_error(why) {}
};

// Why this thread's last value read after a parse was refused, in words for a user (first line
// what a user can act on, figures on the next); empty when none was since the thread's last parse.
const std::string& ValueRefusal();
// Forgets it: each entry's parse starts afresh.
void ClearValueRefusal();
// Says why a road refuses a value for another reason than its weight (a copy that cannot write it
// again), unless the thread said why already; the exception its entry throws to its handler.
ValueRefused RefuseValue(const std::string& why);

// One road's allowance: the parse it reads (the last one it was told of) and what it takes beside
// it. Roads nest on a thread (the innermost takes the charges); a road on a path a FileReadScope of
// this thread holds shares the scope's takings with the scope's other entries.
class Road {
  public:
    // path: the file the road reads; empty for a road over many files (a DICOMDIR's creation).
    explicit Road(const std::string& path = std::string());
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // The innermost road open on this thread, or null.
    static Road* Current();
    // The innermost road, or own made a road of its own for the caller's time when none is open.
    static Road& Current(std::optional<Road>& own);

    // The road reads this parse from now on.
    void Reading(const std::shared_ptr<ParseLedger>& ledger);

    // Takes bytes more of the element's value, held in the form, for good (a text handed to the
    // caller) or until Give (keep false: something held for a moment). False, with ValueRefusal
    // saying why, when the parse and everything taken would pass the ceiling.
    [[nodiscard]] bool Take(const DcmElement& element, ValueForm form, uint64_t bytes);
    // Takes weight for what the road makes beside its parse of no one value (what says it in a
    // refusal's first line: "its nodes are too many to hold"), as Take takes.
    [[nodiscard]] bool Hold(const std::string& what, uint64_t weight);
    void Give(uint64_t weight);
    // The weight taken so far beside the parse.
    uint64_t Taken() const;
    // The parse it reads (null before one).
    const ParseLedger* Ledger() const { return ledger_.get(); }

  private:
    friend class ValueInFile;
    // Takes weight unless it would pass the ceiling; refusal(before) then says why.
    template <class Refusal>
    bool Add(uint64_t weight, const Refusal& refusal);
    std::shared_ptr<ParseLedger> ledger_;
    uint64_t own_ = 0;
    uint64_t* taken_;  // own_, or the scope's
    Road* outer_;
};

// Reads a road is about to make, weighed together before the first is made: the first that would
// take the road past the ceiling is refused (as Take refuses it) before a byte of any is read. What
// they took is given back when the forecast goes: each read then takes what it holds.
class Forecast {
  public:
    explicit Forecast(Road& road) : road_(road) {}
    ~Forecast();
    Forecast(const Forecast&) = delete;
    Forecast& operator=(const Forecast&) = delete;

    [[nodiscard]] bool Add(const DcmElement& element, ValueForm form, uint64_t bytes);
    // Every value the parse left in the file in item (at any depth), loaded whole into the parse, as
    // the loads charge them: pixel data only beyond the picture.
    [[nodiscard]] bool AddLoads(DcmItem& item);

  private:
    bool AddLoad(DcmElement& element);
    Road& road_;
    uint64_t taken_ = 0;
    uint64_t pixels_ = 0;  // pixel data foreseen
};

// Reads of a value's bytes the caller has weighed itself (a partial read of a text, a frame of the
// pixel data): while one lives, loads from the file are not charged again.
class WeighedRead {
  public:
    WeighedRead();
    ~WeighedRead();
    WeighedRead(const WeighedRead&) = delete;
    WeighedRead& operator=(const WeighedRead&) = delete;
};

// The stream factory DCMTK keeps with each value its parse leaves in the file (the parse's streams
// make it): a read of the value later is charged to the value's parse and the current road (once,
// for the life of the parse), and reads the file only while it is the file the parse saw. DCMTK
// asks for a new stream at each read; the element is told which value it is after the parse
// (NoteValuesInFile).
// (DCMTK's own file stream factory, whose file and offset it keeps, its streams its own.)
class ValueInFile : public DcmInputFileStreamFactory {
  public:
    ValueInFile(const std::string& path, offile_off_t offset, const FileIdentity& identity);
    DcmInputStream* create() const override;
    DcmInputStreamFactory* clone() const override;
    // Which value it reads: the element, whether it is the pixel data (or a fragment of them), the
    // parse it weighs in.
    void Describe(const DcmElement& element, bool pixels, const std::shared_ptr<ParseLedger>& ledger) const;
    // The element named for a user (see ElementName).
    std::string Name() const;
    // A read of it found the file changed since its parse: the parse is stale.
    void Stale() const;
    // It holds the pixel data, or a fragment of them.
    bool Pixels() const { return pixels_; }
    // How many this thread made: a parse that made none needs no telling.
    static uint64_t Made();

  private:
    FileIdentity identity_;
    // Told after the parse: the element (none in a copy, which may outlive it: its name and length
    // then), whether it is the pixel data (or a fragment of them) and the parse it weighs in.
    mutable const DcmElement* element_ = nullptr;
    mutable std::string name_;
    mutable uint64_t length_ = 0;
    mutable bool pixels_ = false;
    mutable std::shared_ptr<ParseLedger> ledger_;
    mutable bool charged_ = false;
};

// After a parse of a stored file: tells each value the parse left in the file which element it is
// and the ledger of the parse (whose picture it learns from the data set's own values).
void NoteValuesInFile(DcmFileFormat& file, const std::shared_ptr<ParseLedger>& ledger);

// Calls visit on the element, or on each element under it (its items' elements at any depth,
// compressed pixel data's fragments), whose value the parse left in the file.
void EveryValueLeftInFile(DcmElement& element, const std::function<void(DcmElement&)>& visit);

// The element named for a user: "Pixel Spacing (0028,0030)", "element (0021,0FFE)", with the
// top-level element it lies in ("... within (0040,A730)").
std::string ElementName(const DcmElement& element);

// What this thread's roads took from files after their parses (loads charged to a parse, takings of
// roads, forecasts among them) at its most at once, less what they gave back: the cost fuzzer counts
// it as what a road hands out, since the allowance lets a road hold that much beside its parse.
namespace testing {
void ResetTakings();
uint64_t TakingsPeak();
// The most a road was charged at once (its parse's ledger and what it took beside it) since the
// reset: what it may hold by the allowance's count.
uint64_t ChargedPeak();
}  // namespace testing

}  // namespace quordcmtk::detail
