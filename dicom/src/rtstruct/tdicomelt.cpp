// The own element reader of RT Structure Set files.
#include <Dicom/dcm_rtsequence.h>
#include <Dicom/tdicomelt.h>
#include <QuorDcmtk/quordcmtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

// ---------------------------------------------------------------------------------------------------
// Parse object

TDicomParser::TDicomParser(const uint8_t* bytes, size_t size)
    : TDicomParser(bytes, size, quordcmtk::kReadCeiling) {}

TDicomParser::TDicomParser(int file, size_t size) : TDicomParser(file, size, quordcmtk::kReadCeiling) {}

bool TDicomParser::Holds(Held kind, uint64_t bytes, uint64_t n) {
    (kind == Held::kElement ? elements : kind == Held::kColumn ? columns : places) += n;
    held += bytes * n;
    return Weight() <= ceiling || Refuse();
}

TDicomParser::Use TDicomParser::UseOf(int16_t group, int16_t element) {
    // The tags DCM_RTSTRUCT's reading side asks its tree for, at whatever depth.
    switch (static_cast<uint32_t>(static_cast<uint16_t>(group)) << 16 | static_cast<uint16_t>(element)) {
        case 0x00020000:  // the meta header's group length: where its strays end
        case 0x00020010:  // the transfer syntax
        case 0x00080005:  // the character set of the texts
        case 0x00081150:  // the referenced images' SOP class: their modality
        case 0x00081155:  // the image a contour lies on
        case 0x0020000E:  // the referenced series
        case 0x30060022:  // ROI Number
        case 0x3006002A:  // ROI Display Color
        case 0x30060042:  // Contour Geometric Type
        case 0x30060046:  // Number of Contour Points
        case 0x30060050:  // Contour Data
        case 0x30060084:  // Referenced ROI Number
            return Use::kBytes;
        case 0x30060002:  // Structure Set Label
        case 0x30060004:  // Structure Set Name
        case 0x30060006:  // Structure Set Description
        case 0x30060026:  // ROI Name
            return Use::kText;
        default: return Use::kNone;
    }
}

uint64_t TDicomParser::ValueWeight(uint32_t length) const {
    const uint64_t n = length;
    const uint64_t weight = Block(n + 1);
    return UseOf(current.group, current.element) == Use::kText ? weight + 2 * n : weight;
}

bool TDicomParser::HoldsValue(uint32_t length) {
    const uint64_t weight = ValueWeight(length);
    values += weight;
    return Weight() <= ceiling || Refuse(length, weight);
}

bool TDicomParser::Steps(uint64_t n) {
    steps += n;
    return Weight() <= ceiling || Refuse();
}

namespace {

using quordcmtk::Grouped;

std::string TagText(int16_t group, int16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<uint16_t>(group),
                  static_cast<uint16_t>(element));
    return text;
}

}  // namespace

bool TDicomParser::Refuse(uint64_t length, uint64_t weight) {
    if (!refusal.empty()) return false;
    const uint64_t placeWeight = Block(sizeof(TDicomElt)) + Block(sizeof(TCell<TDicomElt*>));
    // The summary names what weighs most.
    const struct {
        uint64_t weight;
        const char* cause;
    } parts[] = {
        {held - std::min(held, places * placeWeight), "too many elements"},
        {places * placeWeight, "items that lack many elements other items of their sequence hold"},
        {steps * kStepWeight, "items whose elements stand in other orders from item to item"},
        {values, "values too long to read together"},
    };
    const auto* most = std::max_element(std::begin(parts), std::end(parts),
                                        [](const auto& a, const auto& b) { return a.weight < b.weight; });
    std::string where = "element " + TagText(current.group, current.element);
    if (current.kind != 0) where = "an item";
    if (depth > 0 || current.kind != 0) where += " within " + TagText(topLevel.group, topLevel.element);
    // A value too long on its own is named in the reason.
    const std::string cause =
        weight > ceiling ? "the value of " + where + " is too long to read" : most->cause;
    std::string value;
    if (weight > 0) {
        value = ", whose value of " + Grouped(length) + " bytes would weigh " + Grouped(weight) +
                (UseOf(current.group, current.element) == Use::kText ? " (its bytes and its UTF-8)"
                                                                     : std::string());
    }
    refusal =
        std::string(quordcmtk::kCostlierRefusal) + cause + " in its RT structure set\n" +
        "Its tree would weigh more than the " + std::to_string(ceiling / 1'000'000) +
        " MB allowed (a byte for each byte it holds or each 10 ns it takes): the ceiling is passed at "
        "byte " +
        Grouped(position) + " of the file, " + where + value + ". It holds " + Grouped(elements) +
        " elements in " + Grouped(columns) +
        " columns (a column for each tag of the data set and of each sequence) and " + Grouped(places) +
        " empty places (one in each column of a sequence for each item that lacks its tag, " +
        std::to_string(placeWeight) + " bytes each), and values that weigh " + Grouped(values) +
        "; its lookups of columns took " + Grouped(steps) + " steps (" + std::to_string(kStepWeight) +
        (kStepWeight == 1 ? " byte" : " bytes") + " each)." +
        (source > 0 ? " Beside it, its data set inflated for the read holds " + Grouped(source) + " bytes."
                    : std::string());
    return false;
}

namespace {

// The block a file is read through: the headers of many elements in one read.
constexpr size_t kFileBlock = 64 * 1024;

}  // namespace

bool TDicomParser::FromFile(void* out, size_t at, size_t n) {
    auto* to = static_cast<uint8_t*>(out);
    // A value of a block or more goes straight to its element; anything shorter comes with the bytes
    // after it in a new block.
    const bool straight = n >= kFileBlock;
    const size_t wanted = straight ? n : std::min(kFileBlock, size - at);
    uint8_t* into = to;
    if (!straight) {
        block.resize(wanted);
        into = block.data();
    }
    size_t got = 0;
    int error = 0;
    while (got < wanted) {
        const ssize_t r = ::pread(file, into + got, wanted - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = r < 0 ? errno : 0;
            break;
        }
        got += static_cast<size_t>(r);
    }
    if (!straight) view = block.data(), viewStart = at, viewSize = got;
    if (got < n) {
        readFailure = error != 0 ? "it cannot be read: " + std::generic_category().message(error)
                                 : "it was cut short while it was read: it ends at byte " +
                                       Grouped(at + got) + ", not " + Grouped(size);
        return false;
    }
    if (!straight && n > 0) std::memcpy(to, into, n);
    return true;
}

bool TDicomParser::Skip(size_t n) {
    if (n > Left()) return false;
    position += n;
    return true;
}

uint16_t TDicomParser::Order16(uint16_t v) const {
    return context.Is_BEF_Activated() ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
}

uint32_t TDicomParser::Order32(uint32_t v) const {
    if (!context.Is_BEF_Activated()) return v;
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void TDicomParser::NoteTransferSyntax(const char* uid) {
    if (syntaxNoted) return;
    syntaxNoted = true;
    // The scratch image applies the transfer syntax table to its own context; the rule's
    // once-per-header-read flag is restarted for this parse.
    DCM_STRUCT::ClearTransferSyntaxApplied();
    scratch.TestUIDFlags(uid);
    syntaxPending = true;
}

void TDicomParser::LeaveMetaGroup() {
    if (!syntaxPending) return;
    syntaxPending = false;
    DCM_FILECONTEXT& s = scratch.GetFileContext();
    // The data set after the meta group follows the transfer syntax: byte order and VR mode.
    if (s.Is_BEF_Activated()) {
        context.Set_BEF_Activated();
        context.Set_BEF_Coded(true);
    } else {
        context.Set_BEF_Unactivated();
    }
    const short mode = s.Get_VR_Type_008_Detected();
    if (mode == 1 || mode == 2) {
        context.Set_VR_Type_Detection(mode);
        s.Set_VR_Type_Detection(mode);
    }
}

// ---------------------------------------------------------------------------------------------------
// Tags

bool TDicomTag::ReadGrpAndElt(TDicomParser& parser) {
    uint16_t g = 0;
    uint16_t e = 0;
    bytesRead = 0;
    if (!parser.Read(&g, 2) || !parser.Read(&e, 2)) {
        kind = -1;
        return false;
    }
    group = static_cast<int16_t>(parser.Order16(g));
    element = static_cast<int16_t>(parser.Order16(e));
    bytesRead = 4;
    kind = 0;
    if (static_cast<uint16_t>(group) == 0xFFFE) {
        const uint16_t el = static_cast<uint16_t>(element);
        if (el == 0xE000)
            kind = 1;
        else if (el == 0xE00D)
            kind = 2;
        else if (el == 0xE0DD)
            kind = 3;
    }
    if (kind == 0) return false;
    uint32_t l = 0;
    if (!parser.Read(&l, 4)) {
        kind = -1;
        return false;
    }
    length = static_cast<int32_t>(parser.Order32(l));
    bytesRead += 4;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Elements

namespace {

bool IsVrText(const char* vr, const char* name) {
    return vr[0] == name[0] && vr[1] == name[1];
}

// In implicit VR data a sequence shows by its undefined length or by an item tag opening its value.
bool OpensWithItem(TDicomParser& parser, uint32_t length) {
    if (length == 0xFFFFFFFFu) return true;
    uint16_t tag[2];
    if (length < 8 || parser.Left() < 8 || !parser.Peek(tag, 4)) return false;
    return parser.Order16(tag[0]) == 0xFFFE && parser.Order16(tag[1]) == 0xE000;
}

// The items of a sequence written without a VR, its 4-byte length just read.
std::unique_ptr<TDicomElt> ReadSequenceWithoutVr(TDicomParser& parser, uint32_t length) {
    auto sequence = std::make_unique<DCM_SEQUENCE>();
    if (!sequence->ReadItems(parser, length)) return nullptr;
    sequence->bytesRead += 4 - 6;  // the 4-byte length, no reserved bytes
    return sequence;
}

// The 2 reserved bytes and the 32-bit length of a long-form element are next, the length undefined.
bool UndefinedLengthFollows(TDicomParser& parser) {
    uint8_t next[6];
    if (!parser.Peek(next, 6)) return false;
    uint32_t length;
    std::memcpy(&length, next + 2, 4);
    return parser.Order32(length) == 0xFFFFFFFFu;
}

// A UN value of undefined length is a sequence whose items are encoded in implicit VR little
// endian, whatever the data set's syntax: DCMTK and pydicom read it so.
std::unique_ptr<TDicomElt> ReadUnknownSequence(TDicomParser& parser) {
    uint32_t length = 0;
    if (!parser.Skip(2) || !parser.Read(&length, 4)) return nullptr;
    length = parser.Order32(length);
    DCM_FILECONTEXT& context = parser.context;
    const short detection = context.Get_VR_Type_Detected();
    const bool swapped = context.Is_BEF_Activated();
    context.Set_VR_Type_Detection(1);
    context.Set_BEF_Unactivated();
    auto sequence = std::make_unique<DCM_SEQUENCE>();
    const bool read = sequence->ReadItems(parser, length);
    context.Set_VR_Type_Detection(detection);
    if (swapped) context.Set_BEF_Activated();
    if (!read) return nullptr;
    return sequence;
}

}  // namespace

std::unique_ptr<TDicomElt> TDicomElt::ReadDataErrorRTCoding(TDicomParser& parser, int, int) {
    parser.Back(2);
    uint32_t length = 0;
    if (!parser.Read(&length, 4)) return nullptr;
    return ReadSequenceWithoutVr(parser, parser.Order32(length));
}

std::unique_ptr<TDicomElt> TDicomElt::ReadData(TDicomParser& parser) {
    short form = 1;
    int vrBytes = 0;
    const short detection = parser.context.Get_VR_Type_Detected();
    if (detection < 0) {
        if (!parser.Read(parser.vr, 2)) return nullptr;
        parser.vr[2] = '\0';
        form = parser.scratch.ReadVr(parser.vr);
        if (form == 1)
            parser.Back(2);
        else
            vrBytes = 2;
    } else if (detection >= 2) {
        if (!parser.Read(parser.vr, 2)) return nullptr;
        parser.vr[2] = '\0';
        vrBytes = 2;
        form = parser.scratch.ReadVr(parser.vr);
    }
    std::unique_ptr<TDicomElt> result;
    if (form == 4 && IsVrText(parser.vr, "SQ") && vrBytes == 2) {
        auto sequence = std::make_unique<DCM_SEQUENCE>();
        if (!sequence->ReadSequence(parser)) return nullptr;
        result = std::move(sequence);
    } else if (form == 4 && IsVrText(parser.vr, "UN") && vrBytes == 2 && UndefinedLengthFollows(parser)) {
        result = ReadUnknownSequence(parser);
        if (!result) return nullptr;
    } else if (form == 1) {
        uint32_t length = 0;
        if (!parser.Read(&length, 4)) return nullptr;
        length = parser.Order32(length);
        if (OpensWithItem(parser, length)) {
            result = ReadSequenceWithoutVr(parser, length);
            if (!result) return nullptr;
        } else {
            auto value = std::make_unique<TDicomVrElt>();
            value->vrType = 1;
            value->length = static_cast<int32_t>(length);
            value->bytesRead = 4;
            if (!value->ReadValue(parser)) return nullptr;
            result = std::move(value);
        }
    } else if (form == 2 || form == 4) {
        auto value = std::make_unique<TDicomVrElt>(parser, form);
        if (!value->ok) return nullptr;
        result = std::move(value);
    } else {
        return nullptr;
    }
    result->bytesRead += vrBytes;
    return result;
}

TDicomVrElt::TDicomVrElt(TDicomParser& parser, short form) {
    if (form == 1)
        ok = ReadDataVR1(parser);
    else if (form == 2)
        ok = ReadDataVR2(parser);
    else if (form == 4)
        ok = ReadDataVR4(parser);
}

bool TDicomVrElt::ReadValue(TDicomParser& parser) {
    ok = false;
    const uint32_t n = static_cast<uint32_t>(length);
    // An undefined length (FFFFFFFF) cannot size a value; every length must fit the bytes left.
    if (n == 0xFFFFFFFFu || n > parser.Left()) return false;
    // The element and its cell in its column.
    using Parser = TDicomParser;
    if (!parser.Holds(Parser::Held::kElement,
                      Parser::Block(sizeof(TDicomVrElt)) + Parser::Block(sizeof(TCell<TDicomElt*>))))
        return false;
    if (parser.LeavesInFile(n)) {
        static_cast<void>(parser.Skip(n));  // n bytes are left, checked above
    } else {
        // The value as the model holds it, weighed before a byte of it is read.
        if (!parser.HoldsValue(n)) return false;
        data.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
        if (!data || !parser.Read(data.get(), n)) {
            data.reset();
            return false;
        }
        data[n] = '\0';
    }
    bytesRead += n;
    ok = true;
    return true;
}

bool TDicomVrElt::ReadDataVR1(TDicomParser& parser) {
    vrType = 1;
    uint32_t l = 0;
    if (!parser.Read(&l, 4)) return false;
    bytesRead = 4;
    length = static_cast<int32_t>(parser.Order32(l));
    return ReadValue(parser);
}

bool TDicomVrElt::ReadDataVR2(TDicomParser& parser) {
    vrType = 2;
    uint16_t l = 0;
    if (!parser.Read(&l, 2)) return false;
    bytesRead = 2;
    length = static_cast<int32_t>(parser.Order16(l));
    return ReadValue(parser);
}

bool TDicomVrElt::ReadDataVR4(TDicomParser& parser) {
    vrType = 4;
    if (!parser.Skip(2)) return false;
    bytesRead = 2;
    uint32_t l = 0;
    if (!parser.Read(&l, 4)) return false;
    bytesRead += 4;
    length = static_cast<int32_t>(parser.Order32(l));
    return ReadValue(parser);
}
