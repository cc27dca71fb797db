#include "qd_common.h"

#include "qd_records.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace quordcmtk::detail {

void EnsureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        // Bad files are reported through our own results; DCMTK's messages would only be noise.
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    });
}

namespace {

// Most headers fit in the first block of the file: reading it in one call and parsing it from
// memory spares DCMTK's file stream (which seeks and tells on every open).
constexpr size_t kHeadBlock = 16 * 1024;

// The file's first block in memory. Values longer than the read limit stay in the file and are
// loaded on first use, as with DCMTK's own file stream: a plain buffer stream cannot defer them,
// so DCMTK would allocate whatever length a damaged element claims before finding the bytes
// missing. A value running past the block then fails the skip, and the file is read instead.
class HeadBlockStream : public DcmInputBufferStream {
  public:
    explicit HeadBlockStream(const std::string& path) : path_(path) {}
    DcmInputStreamFactory* newFactory() const override {
        return new DcmInputFileStreamFactory(OFFilename(path_.c_str()), tell());
    }

  private:
    std::string path_;
};

// Parses the header (up to the pixel data) from the file's first block. Returns false when the
// block does not settle it (the header runs past the block), so the caller reads the file itself.
bool LoadHeaderFromHead(const std::string& path, DcmFileFormat& file, bool& failed) {
    failed = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failed = true;
        return true;
    }
    struct stat st {};
    std::unique_ptr<char[]> block;
    size_t size = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failed = true;  // a folder or device is no DICOM file
        return true;
    }
    bool read = true;
    if (read) {
        size = static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kHeadBlock)));
        block.reset(new char[size]);
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd, block.get() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        read = got == size;
    }
    ::close(fd);
    if (!read || size == 0) return false;
    const bool wholeFile = static_cast<off_t>(size) == st.st_size;
    HeadBlockStream stream(path);
    stream.setBuffer(block.get(), static_cast<offile_off_t>(size));
    stream.setEos();
    file.clear();
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    OFCondition status =
        file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, DCM_PixelData);
    file.transferEnd();
    // Settled when the whole file was in the block, or parsing stopped at the pixel data before the
    // block's end.
    bool stoppedInside = status.good() && stream.tell() < static_cast<offile_off_t>(size);
    if (wholeFile || stoppedInside) {
        failed = status.bad();
        return true;
    }
    file.clear();
    return false;
}

}  // namespace

bool Load(const std::string& path, DcmFileFormat& file, LoadDepth depth, bool toUtf8) {
    EnsureInitialised();
    if (path.empty()) return false;
    // The check opens the file: only a regular file, never a FIFO that would block.
    struct stat regular {};
    if (::stat(path.c_str(), &regular) != 0 || !S_ISREG(regular.st_mode)) return false;
    if (UnsafeForDcmtk(path)) return false;  // DCMTK's parse would lose memory or crash on it
    bool failed = false;
    if (depth == LoadDepth::kHeaderOnly && LoadHeaderFromHead(path, file, failed)) {
        if (failed) return false;
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        OFCondition status =
            depth == LoadDepth::kHeaderOnly
                ? file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                        ERM_autoDetect, DCM_PixelData)
                : file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
        if (status.bad()) return false;
    }
    if (toUtf8) {
        OFString charset;
        DcmDataset* data = file.getDataset();
        if (data && data->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() &&
            !charset.empty() && charset != "ISO_IR 192") {
            // A character set iconv does not know leaves the values as stored. The element keeps
            // the file's own character set: callers asking for it want what the file says.
            if (data->convertToUTF8().good())
                data->putAndInsertString(DCM_SpecificCharacterSet, charset.c_str());
        }
    }
    return true;
}

std::string ElementText(DcmElement& element) {
    OFString text;
    if (element.getLength() == 0) return std::string();
    if (element.getOFStringArray(text, OFTrue).bad()) return std::string();
    return std::string(text.c_str(), text.length());
}

DcmElement* FindElement(DcmItem& item, const DcmTagKey& key) {
    DcmElement* element = nullptr;
    if (item.findAndGetElement(key, element, OFFalse).good() && element) return element;
    element = nullptr;
    if (item.findAndGetElement(key, element, OFTrue).good() && element) return element;
    return nullptr;
}

bool WriteThroughTemporary(const std::string& target, const std::function<bool(const std::string&)>& write,
                           int mode) {
    if (target.empty()) return false;
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    std::string temp(name.data());
    if (mode < 0) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
    bool ok = false;
    try {
        ok = write(temp);
    } catch (...) {
        ok = false;
    }
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void CopyToBuffer(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace quordcmtk::detail
