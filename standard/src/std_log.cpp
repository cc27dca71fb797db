/*
 * Writes log files, shows messages that are also logged, and holds separate helpers for CSV lines,
 * token lists and recognising image files. The message functions collect pointers to their texts,
 * append them to the program's log in the user folder and then open the dialog. Both kinds of log
 * go through WriteText, which returns an errno instead of showing anything, so that each caller
 * decides whether the user hears of a failure. The image check looks at a file's leading bytes,
 * and the predicates at the end compare the number it returns.
 */
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "std_internal.h"

namespace {

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The longest format used here gives 19 characters and a terminator, as in "2000-01-31
    // 12:00:00". strftime leaves the buffer's contents undefined when the text does not fit, so a
    // longer format may need more room.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

// Writes the text into the file (appended, or the file created or replaced); 0, or the errno of the
// failure.
int WriteText(const std::string& path, const std::string& text, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return errno;
    int error = 0;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // A delayed write error can first show at close. It counts only if no write failed before, so
    // that the first cause is the one returned.
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

// Splits at runs of delimiters, so no token is empty: ";;a;b;" with ";" gives "a" and "b". With no
// delimiters at all, a text that is not empty comes back as one token.
std::vector<std::string> Tokens(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) end = text.size();
        tokens.push_back(text.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

}  // namespace

bool Std_WriteLogFile(const std::string& folder, const std::string& name, const std::string& text,
                      bool append, bool withTime) {
    const std::string line = (withTime ? LocalTimeText("%H:%M:%S") + " - " + text : text) + "\n";
    // Only the folder's separators are converted; the name is appended as it stands.
    const std::string path = stdinternal::WithTrailingSeparator(stdinternal::NativePath(folder)) + name;
    if (const int error = WriteText(path, line, append)) {
        Std_MessageDialog("Cannot write file \"" + path + "\". " + stdinternal::ErrnoText(error),
                          mtInformation, "Information");
        return false;
    }
    return true;
}

namespace {
constexpr const char* kProgramLog = "kestrano.log";
}  // namespace

std::string Std_ProgramLogPath() {
    return Std_GetUserFolder() + kProgramLog;
}

namespace {

// Appends the texts to the program's log, each line dated (the file is kept across days), in one
// write. A failure is not said: the box that goes with the texts says it all.
void WriteProgramLog(const std::vector<const std::string*>& texts) {
    // One stamp is taken for the whole batch, so lines logged together carry the same time.
    const std::string stamp = LocalTimeText("%Y-%m-%d %H:%M:%S") + " - ";
    std::string lines;
    for (const std::string* text : texts) {
        size_t start = 0;
        // The body runs at least once, so an empty text still gives a dated line. For "a\nb" the
        // first pass takes "a" and moves start to 2; the second finds no newline, takes "b" and
        // ends the loop with npos.
        do {
            const size_t end = text->find('\n', start);
            lines += stamp + text->substr(start, end == std::string::npos ? end : end - start) + "\n";
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
    }
    static_cast<void>(WriteText(Std_ProgramLogPath(), lines, true));
}

}  // namespace

int Std_ShowMessageLines(const std::vector<std::string>& messages, TMsgDlgType kind,
                         const std::string& caption) {
    // A single group without a heading or lead text, so only the messages themselves are logged.
    return Std_ShowMessageGroups(std::string(), {{std::string(), messages}}, kind, caption);
}

int Std_ShowMessageGroups(const std::string& text, const std::vector<StdMessageGroup>& groups,
                          TMsgDlgType kind, const std::string& caption) {
    // Holds pointers into text and groups, which the caller keeps alive during this call; nothing
    // here may copy a group, or the pointers would refer to the copy.
    std::vector<const std::string*> logged;
    for (const StdMessageGroup& group : groups) {
        if (group.messages.empty()) continue;
        // The lead text is logged once, before the first group that has messages. If every group
        // is empty nothing is logged, though the dialog is still called.
        if (logged.empty() && !text.empty()) logged.push_back(&text);
        if (!group.heading.empty()) logged.push_back(&group.heading);
        for (const std::string& message : group.messages) logged.push_back(&message);
    }
    // The log is written before the dialog opens, so the record does not depend on the user
    // closing it.
    if (!logged.empty()) WriteProgramLog(logged);
    return Std_MessageGroupsDialog(text, groups, kind, caption);
}

void Std_ReleaseHeldMessages(StdHeldMessages& held, bool failed) {
    // The messages are copied before Drop empties held; the log and the boxes below work on this
    // copy alone.
    std::vector<StdHeldMessages::Held> shown = held.Messages();
    held.Drop();
    // After a failure only the first message is kept, and the others reach neither the log nor the
    // screen.
    if (failed && shown.size() > 1) shown.resize(1);
    std::vector<const std::string*> logged;
    // The log takes the details where there are some, and the short text otherwise.
    for (const StdHeldMessages::Held& m : shown) logged.push_back(m.details.empty() ? &m.text : &m.details);
    if (!logged.empty()) WriteProgramLog(logged);
    for (const StdHeldMessages::Held& m : shown) {
        if (m.details.empty())
            Std_MessageLinesDialog({m.text}, m.kind, m.caption);
        else
            Std_DetailedMessageDialog(m.text, m.details, m.kind, m.caption);
    }
}

// Puts the full stop at the end of the first line of why, not at the end of the whole text:
// "Refused: " with "bad size\nsee row 3" gives "Refused: bad size.\nsee row 3". Without a newline,
// end is npos and substr takes everything.
std::string Std_RefusalMessage(const std::string& lead, const std::string& why) {
    const size_t end = why.find('\n');
    return lead + why.substr(0, end) + "." + (end == std::string::npos ? std::string() : why.substr(end));
}

std::string Std_CsvLine(const std::vector<std::string>& items) {
    // A single empty item would otherwise give an empty line, the same as a list without items.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string line;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) line += ';';
        const std::string& item = items[i];
        // The length 5 is given because the set includes a zero character; without it the string
        // would end there and an item holding a zero byte would go unquoted.
        if (item.find_first_of(std::string(";\"\r\n\0", 5)) == std::string::npos) {
            line += item;
            continue;
        }
        line += '"';
        for (char c : item) {
            // A quote inside a quoted item is doubled: a"b is written as "a""b".
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

bool Std_Export2CSV(const std::vector<std::string>* list, const std::string& name) {
    const std::string path = stdinternal::NativePath(Std_CompleteExtensionFileName(name, "CSV File|*.csv"));
    // A null or empty list writes no file and shows no message; only a failed write is reported to
    // the user.
    if (!list || list->empty()) return false;
    std::string error;
    if (!stdinternal::WriteFileAtomically(path, Std_CsvLine(*list) + "\n", error)) {
        Std_MessageDialog(error, mtInformation, "Information");
        return false;
    }
    return true;
}

short Std_StrTokenCnt(const std::string& text, const std::string& delimiters) {
    return static_cast<short>(Tokens(text, delimiters).size());
}

bool Std_StrToken(const std::string& text, short index, const std::string& delimiters, std::string& token) {
    const std::vector<std::string> tokens = Tokens(text, delimiters);
    // The index counts from 1. When it is out of range, token keeps its earlier value.
    if (index < 1 || static_cast<size_t>(index) > tokens.size()) return false;
    token = tokens[static_cast<size_t>(index) - 1];
    return true;
}

short Std_ImageFileFormat(const std::string& file) {
    // Only the leading bytes decide, so only they are read: a large file costs nothing.
    // A named pipe, a socket or a device is never read (a pipe would wait for a writer for good); a
    // folder opens and fails its read below.
    struct stat info {};
    // A failed stat is not reported here: the open below fails for a missing file and gives the
    // message.
    if (::stat(stdinternal::NativePath(file).c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISDIR(info.st_mode)) {
        Std_MessageDialog("\"" + file + "\" is not read: " + Std_NotRegularFileReason(file) + ".", mtError,
                          "Error");
        return -1;
    }
    const int fd = ::open(stdinternal::NativePath(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Std_MessageDialog("The file does not exist", mtError, "Error");
        return -1;
    }
    unsigned char head[4] = {};
    size_t got = 0;
    bool failed = false;
    // A read may return fewer bytes than asked for, so it is repeated until four are there or the
    // file ends. A shorter file is no error; got then limits what can match.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) {
        Std_MessageDialog("Reading file error", mtError, "Error");
        return -1;
    }
    // Compares file bytes with the letters regardless of case. Only the file's byte is raised to
    // upper case, so the letters passed in must be upper case already. A mark that reaches past
    // the bytes read does not match.
    auto lettersAt = [&](size_t offset, const char* letters) {
        const size_t n = std::strlen(letters);
        if (offset + n > got) return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::toupper(head[offset + i]) != static_cast<unsigned char>(letters[i])) return false;
        }
        return true;
    };
    if (lettersAt(0, "BM")) return 1;
    if (lettersAt(0, "GIF")) return 2;
    // The letters follow a first byte of 0x89 in a PNG signature, hence offset 1.
    if (lettersAt(1, "PNG")) return 3;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return 4;
    if (lettersAt(0, "RIFF")) return 5;
    return 0;
}

// This and the following predicates open and read the file anew on each call. A file that cannot
// be read shows the error box of Std_ImageFileFormat and then counts as no match.
bool Std_isBMP(const std::string& file) {
    return Std_ImageFileFormat(file) == 1;
}
bool Std_isGIF(const std::string& file) {
    return Std_ImageFileFormat(file) == 2;
}
bool Std_isPNG(const std::string& file) {
    return Std_ImageFileFormat(file) == 3;
}
bool Std_isJPG(const std::string& file) {
    return Std_ImageFileFormat(file) == 4;
}
bool Std_isAVI(const std::string& file) {
    return Std_ImageFileFormat(file) == 5;
}
