/*
 * Keeps a dictionary of groups and their elements in lists sorted by number, and answers lookups
 * of VR and name by binary search. Numbers are signed shorts throughout, so 0x8000 and above sort
 * before 0, and inserting and finding must share that order. Two independent readers take text
 * files: LoadDictionary only lists the tags of chosen lines, through a cache shared by the whole
 * process under a mutex, while LoadDictionary2 creates the groups and elements the lookups search.
 * Pointers returned by lookups belong to the dictionary and die when an entry with the same number
 * replaces theirs.
 */
#include <Dicom/dcm_dictionary.h>
#include <Standard/std_regular_file.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

// Position of the first entry whose number is not below n (numbers compared as signed shorts).
template <typename List, typename Number>
typename List::const_iterator LowerBound(const List& list, short n, Number number) {
    // Needs the list sorted by the same signed comparison: 0xFFFE is -2 and comes before 0x0008.
    return std::lower_bound(list.begin(), list.end(), n,
                            [&](const auto& entry, short value) { return number(*entry) < value; });
}

// Keeps the list sorted with one entry per number. Replacing a group also drops all elements the
// older group held. A null entry is ignored.
template <typename List, typename Entry, typename Number>
void Insert(List& list, std::unique_ptr<Entry> entry, Number number) {
    if (!entry) return;
    short n = number(*entry);
    auto at = LowerBound(list, n, number);
    size_t index = static_cast<size_t>(at - list.begin());
    if (at != list.end() && number(**at) == n)
        list[index] = std::move(entry);  // the newer entry replaces the older
    else
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

template <typename List, typename Number>
auto Find(const List& list, short n, Number number) -> decltype(list.front().get()) {
    auto at = LowerBound(list, n, number);
    // The bound may be the next larger number, so equality has to be checked before the entry
    // counts as found.
    return at != list.end() && number(**at) == n ? at->get() : nullptr;
}

bool ReadLine(std::ifstream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    // Files are opened in binary mode, so a line ending in CR LF still carries its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

// Always builds four digits. Missing places count as zeros on the right, so "8" gives 0x8000, and
// a character that is not a hex digit counts as 0, so "60xx" gives 0x6000. "FFFE" comes back as
// -2, and null gives 0.
short Dcm_HexToShort(const char* hex) {
    unsigned value = 0;
    bool ended = hex == nullptr;
    for (int i = 0; i < 4; ++i) {
        // Once the terminator is met nothing behind it is read.
        char c = ended ? '\0' : hex[i];
        if (c == '\0') ended = true;
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        value = value * 16 + digit;
    }
    return static_cast<short>(static_cast<uint16_t>(value));
}

DicomElement::DicomElement(short number, const char* vr, const std::string& name)
    : number_(number), name_(name) {
    // A missing VR letter becomes a space, so the VR has two characters even for null or
    // one-letter text.
    vr_[0] = vr && vr[0] ? vr[0] : ' ';
    vr_[1] = vr && vr[0] && vr[1] ? vr[1] : ' ';
}

DicomGroup::DicomGroup(short number) : number_(number) {}

void DicomGroup::Add(std::unique_ptr<DicomElement> element) {
    Insert(elements_, std::move(element), [](const DicomElement& e) { return e.GetNumElement(); });
}

DicomElement* DicomGroup::FindElement(short number) const {
    return Find(elements_, number, [](const DicomElement& e) { return e.GetNumElement(); });
}

DicomElement* DicomGroup::FindElement(const char* hex) const {
    return FindElement(Dcm_HexToShort(hex));
}

void DCM_DICTIONARY::Add(std::unique_ptr<DicomGroup> group) {
    Insert(groups_, std::move(group), [](const DicomGroup& g) { return g.GetNumGroup(); });
}

DicomGroup* DCM_DICTIONARY::FindGroup(short number) const {
    return Find(groups_, number, [](const DicomGroup& g) { return g.GetNumGroup(); });
}

DicomGroup* DCM_DICTIONARY::FindGroup(const char* hex) const {
    return FindGroup(Dcm_HexToShort(hex));
}

// Either level can miss, and both give null.
DicomElement* DCM_DICTIONARY::FindElement(short group, short element) const {
    DicomGroup* g = FindGroup(group);
    return g ? g->FindElement(element) : nullptr;
}

std::string DCM_DICTIONARY::GetElementVR(short group, short element) const {
    if (DicomElement* e = FindElement(group, element)) return e->GetVR();
    return element == 0 ? "UL" : "";
}

std::string DCM_DICTIONARY::GetElementName(short group, short element) const {
    if (DicomElement* e = FindElement(group, element)) return e->GetElementName();
    if (element != 0) return "<Unknown Tag>";
    // The group widened as a signed number: FFFE reads FFFFFFFE.
    char hex[16];
    // The widened number can take eight digits, which the buffer holds; group 0008 gives
    // "GroupLength0008".
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(static_cast<int>(group)));
    return std::string("GroupLength") + hex;
}

namespace {

// The lines of a "dcmtk.dic" file that hold a tag: class (first two characters), tag text and its
// numbers.
struct DictionaryLine {
    std::string cls, tag;
    DicomTagNumbers numbers;
};

// Lines are appended as they are parsed, and those without a brace or with a cut-off tag are
// passed over. For "XX {0x0010, 0x0020}" the group is taken two places after the first 0 behind
// the brace, the element likewise after the next, giving the tag "0010,0020" with class "XX".
bool ParseDictionaryFile(const std::string& path, std::vector<DictionaryLine>& lines) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (ReadLine(in, line)) {
        size_t brace = line.find('{');
        if (brace == std::string::npos) continue;
        // The group: four characters after the "0x" that follows the brace; then the element the same.
        size_t zero = line.find('0', brace + 1);
        // Guarantees that the "0x" and all four digits lie inside the line before they are cut
        // out.
        if (zero == std::string::npos || zero + 6 > line.size()) continue;
        std::string group = line.substr(zero + 2, 4);
        zero = line.find('0', zero + 6);
        if (zero == std::string::npos || zero + 6 > line.size()) continue;
        std::string tag = group + "," + line.substr(zero + 2, 4);
        const DicomTagNumbers numbers = Dcm_TagNumbers(tag);
        lines.push_back({line.substr(0, 2), std::move(tag), numbers});
    }
    // Reaching the end of the file does not set the bad flag; only a real read error makes the
    // result false.
    return !in.bad();
}

// Every image load reads the dictionary: its parsed lines are kept until the file changes.
using DictionaryLines = std::shared_ptr<const std::vector<DictionaryLine>>;

// Returns shared, read-only lines, so a caller can go on using them without the lock, even after
// another thread has put a newer version in the cache. One path is remembered at a time, so
// switching between two files parses anew at each switch.
DictionaryLines CachedDictionary(const std::string& path) {
    struct Cache {
        std::mutex mutex;
        std::string path;
        struct stat st {};
        DictionaryLines lines;
        std::chrono::steady_clock::time_point checked;
    };
    static Cache cache;
    // The file is looked at again at most once a second: an edited dictionary is taken within a
    // second, and a burst of image loads does not stat it for every image.
    const auto now = std::chrono::steady_clock::now();
    {
        // This first lock covers only the quick answer. It is released before the stat call, so a
        // slow file system does not hold up other threads at that point.
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.lines && cache.path == path && now - cache.checked < std::chrono::seconds(1))
            return cache.lines;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.checked = now;
    // A changed path, modification time, size or inode forces a new parse. The inode catches a
    // file swapped for another of the same size and time.
    if (!cache.lines || cache.path != path || cache.st.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        cache.st.st_mtim.tv_nsec != st.st_mtim.tv_nsec || cache.st.st_size != st.st_size ||
        cache.st.st_ino != st.st_ino) {
        // Parses into a fresh vector, since earlier callers may still be reading the old one. The
        // lock is held meanwhile, so threads that arrive together parse the file once.
        auto parsed = std::make_shared<std::vector<DictionaryLine>>();
        if (!ParseDictionaryFile(path, *parsed)) return nullptr;
        cache.lines = std::move(parsed);
        cache.path = path;
        cache.st = st;
    }
    return cache.lines;
}

}  // namespace

bool DCM_DICTIONARY::LoadDictionary(const std::string& path, const char* prefix,
                                    std::vector<std::string>& tags) {
    std::vector<DicomTagNumbers> numbers;
    return LoadDictionary(path, prefix, tags, numbers);
}

// Appends to both vectors in step, so entries added by one call match by index; existing content
// is kept. Lines of class "GE" are taken whatever the prefix, and the prefix "00" takes every
// line.
bool DCM_DICTIONARY::LoadDictionary(const std::string& path, const char* prefix,
                                    std::vector<std::string>& tags, std::vector<DicomTagNumbers>& numbers) {
    DictionaryLines lines = CachedDictionary(path);
    if (!lines) return false;
    const std::string wanted = prefix ? prefix : "";
    const bool everyLine = wanted == "00";
    for (const DictionaryLine& line : *lines)
        if (line.cls == "GE" || line.cls == wanted || everyLine) {
            tags.push_back(line.tag);
            numbers.push_back(line.numbers);
        }
    return true;
}

// Reads characters 0 to 3 and 5 to 8, stepping over the separator: "0010,0020" gives 16 and 32.
// Unlike Dcm_HexToShort, "FFFE" gives 65534, and parsing stops at the first character that is not
// hex, so "60xx" gives 0x60. Text that is too short gives 0.
DicomTagNumbers Dcm_TagNumbers(const std::string& text) {
    auto number = [&](size_t from) {
        char part[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < 4 && from + i < text.size(); ++i) part[i] = text[from + i];
        return static_cast<int>(std::strtol(part, nullptr, 16));
    };
    return {number(0), number(5)};
}

// Expects the tag in parentheses, then name, VR and value multiplicity. The name may contain
// blanks, so each line is parsed from its end. Entries are added to what the dictionary already
// holds, a repeated tag replacing the earlier one.
bool DCM_DICTIONARY::LoadDictionary2(const std::string& path) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto vmEnd = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == 'n' || c == 'N'; };
    while (std::getline(in, line)) {
        if (line.size() <= 18) continue;
        size_t p = line.find('(');
        // Makes sure that group, element and the start of the name all lie inside the line.
        if (p == std::string::npos || p + 12 > line.size()) continue;
        const std::string group = line.substr(p + 1, 4), element = line.substr(p + 6, 4);
        // Eleven characters of tag with its parentheses, plus one separator.
        const long nameStart = static_cast<long>(p) + 12;
        std::string vr, name;
        bool found = false;
        // Looks leftwards for a word ending in a digit or n, the multiplicity. In "(0010,0010)
        // Patient's Name PN 1" that is the 1 at index 30; the blank before it is at 29, so the VR
        // is at 27 and 28, and the name runs from 12 up to 26.
        for (long i = static_cast<long>(line.size()) - 1; i >= 0 && !found;) {
            char c = line[static_cast<size_t>(i)];
            if (blank(c) || c == '\n' || c == '\r') {
                --i;
            } else if (i >= 4 && strncasecmp(&line[static_cast<size_t>(i) - 2], "RET", 3) == 0) {
                i -= 3;
            } else if (!vmEnd(c)) {
                --i;
            } else {
                long j = i;
                while (j >= 0 && !blank(line[static_cast<size_t>(j)])) --j;
                if (j >= 3) {
                    long nameEnd = j - 3;
                    // Without room for a name this word was not the multiplicity, and the search
                    // goes on to its left.
                    if (nameEnd > nameStart) {
                        vr = line.substr(static_cast<size_t>(j) - 2, 2);
                        name = line.substr(static_cast<size_t>(nameStart),
                                           static_cast<size_t>(nameEnd - nameStart));
                        found = true;
                    }
                }
                i = j - 1;
            }
        }
        // A line without a value multiplicity names no VR: it makes no entry.
        if (!found) continue;
        // A group written with placeholder letters, such as 60xx, is filed under 0x6000.
        short g = Dcm_HexToShort(group.c_str());
        DicomGroup* target = FindGroup(g);
        if (!target) {
            Add(std::make_unique<DicomGroup>(g));
            target = FindGroup(g);
        }
        target->Add(std::make_unique<DicomElement>(Dcm_HexToShort(element.c_str()), vr.c_str(), name));
    }
    return true;
}
