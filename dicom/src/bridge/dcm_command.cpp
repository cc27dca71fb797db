/*
 * Reads tag values out of DICOM files through the quordcmtk wrapper and serves them as text, keyed
 * by tag strings such as "0028,0030". InitTag fills tags_ and its parallel tagNumbers_;
 * AddValuesFile reads those tags from a file into index_, which GetValue and HasValue answer from,
 * and into pending_, which GetResultList turns into "tag;value" lines when asked.
 * AddFrameValuesFile fills gaps left in the index, so it belongs after AddValuesFile. Further
 * methods dump a file as text, convert or delete a folder's files and run command lines through
 * TDCM_Dos.
 */
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_dos.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "dcm_named_entry.h"

namespace {

// One string for the whole process, built on the first call, so it can be used even while other
// statics are being initialised. The setter writes through the returned reference.
std::string& LibraryNameOverride() {
    static std::string name;
    return name;
}

quordcmtk::Tag ParseTag(const std::string& tag) {
    const DicomTagNumbers numbers = Dcm_TagNumbers(tag);
    return {numbers.group, numbers.element};
}

// The piece of a fetched value that the lookup serves, as Std_StrToken counts tokens in a
// "tag;value" line: the first non-empty piece between ';'. Empty when there is none.
std::string ValueToken(const std::string& value) {
    // ";;a;b" gives start 2 and end 3, hence "a"; "1.5" has no end and is served whole; ";;" gives
    // empty text.
    const size_t start = value.find_first_not_of(';');
    if (start == std::string::npos) return std::string();
    const size_t end = value.find(';', start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// substr throws when the start lies past the end, so a short line yields empty text here; a count
// running past the end is simply clipped.
std::string SubstringOf(const std::string& text, size_t from, size_t count) {
    return from < text.size() ? text.substr(from, count) : std::string();
}

// A dictionary line as the dump reads it, by position.
struct DumpTag {
    std::string groupText, elementText, name;
    long group = 0, element = 0;
};

// Pushes one entry per line, even for a blank or short one, whose numbers then become 0 because
// strtol finds no digits. The texts are kept beside the numbers so that the dump can print them as
// written.
bool ReadDumpDictionary(const std::string& path, std::vector<DumpTag>& tags) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at '\n' alone, so a file with CRLF endings would leave the '\r' in the
        // last piece of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        DumpTag tag;
        tag.groupText = SubstringOf(line, 6, 4);
        tag.elementText = SubstringOf(line, 14, 4);
        tag.group = std::strtol(tag.groupText.c_str(), nullptr, 16);
        tag.element = std::strtol(tag.elementText.c_str(), nullptr, 16);
        // The token loses its last character, whatever that is; the empty check matters because
        // pop_back on an empty string is undefined.
        if (Std_StrToken(line, 4, ",", tag.name) && !tag.name.empty()) tag.name.pop_back();
        tags.push_back(std::move(tag));
    }
    // The loop ends with the fail bit set even on a normal end of file, so only the bad bit tells
    // a read error apart.
    return !in.bad();
}

}  // namespace

DCM_COMMAND::DCM_COMMAND()
    : consoleOutput_(std::make_unique<std::vector<std::string>>()),
      console_(std::make_unique<TDCM_Dos>()),
      results_(std::make_unique<std::vector<std::string>>()) {}

DCM_COMMAND::~DCM_COMMAND() = default;

void DCM_COMMAND::SetToolkitLibraryName(const std::string& name) {
    LibraryNameOverride() = name;
}

// An empty override means the built-in name, so setting "" restores it. NamedEntry asks for the
// name each time it is constructed, so a change counts from the next entry bound.
std::string DCM_COMMAND::GetToolkitLibraryName() {
    return LibraryNameOverride().empty() ? quordcmtk::kLibraryName : LibraryNameOverride();
}

std::string DCM_COMMAND::DictionaryPath() {
    return Std_GetProgramFolder() + "dcmtk.dic";
}

bool DCM_COMMAND::DCMTKIsDICOM(const std::string& path) const {
    return quordcmtk::IsDicomFile(path);
}

bool DCM_COMMAND::DCMTKIsDICOMRT(const std::string& path) const {
    return quordcmtk::IsDicomRTFile(path);
}

// Asks the wrapper directly and leaves index_ alone. A null path or a failed read gives "0", which
// a caller cannot tell from a stored "0"; a successful read of an empty value gives empty text.
std::string DCM_COMMAND::GetOneValue(const std::string& tag, const char* path) {
    if (!path) return "0";
    quordcmtk::Tag key = ParseTag(tag);
    std::string value;
    return quordcmtk::ReadValue(path, key.group, key.element, value) ? value : "0";
}

std::string DCM_COMMAND::GetPixelData(const char* path) {
    std::string text;
    return path && quordcmtk::ReadPixelDataInfo(path, text) ? text : "0";
}

// Failure is empty text here, not the "0" that GetOneValue and GetPixelData return.
std::string DCM_COMMAND::GetMetaInfo(const std::string& path, int element) {
    std::string value;
    return quordcmtk::ReadMetaValue(path, element, value) ? value : std::string();
}

bool DCM_COMMAND::InitTag(const char* prefix) {
    // The dictionary keeps the numbers of its tag texts from one reading of the file to the next:
    // no tag text is parsed per image.
    std::vector<DicomTagNumbers> numbers;
    const bool read =
        DCM_DICTIONARY::LoadDictionary(Std_GetProgramFolder() + dictionaryFileName_, prefix, tags_, numbers);
    tagNumbers_.reserve(tagNumbers_.size() + numbers.size());
    // tagNumbers_[i] has to describe tags_[i], since AddValuesFile and GetValueOfManyFiles pair
    // them by position. The append runs whether or not the load reported success.
    for (const DicomTagNumbers& n : numbers) tagNumbers_.push_back({n.group, n.element});
    return read;
}

void DCM_COMMAND::IndexResultLine(const std::string& line) {
    // The line's first two ';'-separated tokens (empty pieces skipped, as Std_StrToken counts
    // them): a line without a second token holds no value, and the first line of a tag wins.
    size_t tagStart = line.find_first_not_of(';');
    if (tagStart == std::string::npos) return;
    size_t tagEnd = line.find(';', tagStart);
    if (tagEnd == std::string::npos) return;
    // For "0028,0010;512;x" the tag spans 0 to 9 and the value 10 to 13, giving "512";
    // "0028,0010;" finds no value start and is not indexed.
    size_t valueStart = line.find_first_not_of(';', tagEnd);
    if (valueStart == std::string::npos) return;
    size_t valueEnd = line.find(';', valueStart);
    std::string tag = line.substr(tagStart, tagEnd - tagStart);
    if (index_.count(tag)) return;
    index_.emplace(
        std::move(tag),
        line.substr(valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart));
}

// Fails before anything is changed: index_ and pending_ are touched only once the read has
// returned exactly one value per tag. Calls accumulate: with two files, the first non-empty value
// of a tag stays in index_, while pending_ receives the lines of both.
bool DCM_COMMAND::AddValuesFile(const char* path) {
    std::vector<std::string> values;
    if (!path || !quordcmtk::ReadValues(path, tagNumbers_, values) || values.size() != tags_.size())
        return false;
    index_.reserve(index_.size() + tags_.size());
    pending_.reserve(pending_.size() + tags_.size());
    for (size_t i = 0; i < tags_.size(); ++i) {
        // As a "tag;value" line would be read back: a value holding ';' serves its first piece, an
        // empty one serves nothing and leaves the tag to a later line.
        if (index_.find(tags_[i]) == index_.end()) {
            // The token must be copied out before values[i] is moved into pending_ below. pending_
            // keeps the full value, including any ';' and empty ones.
            std::string token = ValueToken(values[i]);
            if (!token.empty()) index_.emplace(tags_[i], std::move(token));
        }
        pending_.emplace_back(tags_[i], std::move(values[i]));
    }
    return true;
}

// Completes the index with geometry and rescale values that the top level of the file lacks. It is
// best effort: a failed read returns silently. The values go into index_ alone, so GetValue finds
// them but GetResultList does not list them.
void DCM_COMMAND::AddFrameValuesFile(const char* path) {
    static const struct {
        const char* tag;
        quordcmtk::Tag number;
        bool sharedOnly;
    } geometry[] = {{"0028,0030", {0x0028, 0x0030}, false}, {"0018,0050", {0x0018, 0x0050}, false},
                    {"0020,0032", {0x0020, 0x0032}, false}, {"0020,0037", {0x0020, 0x0037}, false},
                    {"0028,1052", {0x0028, 0x1052}, true},  {"0028,1053", {0x0028, 0x1053}, true},
                    {"0028,1054", {0x0028, 0x1054}, true}};
    std::vector<quordcmtk::Tag> numbers;
    for (const auto& g : geometry) numbers.push_back(g.number);
    std::vector<std::string> values;
    std::vector<bool> same;
    if (!path || !quordcmtk::ReadFrameValues(path, 0, numbers, values, &same) ||
        values.size() != numbers.size())
        return;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const std::string tag = geometry[i].tag;
        // Only the tags the modality reads, and only where the top level says nothing.
        if (std::find(tags_.begin(), tags_.end(), tag) == tags_.end() || index_.count(tag) != 0) continue;
        // Rescale intercept, slope and type are taken only when same[i] is set; spacing,
        // thickness, position and orientation are taken regardless.
        if (geometry[i].sharedOnly && !same[i]) continue;
        std::string token = ValueToken(values[i]);
        if (token.empty()) continue;
        index_.emplace(tag, std::move(token));
    }
}

// Although const, this moves the waiting values into results_ and empties pending_, so a second
// call adds nothing twice, and two threads must not call it on one object at once. After setResult
// with null and no new values, the shared empty list is returned. setResult replaces the list,
// which ends the life of a reference handed out earlier.
const std::vector<std::string>& DCM_COMMAND::GetResultList() const {
    if (!pending_.empty()) {
        if (!results_) results_ = std::make_unique<std::vector<std::string>>();
        results_->reserve(results_->size() + pending_.size());
        for (const auto& [tag, value] : pending_) results_->push_back(tag + ";" + value);
        pending_.clear();
    }
    return results_ ? *results_ : empty_;
}

std::string DCM_COMMAND::GetValue(const std::string& tag) const {
    if (tag.empty() || tag == "0" || index_.empty()) return "0";
    auto found = index_.find(tag);
    return found != index_.end() ? found->second : "0";
}

// Tells a missing tag from one whose stored value is "0", which GetValue reports alike.
bool DCM_COMMAND::HasValue(const std::string& tag) const {
    return !tag.empty() && index_.find(tag) != index_.end();
}

std::unique_ptr<std::vector<std::vector<std::string>>> DCM_COMMAND::GetValueOfManyFiles(
    const std::vector<std::string>& files, int count) {
    // Must come before the min below: a negative count converted to size_t would become huge and
    // select all files. With 5 files, a count of 3 reads the first 3 and a count of 9 reads all 5.
    if (count < 0) return nullptr;
    std::vector<std::string> paths(files.begin(), files.begin() + std::min<size_t>(files.size(), count));
    std::vector<std::vector<std::string>> values;
    if (!quordcmtk::ReadValuesOfFiles(paths, tagNumbers_, values)) return nullptr;
    auto result = std::make_unique<std::vector<std::vector<std::string>>>();
    for (const std::vector<std::string>& fileValues : values) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < tags_.size() && i < fileValues.size(); ++i)
            lines.push_back(tags_[i] + ";" + fileValues[i]);
        result->push_back(std::move(lines));
    }
    // Success uses up the tag list, so InitTag has to run again before the next read; a failed
    // read leaves it in place. Clearing comes last because the lines above are built from tags_.
    tags_.clear();
    tagNumbers_.clear();
    return result;
}

bool DCM_COMMAND::LoadXmlFile(const std::string& fileName) {
    if (!Std_IsRegularFile(fileName)) return false;  // a named pipe would wait for a writer for good
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_file(fileName.c_str())) return false;
    // Replaced only after a successful parse, so a file that fails to load leaves the previous
    // document in place.
    xmlDocument_ = std::move(document);
    return true;
}

std::string DCM_COMMAND::GetStringResult() const {
    return stringResult_.empty() ? "0" : stringResult_;
}

// Takes ownership of the list and rebuilds the index from it. pending_ must be emptied too, or
// GetResultList would append values of earlier files to the new list. A null list leaves nothing
// to look up.
void DCM_COMMAND::setResult(std::unique_ptr<std::vector<std::string>> list) {
    results_ = std::move(list);
    pending_.clear();
    index_.clear();
    if (results_)
        for (const std::string& line : *results_) IndexResultLine(line);
}

// Gives null only for a null path or an unreadable dictionary. Each later section is optional: if
// its entry or read fails it is left out, and the pixel line still closes the dump. The caller
// owns the result.
std::unique_ptr<std::vector<std::string>> DCM_COMMAND::DumpImage(const char* path) {
    std::vector<DumpTag> dictionary;
    if (!path || !ReadDumpDictionary(DictionaryPath(), dictionary)) return nullptr;
    auto dump = std::make_unique<std::vector<std::string>>();

    {
        NamedEntry<quordcmtk::GetTransferSyntaxeFn> transferSyntax("getTransferSyntaxe");
        NamedEntry<quordcmtk::GetAllValuesInMetaInfoFn> metaInfo("getAllValuesInMetaInfo");
        if (transferSyntax.get()) {
            // Starts as empty text, and the call's result is not looked at, so an entry that
            // writes nothing adds an empty line.
            char buffer[80] = "";
            transferSyntax.get()(path, buffer, sizeof buffer);
            dump->push_back(buffer);
        }
        if (metaInfo.get()) {
            static const char* const kRows[quordcmtk::kMetaInfoCount][2] = {
                {"0000", "FileMetaInformationGroupLength"},
                {"0001", "FileMetaInformationVersion"},
                {"0002", "MediaStorageSOPClassUID"},
                {"0003", "MediaStorageSOPInstanceUID"},
                {"0010", "TransferSyntaxUID"},
                {"0012", "ImplementationClassUID"},
                {"0013", "ImplementationVersionName"},
                {"0016", "SourceApplicationEntityTitle"},
                {"0100", "Private Information Creator UID"},
                {"0102", "Private Information"}};
            constexpr size_t kSize = 256;
            // kRows[i] labels buffers[i], so the rows must stay in the order in which the wrapper
            // fills the buffers. storage must not be resized once the pointers into it are taken.
            std::vector<std::vector<char>> storage(quordcmtk::kMetaInfoCount, std::vector<char>(kSize, '\0'));
            std::vector<char*> buffers;
            for (auto& b : storage) buffers.push_back(b.data());
            if (metaInfo.get()(path, buffers.data(), kSize)) {
                dump->push_back("\n Dicom-Meta-Information-Header \n");
                for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i)
                    dump->push_back(std::string("(0002 , ") + kRows[i][0] + ")\t" + kRows[i][1] + "\t" +
                                    buffers[i]);
            }
        }
    }

    std::vector<quordcmtk::Tag> tags;
    for (const DumpTag& t : dictionary)
        tags.push_back({static_cast<int>(t.group), static_cast<int>(t.element)});
    // A value is shown as far as a dump line shows it: a long one is cut, never read whole.
    std::vector<std::string> values;
    if (quordcmtk::ReadShownValues(path, tags, quordcmtk::kShownValueBytes, values) &&
        values.size() == dictionary.size()) {
        dump->push_back("\n Dicom-Data-Set \n");
        bool newGroup = false;
        for (size_t i = 0; i < dictionary.size(); ++i) {
            const DumpTag& t = dictionary[i];
            // Compares with the line just before, so repeated tags are dropped only when they are
            // adjacent; the first of them is shown.
            if (i > 0 && t.group == dictionary[i - 1].group && t.element == dictionary[i - 1].element)
                continue;
            if (i == 0 || t.group != dictionary[i - 1].group) newGroup = true;
            if (values[i].empty()) continue;
            // The blank line waits for the first value of a group. If group 0008 holds only empty
            // values and 0010 has one, a single blank line appears, before the 0010 line.
            if (newGroup) {
                dump->push_back("\n");
                newGroup = false;
            }
            dump->push_back("(" + t.groupText + " , " + t.elementText + ")\t" + t.name + "\t" + values[i]);
        }
    }

    dump->push_back("\n Dicom-Data-Pixel \n");
    dump->push_back(std::string("(7FE0 , 0010)\tPixelData\t") +
                    (GetPixelData(path) == "0" ? "null" : "not null"));
    return dump;
}

void DCM_COMMAND::DCMTKConvDICOM(const std::string& sourceFolder, const std::string& targetFolder) {
    // The search gets a copy, and the paths below are built from the unchanged sourceFolder.
    std::string folder = sourceFolder;
    int count = 0;
    auto names = Std_SearchFilesInDirectory(folder, "*", count);
    if (!names) return;
    namespace fs = std::filesystem;
    for (const std::string& name : *names) {
        // Plain paths: the wrapper takes them as they are, no quoting.
        std::string source = (fs::path(sourceFolder) / name).string();
        std::string target = (fs::path(targetFolder) / name).string();
        // Bound anew for each file. If the library or symbol is missing, the file is skipped; a
        // conversion's result is ignored, so one failure does not stop the others.
        NamedEntry<quordcmtk::ConvertFileFn> convert("convertFile");
        if (convert.get()) convert.get()(source.c_str(), target.c_str(), 1);
    }
}

void DCM_COMMAND::DCMTKRemoveFiles(const std::string& folder, const std::string& mask) {
    std::string listed = folder;
    int count = 0;
    auto names = Std_SearchFilesInDirectory(listed, mask, count);
    if (!names) return;
    // The names are joined to the folder, otherwise they would be resolved against the working
    // directory. A failed deletion does not end the loop.
    for (const std::string& name : *names) Std_DeleteFile((std::filesystem::path(folder) / name).string());
}

void DCM_COMMAND::DCMTKDumpInList(const std::string& commandLine) {
    if (!console_) return;
    if (!consoleOutput_) consoleOutput_ = std::make_unique<std::vector<std::string>>();
    // Each run starts from an empty list, so the output of the previous command is lost here. The
    // "no" below switches logging off in TDCM_Dos::Run.
    consoleOutput_->clear();
    console_->RunDosInList(commandLine, consoleOutput_.get(), "no");
}

// Both the output text and the exit code are dropped, so the caller learns nothing about failure.
void DCM_COMMAND::ExecuteCommande(const std::string& commandLine) {
    if (console_) console_->RunDosInString(commandLine, "no");
}

// Every occurrence of c becomes a point: "1,5" with ',' gives "1.5".
std::string DCM_COMMAND::ReplaceChar(const std::string& text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) out += ch == c ? '.' : ch;
    return out;
}
