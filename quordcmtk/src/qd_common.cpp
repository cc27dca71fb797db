#include "qd_common.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

bool Load(const std::string& path, DcmFileFormat& file, LoadDepth depth, bool toUtf8) {
    EnsureInitialised();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    OFCondition status =
        depth == LoadDepth::kHeaderOnly
            ? file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                    DCM_PixelData)
            : file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    if (status.bad()) return false;
    if (toUtf8) {
        OFString charset;
        DcmDataset* data = file.getDataset();
        if (data && data->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() && !charset.empty() &&
            charset != "ISO_IR 192") {
            // A character set iconv does not know leaves the values as stored. The element keeps
            // the file's own character set: callers asking for it want what the file says.
            if (data->convertToUTF8().good()) data->putAndInsertString(DCM_SpecificCharacterSet, charset.c_str());
        }
    }
    return true;
}

std::string ElementText(DcmElement& element) {
    OFString text;
    if (element.getVM() == 0 || element.getLength() == 0) return std::string();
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
