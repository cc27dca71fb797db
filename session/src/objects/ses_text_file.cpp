// The session text file (".ses"): one record parser shared by the full reader behind open and by
// GetInfos2, and the byte-wise header preview GetInfos.
#include <Session/ses_objects_session.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "ses_text.h"

namespace {

// Upper limit for the lengths and counts read from a file. It bounds the memory a damaged number
// can ask for before the data behind it has been read.
constexpr int32_t kMaxCount = 32767;

// The whole file; false when it cannot be opened or read. textMode folds CR LF into LF, as the
// files were written and read in text mode.
bool LoadFile(const std::string& path, bool textMode, std::string& bytes) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    // Opened in binary so that the bytes arrive unchanged on every platform; the folding below
    // then gives the same result everywhere.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    if (textMode) {
        std::string folded;
        folded.reserve(bytes.size());
        // Only a CR directly before an LF is dropped; a lone CR stays. The lengths stored in the
        // file are applied to the folded bytes, so folding has to come before parsing.
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) folded += bytes[i];
        bytes.swap(folded);
    }
    return true;
}

// Formatted reads over the file's bytes. Each failure names the field; the first one is kept.
class SesTextReader {
  public:
    // Only a reference is kept: the bytes must outlive the reader and stay unchanged meanwhile.
    explicit SesTextReader(const std::string& bytes) : text(bytes) {}

    // A 32-bit integer after white space.
    bool Int(int32_t& value, const char* field) {
        // Reading stops at the first character that is not a digit and leaves it unread: "12abc"
        // gives 12 with the position on 'a'. ReadHeader depends on this to find the comment.
        SkipBlanks();
        size_t end = pos;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // With no digits the view is empty or a bare sign, which Ses_TextToInt refuses. The
        // position then stays at the start of the field.
        if (!Ses_TextToInt(std::string_view(text).substr(pos, end - pos), value))
            return Fail(std::string(field) +
                        (pos >= text.size() ? " is missing" : " is not a 32-bit integer"));
        pos = end;
        return true;
    }

    // A count or length from minimum to 32767.
    bool Count(int32_t& value, const char* field, int32_t minimum) {
        if (!Int(value, field)) return false;
        if (value < minimum || value > kMaxCount)
            return Fail(std::string(field) + " " + std::to_string(value) + " lies outside " +
                        std::to_string(minimum) + " to " + std::to_string(kMaxCount));
        return true;
    }

    bool Real(float& value, const char* field) {
        SkipBlanks();
        // Takes '.' or ',' before the fraction, so "1,5" and "1.5" both give 1.5. The words "nan"
        // and "inf" are not accepted here.
        const size_t taken = Ses_ScanFloat(std::string_view(text).substr(pos), value);
        if (taken == 0)
            return Fail(std::string(field) + (pos >= text.size() ? " is missing" : " is not a number"));
        pos += taken;
        return true;
    }

    // Exactly n bytes from here.
    bool Bytes(size_t n, std::string& out, const char* field) {
        // Written as a subtraction because pos never exceeds the size, whereas pos + n could wrap
        // around for a huge n.
        if (text.size() - pos < n) return Fail(std::string(field) + " is cut short");
        out.assign(text, pos, n);
        pos += n;
        return true;
    }

    // Steps over the one separator between a length and its name, whatever byte it is. Skipping
    // blanks instead would eat the beginning of a name that starts with one.
    bool SkipByte(const char* field) {
        if (pos >= text.size()) return Fail(std::string(field) + " is missing");
        ++pos;
        return true;
    }

    // Returns false so that a caller can leave with "return Fail(...)". Later failures do not
    // replace the first message, which names the place where the reading went wrong.
    bool Fail(const std::string& what) {
        if (error.empty()) error = what;
        return false;
    }
    const std::string& Error() const { return error; }

  private:
    void SkipBlanks() {
        while (pos < text.size() && Ses_IsBlank(text[pos])) ++pos;
    }

    const std::string& text;
    size_t pos = 0;
    std::string error;
};

// One object as the file holds it, with the integers at their full 32 bits; OpenText narrows them
// when it fills the real object.
struct ObjectRecord {
    std::string name;
    float sensitivity = 0.0f;
    int32_t visible = 0, control = 0, lineType = 0;
    float lineWidth = 0.0f;
    int32_t lineStyle = 0;
    int32_t lineColor[4] = {0, 0, 0, 0};
    int32_t elementColor[4] = {0, 0, 0, 0};
    int32_t elementSize = 0, elementType = 0;
    std::vector<std::pair<float, float>> points;
};

// For "5Hello 3" the length is 5, the comment "Hello" and the image count 3. With a length of 0
// the comment argument is left unchanged.
bool ReadHeader(SesTextReader& r, std::string& comment, int32_t& imageCount) {
    int32_t length = 0;
    if (!r.Count(length, "the comment length", 0)) return false;
    // The comment begins right after the length's digits.
    if (length > 0 && !r.Bytes(static_cast<size_t>(length), comment, "the comment")) return false;
    return r.Count(imageCount, "the image count", 0);
}

// "7 im1.dcm 2" gives the name "im1.dcm" and 2 objects. Each step starts where the one before
// stopped, so the order of the && chain is the file's layout and the first failure ends it.
bool ReadImageRecord(SesTextReader& r, std::string& name, int32_t& objectCount) {
    int32_t length = 0;
    return r.Count(length, "an image name length", 1) && r.SkipByte("an image name") &&
           r.Bytes(static_cast<size_t>(length), name, "an image name") &&
           r.Count(objectCount, "an object count", 0);
}

bool ReadObjectRecord(SesTextReader& r, ObjectRecord& o) {
    int32_t length = 0;
    if (!r.Count(length, "an object name length", 1) || !r.SkipByte("an object name") ||
        !r.Bytes(static_cast<size_t>(length), o.name, "an object name"))
        return false;
    // The format has no field names: the sequence of reads from here to the points is the layout
    // itself, and swapping two of them would shift every value after them.
    if (!r.Real(o.sensitivity, "sensitivity") || !r.Int(o.visible, "visible") ||
        !r.Int(o.control, "control") || !r.Int(o.lineType, "lineType") || !r.Real(o.lineWidth, "lineWidth") ||
        !r.Int(o.lineStyle, "lineStyle"))
        return false;
    for (int32_t& c : o.lineColor)
        if (!r.Int(c, "lineColor")) return false;
    for (int32_t& c : o.elementColor)
        if (!r.Int(c, "elementColor")) return false;
    int32_t count = 0;
    if (!r.Int(o.elementSize, "elementSize") || !r.Int(o.elementType, "elementType") ||
        !r.Count(count, "a point count", 0))
        return false;
    // The count has passed its range check, so at most 32767 points are allocated, even for a file
    // that ends before them.
    o.points.resize(static_cast<size_t>(count));
    for (auto& [x, y] : o.points)
        if (!r.Real(x, "a point's x") || !r.Real(y, "a point's y")) return false;
    return true;
}

void ShowDamaged(const std::string& path, const std::string& what) {
    Std_MessageDialog("The session file " + path + " cannot be read: " + what + ".", mtError, "Error");
}

bool FileExists(const std::string& path) {
    // The error_code overloads report a failure as false instead of throwing, so a path that
    // cannot be examined counts as missing.
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    // Letters are compared byte by byte, so texts of different lengths cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Reads the records in file order and turns them into images with their objects. When it returns
// false after the header, the list may already hold the images completed before the failure.
bool SES_OBJECTS_SESSION::OpenText() {
    const std::string path = Ses_Join(folder, fileName);
    std::string bytes;
    // Comes before anything is reset: a file that cannot be loaded leaves the current images and
    // comment as they were, and no message is shown here.
    if (!LoadFile(path, true, bytes)) return false;
    images = std::make_unique<SES_IMAGE_LIST>();
    callerImages = nullptr;
    comment.clear();

    SesTextReader r(bytes);
    int32_t imageCount = 0;
    if (!ReadHeader(r, comment, imageCount)) {
        ShowDamaged(path, r.Error());
        return false;
    }
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Session file is loading ...");
    bar.SetNbOfSteps(imageCount);
    const std::string root = Ses_ExtractFileDir(imageRoot);
    for (int32_t i = 0; i < imageCount; ++i) {
        std::string name;
        int32_t objectCount = 0;
        if (!ReadImageRecord(r, name, objectCount)) {
            ShowDamaged(path, r.Error());
            return false;
        }
        const std::string imagePath = Ses_JoinStored(root, name);
        // A missing image ends the whole loading, whereas GetInfos2 carries on with the next one.
        if (!FileExists(imagePath)) {
            Std_MessageDialog("The following file does not exist : " + imagePath, mtError, "Error");
            return false;
        }
        auto image = std::make_unique<DCM_STRUCT>(imagePath.c_str(), false, true);
        // The records of an image without pixels are read all the same, to stay in step.
        const bool keep = image->Data != nullptr && image->Objects != nullptr;
        for (int32_t j = 0; j < objectCount; ++j) {
            ObjectRecord o;
            if (!ReadObjectRecord(r, o)) {
                ShowDamaged(path, r.Error());
                return false;
            }
            // The record has been consumed by this point, so skipping it does not disturb the
            // position of the next one. Objects without points are not created.
            if (!keep || o.points.empty()) continue;
            auto object = std::make_unique<OBJ_OBJECT>();
            object->SetIma(image.get());
            object->SetName(o.name);
            object->SetSensitivity(o.sensitivity);
            // Only the value 1 means visible; any other number hides the object.
            object->visible = o.visible == 1;
            object->control = static_cast<short>(o.control);
            object->lineType = static_cast<short>(o.lineType);
            object->lineWidth = o.lineWidth;
            object->lineStyle = static_cast<short>(o.lineStyle);
            for (int c = 0; c < 4; ++c) {
                // Only the low byte is kept, so 255 stays 255 while 300 becomes 44.
                object->lineColor[c] = static_cast<unsigned char>(o.lineColor[c] & 0xFF);
                object->elementColor[c] = static_cast<unsigned char>(o.elementColor[c] & 0xFF);
            }
            object->elementSize = o.elementSize;
            object->elementType = static_cast<short>(o.elementType);
            for (const auto& [x, y] : o.points) {
                auto element = std::make_unique<OBJ_ELEMENT>(x, y);
                MTH_3D_DOUBLE p;
                // The 3D position is stored, and the flag set, only when the image can supply it;
                // otherwise the element keeps just its x and y.
                if (image->Get3DCoordEx(x, y, &p)) {
                    element->pt3D = p;
                    element->is3D = true;
                }
                object->Add(element.release());
            }
            // Done after all the points are in; up to here the unique_ptr frees the object if
            // something throws.
            image->Objects->Add(object.release());
        }
        if (keep) {
            // Called once all objects of the image are attached, so the display is built a single
            // time.
            image->Build_Display();
            // Moving the unique_ptr leaves the image at the same address, so the pointers given to
            // SetIma stay valid.
            images->push_back(std::move(image));
        }
        bar.Step("");
    }
    return true;
}

// Returns two texts, the comment and then the digits of the image count, or null when the file
// does not have that shape. No message is shown and the session itself is not changed.
std::unique_ptr<std::vector<std::string>> SES_OBJECTS_SESSION::GetInfos() {
    std::string bytes;
    // No folding here: this preview steps over a fixed number of bytes, so it has to see each CR
    // and LF as stored.
    if (!LoadFile(Ses_Join(folder, fileName), false, bytes)) return nullptr;
    size_t pos = 0;
    // Digits up to the first other byte, which must exist; their value at most 32767.
    auto digits = [&](std::string& out) {
        const size_t start = pos;
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) ++pos;
        // Five digits at most keep stoi from overflowing; 99999 still converts and is then refused
        // by the limit. A number at the very end of the file is refused too.
        if (pos == start || pos >= bytes.size() || pos - start > 5) return false;
        out.assign(bytes, start, pos - start);
        return std::stoi(out) <= kMaxCount;
    };
    std::string lengthText;
    if (!digits(lengthText)) return nullptr;
    const size_t length = static_cast<size_t>(std::stoi(lengthText));
    auto result = std::make_unique<std::vector<std::string>>();
    // The byte that ended the digits is the comment's first byte, or the first of the four
    // skipped bytes when there is no comment.
    ++pos;
    if (length >= 1) {
        // At least one byte follows the digits, so pos - 1 lies inside the file and the
        // subtraction cannot wrap around.
        if (bytes.size() - (pos - 1) < length) return nullptr;
        result->push_back(bytes.substr(pos - 1, length));
        // For "5Hello" pos is 2 here; it moves to 6 and then 7, one past the first byte after the
        // comment, just as it stands one past the digits' end when the length is 0.
        pos += length - 1;
        ++pos;
    } else {
        result->push_back("#aucun#");
    }
    // pos is already past the first skipped byte, so 3 more make four: after "5Hello" bytes 6 to 9
    // are passed and the count starts at 10. The minimum keeps pos inside a short file, where
    // digits then finds nothing and fails.
    pos = std::min(bytes.size(), pos + 3);
    std::string countText;
    if (!digits(countText)) return nullptr;
    result->push_back(countText);
    return result;
}

// Collects the object names met in the images that can be loaded, in order of first appearance. On
// a damaged record the names found so far are returned after the message.
std::vector<std::string> SES_OBJECTS_SESSION::GetInfos2() {
    std::vector<std::string> names;
    const std::string path = Ses_Join(folder, fileName);
    std::string bytes;
    if (!LoadFile(path, true, bytes)) return names;

    SesTextReader r(bytes);
    std::string fileComment;
    int32_t imageCount = 0;
    if (!ReadHeader(r, fileComment, imageCount)) {
        ShowDamaged(path, r.Error());
        return names;
    }
    comment += fileComment;
    const std::string root = Ses_ExtractFileDir(imageRoot);
    for (int32_t i = 0; i < imageCount; ++i) {
        std::string name;
        int32_t objectCount = 0;
        if (!ReadImageRecord(r, name, objectCount)) {
            ShowDamaged(path, r.Error());
            return names;
        }
        const std::string imagePath = Ses_JoinStored(root, name);
        // An image that is missing or has no pixels contributes no names, but its object records
        // are still read so that the next image record is found.
        bool keep = false;
        if (FileExists(imagePath)) {
            const DCM_STRUCT image(imagePath.c_str(), false, true);
            keep = image.Data != nullptr;
        }
        for (int32_t j = 0; j < objectCount; ++j) {
            ObjectRecord o;
            if (!ReadObjectRecord(r, o)) {
                ShowDamaged(path, r.Error());
                return names;
            }
            if (!keep) continue;
            bool known = false;
            // Names differing only in case count as one, and the spelling met first is the one
            // returned.
            for (const std::string& n : names) known = known || SameTextIgnoringCase(n, o.name);
            if (!known) names.push_back(o.name);
        }
    }
    return names;
}
