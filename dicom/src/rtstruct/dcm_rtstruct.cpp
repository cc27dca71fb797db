// The reading side of the RT Structure Set: the parse of the file, the structure set information,
// the referenced images and the contours drawn onto them.
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

void ShowInformation(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}
void ShowError(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
}
// What the reader says of a file names it: the user may have opened several, or a folder of them.
std::string OfFile(const std::string& file, const std::string& text) {
    return file.empty() ? text : "\"" + file + "\": " + text;
}
void ShowInformation(const std::string& file, const std::string& text) {
    ShowInformation(OfFile(file, text));
}
void ShowError(const std::string& file, const std::string& text) {
    ShowError(OfFile(file, text));
}

std::string Text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

void DropTrailingBlank(std::string& text) {
    if (!text.empty() && text.back() == ' ') text.pop_back();
}

// Trailing spaces of a text value are padding, not part of it (names written and read back match).
std::string WithoutPadding(const char* value) {
    std::string text = Text(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

constexpr int16_t kRt = 0x3006;

// The file's Specific Character Set as stored (empty when it declares none).
std::string CharacterSetOf(DCM_SEQUENCE& root) {
    return Text(root.GetData(0x0008, 0x0005, false));
}

constexpr long kNoNumber = std::numeric_limits<long>::min();

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A decimal integer of the whole text (leading blanks and a sign allowed; trailing blanks too, the
// padding of IS values), else the default.
long IntegerOr(const std::string& text, long fallback) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return fallback;
    if (text[i] == '+') ++i;
    long value = 0;
    const char* end = text.data() + text.find_last_not_of(' ') + 1;
    const auto [p, ec] = std::from_chars(text.data() + i, end, value);
    if (ec != std::errc() || p != end) return fallback;
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Value texts

void Dcm_ParseRoiColour(const char* text, unsigned char rgb[3]) {
    const std::string t = Text(text);
    std::string parts[3];
    size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        if (start > t.size()) break;
        size_t stop = k < 2 ? t.find('\\', start) : t.find(' ', start);
        if (stop == std::string::npos) stop = t.size();
        parts[k] = t.substr(start, stop - start);
        start = stop + 1;
    }
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(IntegerOr(parts[k], 255) & 0xFF);
}

bool Dcm_ParseContourData(const char* text, long points, std::vector<float>& xyz, std::string& error) {
    xyz.clear();
    std::string_view t = text != nullptr ? std::string_view(text) : std::string_view();
    if (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // More points than characters cannot be complete.
    const size_t wanted = points > 0 ? std::min(static_cast<size_t>(points), t.size()) * 3 : 0;
    size_t start = 0;
    std::vector<float> numbers;
    // As many as the text holds, made once: a long contour is not copied as it grows.
    if (!t.empty())
        numbers.reserve(std::min(wanted, static_cast<size_t>(std::count(t.begin(), t.end(), '\\')) + 1));
    while (start <= t.size() && !t.empty()) {
        size_t stop = t.find('\\', start);
        if (stop == std::string_view::npos) stop = t.size();
        if (numbers.size() == wanted) {
            // Characters after the last point taken.
            error = "'" + std::string(t.substr(start == 0 ? 0 : start - 1)) +
                    "' is not a valid floating point value";
            return false;
        }
        std::string_view token = t.substr(start, stop - start);
        while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
        while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
        if (!token.empty() && token.front() == '+') token.remove_prefix(1);
        float value = 0.0f;
        const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (token.empty() || ec != std::errc() || p != token.data() + token.size()) {
            error =
                "'" + std::string(t.substr(start, stop - start)) + "' is not a valid floating point value";
            return false;
        }
        numbers.push_back(value);
        start = stop + 1;
    }
    numbers.resize(numbers.size() / 3 * 3);
    xyz = std::move(numbers);
    return true;
}

// A text value of the file in UTF-8, as the model keeps texts: its bytes decoded per the file's
// character set (bytes that do not decode are read as Latin-1).
std::string DCM_RTSTRUCT::Utf8(const char* value, const std::string& characterSet, const char* vr) {
    if (!decoders) decoders = std::make_unique<quordcmtk::DataSetDecoders>();
    std::string utf8;
    // Bytes that do not decode are read as Latin-1: the text is UTF-8 either way.
    static_cast<void>(quordcmtk::DecodeText(*decoders, characterSet, Text(value), vr, utf8));
    return utf8;
}

// ---------------------------------------------------------------------------------------------------
// Construction and parse

DCM_RTSTRUCT::DCM_RTSTRUCT(const char* path_, DCM_HEADER* header_) : header(header_) {
    path = Text(path_);
    if (path_ != nullptr) ReadFile();
}

void DCM_RTSTRUCT::ReadFile() {
    const auto refuse = [this](const std::string& why) {
        ShowError("Echec : lecture du fichier RT " + path + " (" + why + ")");
    };
    // The file is read where it lies, a block at a time, never loaded whole: a value the model does
    // not read is passed over unread (a hole of a sparse file costs nothing), one it reads goes
    // straight into its element.
    std::unique_ptr<FILE, int (*)(FILE*)> file(Std_OpenRegularFile(path), std::fclose);
    if (file == nullptr) {
        const int error = errno;
        const std::string why = Std_NotRegularFileReason(path);
        return refuse(why.empty() ? "it cannot be opened: " + std::generic_category().message(error) : why);
    }
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0)
        return refuse("it cannot be read: " + std::generic_category().message(errno));
    if (info.st_size == 0) return refuse("it is empty");
    if (!KnownFormat(file.get())) return;
    // The parse below reads no deflated data: a deflated set is read inflated, within the bounds of
    // every load, and its inflated bytes weigh beside the tree built of them.
    if (quordcmtk::NamesDeflatedSyntax(path)) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!quordcmtk::InflatedFileBytes(path, bytes, &why)) return refuse(why);
        Parse(bytes.data(), bytes.size(), true);
        return;
    }
    TDicomParser parser(::fileno(file.get()), static_cast<size_t>(info.st_size));
    ReadTree(parser);
}

DCM_RTSTRUCT::DCM_RTSTRUCT(const char* path_, const uint8_t* bytes, size_t size, DCM_HEADER* header_)
    : header(header_) {
    path = Text(path_);
    Parse(bytes, size);
}

DCM_RTSTRUCT::~DCM_RTSTRUCT() {
    rootSequence.reset();
    if (onDelete)
        for (DCM_STRUCT* image : imageList) delete image;
}

bool DCM_RTSTRUCT::KnownFormat(FILE* file) {
    ownImage = std::make_unique<DCM_STRUCT>();
    fileContext.ResetContext();
    const bool dicom = ownImage->IsDicomFile(file);
    const bool known = dicom || ownImage->IsACRNemaFile(file);
    if (dicom) fileContext.Set_Preamble_Found();
    return known;
}

void DCM_RTSTRUCT::Parse(const uint8_t* bytes, size_t size, bool inflated) {
    // The format tests of the image work on a stream.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(bytes), size, "rb") : nullptr;
    if (file == nullptr) return;
    const bool known = KnownFormat(file);
    std::fclose(file);
    if (!known) return;
    TDicomParser parser(bytes, size);
    if (inflated) parser.HoldsSource();
    ReadTree(parser);
}

void DCM_RTSTRUCT::ReadTree(TDicomParser& parser) {
    rootSequence = ReadRTSequences(parser, headSize);
    if (!rootSequence) {
        const std::string& why = parser.Refusal();
        if (why.empty()) {
            const std::string& failure = parser.ReadFailure();
            ShowError("Echec : lecture du fichier RT " + path +
                      (failure.empty() ? std::string() : " (" + failure + ")"));
            return;
        }
        // A tree past what reading a file may cost is refused as every road refuses such a file:
        // the reason in one line, its figures in the details.
        Std_MessageLinesDialog({Std_RefusalMessage("\"" + path + "\" is not opened: ", why)}, mtError,
                               "Error");
        return;
    }
    ReadRTInformation();
}

std::unique_ptr<DCM_SEQUENCE> DCM_RTSTRUCT::ReadRTSequences(TDicomParser& parser, long& counted) {
    auto root = std::make_unique<DCM_SEQUENCE>();
    parser.context.Set_BEF_Unactivated();
    parser.context.Set_BEF_Undetected();
    parser.Seek(fileContext.Preamble_Is_Found() ? 132 : 0);
    counted = 0;
    int16_t previousGroup = -1;
    int16_t previousElement = -1;
    // Where the meta header's group length ends, when (0002,0000) comes first (0 otherwise).
    size_t metaEnd = 0;
    for (bool first = true;; first = false) {
        uint16_t g = 0;
        uint16_t e = 0;
        counted += 4;
        const size_t start = parser.Position();
        // The end of the file ends the reading like a repeated tag.
        if (parser.Left() < 4) break;
        // Four bytes are left: both reads succeed unless the file was cut short since it was opened.
        if (!parser.Read(&g, 2) || !parser.Read(&e, 2)) return nullptr;
        // An element of another group that begins within the meta header's group length: DCMTK
        // reads it into the meta header, in the meta header's encoding, and so is it read here; it
        // is no part of the data set and nothing asks the meta header for it, so it is not kept (a
        // file may hold millions of them).
        const bool stray = g != 0x0002 && start < metaEnd;
        // The meta group is little-endian; the data set after it follows its transfer syntax.
        if (g != 0x0002 && !stray) parser.LeaveMetaGroup();
        TDicomTag tag;
        tag.group = static_cast<int16_t>(parser.Order16(g));
        tag.element = static_cast<int16_t>(parser.Order16(e));
        tag.kind = 0;
        if ((tag.group == previousGroup && tag.element == previousElement) ||
            static_cast<uint16_t>(tag.group) == 0x7FE0)
            break;
        parser.current = tag;
        parser.topLevel = tag;
        previousGroup = tag.group;
        previousElement = tag.element;
        if (stray) {
            const TDicomParser::Kept kept = parser.Holding();
            {
                TDicomListeElt column(tag);
                if (!column.ReadDicomElt(parser)) return nullptr;
                counted += column.bytesRead;
            }
            parser.LetGo(kept);
            continue;
        }
        if (!parser.Holds(TDicomParser::Held::kColumn,
                          TDicomParser::Block(sizeof(TDicomListeElt)) +
                              TDicomParser::Block(sizeof(TCell<TDicomListeElt*>))))
            return nullptr;
        auto* column = new TDicomListeElt(tag);
        root->Add(column);
        if (!column->ReadDicomElt(parser)) return nullptr;
        counted += column->bytesRead;
        // DCMTK takes the group length only from the meta header's first element: its first value,
        // counted from the element's end.
        const TDicomElt* value = column->GetLast();
        const auto* length = dynamic_cast<const TDicomVrElt*>(value);
        if (first && g == 0x0002 && e == 0x0000 && length != nullptr && length->length >= 4) {
            const auto* b = reinterpret_cast<const uint8_t*>(length->GetData());
            metaEnd = parser.Position() + (b[0] | b[1] << 8 | b[2] << 16 | static_cast<size_t>(b[3]) << 24);
        }
    }
    return root;
}

void DCM_RTSTRUCT::ReadRTInformation() {
    if (!rootSequence) return;
    DCM_SEQUENCE& root = *rootSequence;
    DCM_RT_HEADER* rt = header != nullptr ? &header->rt : nullptr;
    if (rt != nullptr) rt->bitField = 0;
    auto setBit = [rt](uint32_t bit) {
        if (rt != nullptr) Dcm_FieldInit(&rt->bitField, bit);
    };
    const std::string characterSet = CharacterSetOf(root);
    auto keep = [this, &root, &characterSet](int16_t element, const char* vr, std::string& field) {
        const char* v = root.GetData(kRt, element, false);
        if (v != nullptr && v[0] != '\0') field = WithoutPadding(Utf8(v, characterSet, vr).c_str());
    };
    keep(0x0002, "SH", structureSetLabel);
    keep(0x0004, "LO", structureSetName);
    keep(0x0006, "ST", structureSetDescription);

    // The referenced images are optional in part: what is missing there ends that part only, the
    // ROIs are counted in any case.
    const auto readReferences = [&]() {
        currentSequence = root.GetSousSequence(kRt, 0x0010, false);
        if (currentSequence == nullptr) return ShowInformation(path, "Echec : lecture séquence 3006 0010");
        DCM_SEQUENCE* frames = currentSequence;
        frameSeriesInstanceUid = Text(frames->GetData(0x0020, 0x000E, false));
        if (frameSeriesInstanceUid == "0") return ShowInformation(path, "Echec : lecture numéro de série");
        DropTrailingBlank(frameSeriesInstanceUid);
        if (rt != nullptr) {
            const size_t n =
                std::min(frameSeriesInstanceUid.size(), sizeof rt->referencedSeriesInstanceUid - 1);
            std::memset(rt->referencedSeriesInstanceUid, 0, sizeof rt->referencedSeriesInstanceUid);
            std::memcpy(rt->referencedSeriesInstanceUid, frameSeriesInstanceUid.data(), n);
        }
        DCM_SEQUENCE* series = frames->GetSousSequence(kRt, 0x0014, true);
        if (series == nullptr) return ShowInformation(path, "Echec : lecture séquence 3006 0014");
        seriesInstanceUid = Text(series->GetData(0x0020, 0x000E, false));
        if (seriesInstanceUid == "0")
            return ShowInformation(path, "Echec : lecture numéro de série des images");
        DropTrailingBlank(seriesInstanceUid);
        setBit(0x1);

        currentSequence = frames->GetSousSequence(kRt, 0x0016, true);
        if (currentSequence == nullptr) return ShowInformation(path, "Echec : lecture séquence 3006 0016");
        imageCount = currentSequence->GetItemCount();
        if (rt != nullptr) rt->nbOfContourImages = imageCount;
        setBit(0x1);
        const char* sopClass = currentSequence->GetData(0x0008, 0x1150, 1, false);
        if (sopClass == nullptr) return;
        const std::string uid = sopClass;
        const char* modality = uid == "1.2.840.10008.5.1.4.1.1.2"     ? "CT"
                               : uid == "1.2.840.10008.5.1.4.1.1.4"   ? "MR"
                               : uid == "1.2.840.10008.5.1.4.1.1.128" ? "PT"
                                                                      : nullptr;
        if (modality == nullptr) return ShowInformation(path, "Modalité non gérée !");
        modalityNumber = Dcm_GetModalityNumber(modality);
        if (rt != nullptr) std::memcpy(rt->referencedModality, modality, 3);
        setBit(0x4);
    };
    readReferences();

    currentSequence = root.GetSousSequence(kRt, 0x0020, false);
    if (currentSequence == nullptr) return ShowInformation(path, "Echec : lecture séquence 3006 0020");
    roiCount = currentSequence->GetItemCount();
    if (rt != nullptr) rt->nbOfRois = roiCount;
    setBit(0x2);
}

std::string DCM_RTSTRUCT::BuiltDirectoryPatient() const {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    const size_t last = p.find_last_of('\\');
    if (last == std::string::npos) return std::string();
    p = p.substr(0, last);
    const size_t second = p.find_last_of('\\');
    if (second == std::string::npos) return std::string();
    return p.substr(0, second + 1);
}

// ---------------------------------------------------------------------------------------------------
// Referenced images

bool DCM_RTSTRUCT::LoadImages() {
    const std::string folder = FolderOf(path);
    if (folder.empty() || !Std_IsDirectoryExist(folder)) return false;
    std::vector<std::string> files;
    Std_FindFilesInFolder(folder, "*", &files, false);
    const size_t n = files.size();
    auto series = [](const DCM_STRUCT& image) {
        const DCM_HEADER* h = image.GetHeaderAddress();
        return h != nullptr ? std::string(h->seriesInstanceUidCopy,
                                          strnlen(h->seriesInstanceUidCopy, sizeof h->seriesInstanceUidCopy))
                            : std::string();
    };
    // The structure set's own file is none of its images: it is not read again (a second tree of a
    // large set would stand beside the first).
    auto ownFile = [this](const std::string& file) {
        std::error_code ec;
        return std::filesystem::equivalent(file, path, ec);
    };
    auto endsWithDat = [](const std::string& p) {
        if (p.size() < 4) return false;
        std::string tail = p.substr(p.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return tail == ".dat";
    };
    if (outlineMode) {
        for (size_t i = 0; i < n; ++i) {
            const std::string& at = files[i];
            if (at.rfind("RT", 0) == 0 || at.size() < 3 || endsWithDat(at)) continue;
            const size_t pick = i % 3 == 0 ? i : i % 3 == 1 ? n - i : (n - i) / 2;
            if (pick >= n || ownFile(files[pick])) continue;
            auto image = std::make_unique<DCM_STRUCT>(files[pick].c_str(), false, true);
            if (!image->IsOk()) continue;
            if (series(*image) == seriesInstanceUid) {
                if (image->Data) image->Data->Init(0.0);
                imageList.push_back(image.release());
                imageIndex.clear();
                return true;
            }
        }
    }
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Images processing ...");
    bar.SetNbOfSteps(static_cast<int>(n));
    for (const std::string& file : files) {
        if (file.size() < 3 || file.rfind("RT", 0) == 0 || ownFile(file)) continue;
        {
            // The header decides: modality and series; only the referenced series is loaded whole.
            DCM_STRUCT probe(file.c_str(), true, true);
            if (!probe.IsOk() || !probe.IsDicom()) continue;
            const DCM_HEADER* h = probe.GetHeaderAddress();
            const std::string modality(h->modality, strnlen(h->modality, sizeof h->modality));
            if (modality == "0" || modality.size() < 2) {
                ShowInformation(file, "modalityString = " + modality);
                continue;
            }
            if (modality.rfind("RT", 0) == 0) continue;
            if (series(probe) != seriesInstanceUid) {
                bar.Step("");
                continue;
            }
        }
        auto image = std::make_unique<DCM_STRUCT>(file.c_str(), false, true);
        if (image->IsOk() && series(*image) == seriesInstanceUid) imageList.push_back(image.release());
        bar.Step("");
    }
    imageIndex.clear();
    for (DCM_STRUCT* image : imageList) {
        const DCM_HEADER* h = image->GetHeaderAddress();
        if (h == nullptr) continue;
        std::string key(h->sopInstanceUid, strnlen(h->sopInstanceUid, sizeof h->sopInstanceUid));
        key += '\n';
        key += series(*image);
        imageIndex.emplace(std::move(key), image);
    }
    return true;
}

DCM_STRUCT* DCM_RTSTRUCT::FindImage(const char* sopInstanceUid, const char* seriesUid) {
    if (outlineMode) return imageList.empty() ? nullptr : imageList.front();
    std::string key = Text(sopInstanceUid);
    key += '\n';
    key += Text(seriesUid);
    const auto found = imageIndex.find(key);
    return found != imageIndex.end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Contours

bool DCM_RTSTRUCT::ReadRTOutlines() {
    for (DCM_STRUCT* image : imageList)
        if (onDelete) delete image;
    imageList.clear();
    imageIndex.clear();
    if (!rootSequence) return false;
    if (!LoadImages()) return false;
    roiNames.clear();
    DCM_SEQUENCE& root = *rootSequence;
    currentSequence = root.GetSousSequence(kRt, 0x0020, false);
    if (currentSequence == nullptr) {
        ShowInformation(path, "Echec : lecture séquence 3006 0020");
        return false;
    }
    DCM_SEQUENCE* rois = currentSequence;
    roiCount = rois->GetItemCount();
    const std::string characterSet = CharacterSetOf(root);
    // Contours name their ROI by number; ROI items may come in any order.
    std::vector<std::pair<long, size_t>> numbers;
    for (int k = 0; k < roiCount; ++k) {
        const char* name = rois->GetData(kRt, 0x0026, k, false);
        if (name == nullptr) {
            ShowInformation(path, "Echec : lecture des noms de contours");
            return false;
        }
        roiNames.push_back(WithoutPadding(Utf8(name, characterSet, "LO").c_str()));
        const char* number = rois->GetData(kRt, 0x0022, k, false);
        const long value = number != nullptr ? IntegerOr(Text(number), kNoNumber) : kNoNumber;
        if (value != kNoNumber) numbers.emplace_back(value, static_cast<size_t>(k));
    }
    currentSequence = root.GetSousSequence(kRt, 0x0039, false);
    if (currentSequence == nullptr) {
        ShowInformation(path, "Echec : lecture de la sequence 3006 0039");
        return false;
    }
    DCM_SEQUENCE* roiContours = currentSequence;
    roiCount = roiContours->GetItemCount();
    for (int k = 0; k < roiCount; ++k) {
        const char* reference = roiContours->GetData(kRt, 0x0084, k, false);
        if (reference == nullptr) {
            ShowInformation(path, "Echec : lecture des couleurs(3006 0084)");
            return false;
        }
        const char* colourText = roiContours->GetData(kRt, 0x002A, k, false);
        if (colourText == nullptr) {
            ShowInformation(path, "Echec : lecture des couleurs (3006 002A)");
            return false;
        }
        unsigned char colour[3];
        Dcm_ParseRoiColour(colourText, colour);
        // An ROI without contours (its Contour Sequence is optional) draws nothing.
        DCM_SEQUENCE* contours = roiContours->GetSousSequence(kRt, 0x0040, k, false);
        if (contours == nullptr || contours->GetCount() == 0) continue;
        const long number = IntegerOr(Text(reference), kNoNumber);
        const auto match =
            std::find_if(numbers.begin(), numbers.end(),
                         [number](const std::pair<long, size_t>& n) { return n.first == number; });
        const int items = contours->GetItemCount();
        for (int c = 0; c < items; ++c) {
            // A contour without a Contour Image Sequence (a POINT such as an isocentre) lies on no
            // image: nothing to draw it on.
            const char* sop = contours->GetData(0x0008, 0x1155, c, true);
            if (sop == nullptr) continue;
            std::string sopUid = sop;
            DropTrailingBlank(sopUid);
            DCM_STRUCT* image = FindImage(sopUid.c_str(), seriesInstanceUid.c_str());
            if (image == nullptr) continue;
            if (match == numbers.end()) {
                ShowError(path, "an error has occured (no ROI numbered " + Text(reference) + ")");
                return false;
            }
            if (!DrawContour(*contours, c, image, roiNames[match->second], colour)) return false;
        }
    }
    currentSequence = nullptr;
    return true;
}

bool DCM_RTSTRUCT::DrawContour(DCM_SEQUENCE& contours, int c, DCM_STRUCT* image, const std::string& name,
                               const unsigned char colour[3]) {
    auto object = std::make_unique<OBJ_OBJECT>(image);
    object->SetVisible(true);
    object->SetLineWidth(2.0f);
    object->SetLineStyle(3);
    object->SetElementSize(1.0f);
    object->SetElementType(1);
    object->SetLineColor(colour[0], colour[1], colour[2], 179);
    object->SetElementColor(colour[0], colour[1], colour[2], 179);
    object->SetName(name);
    const char* type = contours.GetData(kRt, 0x0042, c, false);
    if (type == nullptr) {
        ShowInformation(path, "Echec : lecture du type de contour");
        return false;
    }
    // Contour Data are the vertices themselves: a curve through them would bulge past the
    // outline the planning system stored. Open contours stay open.
    const std::string geometry = WithoutPadding(type);
    object->SetLineType(geometry == "OPEN_PLANAR" || geometry == "OPEN_NONPLANAR" ? 2 : 0);
    const char* count = contours.GetData(kRt, 0x0046, c, false);
    if (count == nullptr) {
        ShowInformation(path, "Echec : lecture du nombre de points");
        return false;
    }
    // atol: leading digits, 0 for none.
    const long points = std::strtol(count, nullptr, 10);
    const char* data = contours.GetData(kRt, 0x0050, c, false);
    if (data == nullptr) {
        ShowInformation(path, "Echec : lecture des points");
        return false;
    }
    std::vector<float> xyz;
    std::string error;
    if (!Dcm_ParseContourData(data, points, xyz, error)) {
        ShowError(path, error);
        return false;
    }
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        const MTH_3D_DOUBLE point(xyz[i], xyz[i + 1], xyz[i + 2]);
        double out[2] = {0.0, 0.0};
        // An image that spans no plane has no pixel for a patient position: the contour would
        // collapse onto its first pixel.
        if (!image->ComputePixel2DCoordFrom3DCoord(point, out)) {
            ShowError("Echec : l'image " + std::string(image->GetName()) + " ne définit pas de plan");
            return false;
        }
        auto* element = new OBJ_ELEMENT(static_cast<float>(out[0]), static_cast<float>(out[1]));
        element->pt3D = point;
        element->is3D = true;
        object->Add(element);
    }
    if (image->Objects) image->Objects->Add(object.release());
    return true;
}

DCM_STRUCT* DCM_RTSTRUCT::LoadImageOutlines() {
    outlineMode = true;
    if (!ReadRTOutlines()) return nullptr;
    return imageList.empty() ? nullptr : imageList.front();
}
