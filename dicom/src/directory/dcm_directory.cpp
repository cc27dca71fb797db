// The browser tree: finds, sorts, typing of series pieces, unlinking and the filter object.
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_image_list.h>
#include <Standard/std_sort.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Null entries are skipped, so match can dereference its argument freely. The first hit in list
// order wins; the pointer returned is still owned by the list and dangles once that entry is
// destroyed.
template <typename Node, typename Match>
Node* FindFirst(const std::vector<std::unique_ptr<Node>>& list, Match match) {
    for (const auto& node : list)
        if (node && match(*node)) return node.get();
    return nullptr;
}

// -1, 0 or 1 as the texts order with their ASCII letters taken in upper case (UIDs of one
// series written in either case sort together).
int CompareTextIgnoringCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char above 127 may hold.
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With a common prefix the shorter text comes first, so "1.2" sorts before "1.2.3".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// UID decides first; type matters only between pieces that share a UID. Those end up as ordinary,
// then dynamic by rising temporal position, then diffusion by rising b-value.
int CompareSeries(const DCM_Series* a, const DCM_Series* b) {
    if (!a || !b) return 0;
    int result = CompareTextIgnoringCase(a->SeriesInstanceUID, b->SeriesInstanceUID);
    if (result != 0) return result;
    if (a->SeriesType == kDcmDiffusionSeries) {
        if (b->SeriesType != kDcmDiffusionSeries) return 1;
        result = a->DWI_b_value > b->DWI_b_value ? 1 : a->DWI_b_value < b->DWI_b_value ? -1 : 0;
    } else if (b->SeriesType == kDcmDiffusionSeries) {
        return -1;
    }
    // A tie between two diffusion series also passes this point and ends as 0 on the last line, as
    // neither is dynamic.
    if (result != 0) return result;
    if (a->SeriesType == kDcmDynamicSeries) {
        if (b->SeriesType != kDcmDynamicSeries) return 1;
        return a->TemporalPositionIdentifier > b->TemporalPositionIdentifier   ? 1
               : a->TemporalPositionIdentifier < b->TemporalPositionIdentifier ? -1
                                                                               : 0;
    }
    return b->SeriesType == kDcmDynamicSeries ? -1 : 0;
}

// The number at the start of text[from, from + length) (0 when it begins with no digit).
int LeadingNumber(const std::string& text, size_t from, size_t length) {
    int value = 0;
    for (size_t i = from; i < text.size() && i < from + length; ++i) {
        // Stopping at the first non-digit keeps a separator out of the number: "7/" gives 7. A
        // start beyond the end of the text gives 0.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Year, month and day of a DD/MM/YYYY date as one comparable number.
long DateKey(const std::string& date) {
    // "07/03/2021" becomes 2021 * 10000 + 3 * 100 + 7 = 20210307, so a later date has the larger
    // key. An empty date gives 0.
    return LeadingNumber(date, 6, 4) * 10000L + LeadingNumber(date, 3, 2) * 100L + LeadingNumber(date, 0, 2);
}

// The difference on the axis where the two records lie furthest apart (x before y before z).
double PositionDifference(const DCM_File* a, const DCM_File* b) {
    const double dx = static_cast<double>(a->XPosition) - b->XPosition;
    const double dy = static_cast<double>(a->YPosition) - b->YPosition;
    const double dz = static_cast<double>(a->ZPosition) - b->ZPosition;
    // The strict comparisons settle ties in favour of the earlier axis. For (0, 0, 5) against (1,
    // 0, 2) the differences are -1, 0 and 3, so the result is 3, taken from z.
    if (std::fabs(dz) > std::fabs(dx) && std::fabs(dz) > std::fabs(dy)) return dz;
    if (std::fabs(dy) > std::fabs(dx)) return dy;
    return dx;
}

// Returns false only for an empty list; a single file counts as sorted.
bool SortFiles(std::vector<std::unique_ptr<DCM_File>>& files, bool ascending) {
    if (files.empty()) return false;
    Std_StableSort(files,
                   [ascending](const std::unique_ptr<DCM_File>& a, const std::unique_ptr<DCM_File>& b) {
                       if (!a || !b) return 0;
                       const double d = PositionDifference(a.get(), b.get());
                       if (d == 0) return 0;
                       // A positive result places a after b. With a at z = 5 and b at z = 2, d is
                       // 3: ascending gives 1 and puts b first, descending gives -1 and puts a
                       // first.
                       return (d > 0) == ascending ? 1 : -1;
                   });
    return true;
}

}  // namespace

// --- directory ---

DCM_Directory::DCM_Directory() = default;

DCM_Directory::~DCM_Directory() {
    ClearAll();
}

// An empty ID is refused before the search, so it cannot match a patient whose own ID is empty.
// The name search follows the same rule.
DCM_Patient* DCM_Directory::FindPatientByID(const std::string& id) const {
    if (id.empty()) return nullptr;
    return FindFirst(Patients, [&](const DCM_Patient& p) { return p.PatientID == id; });
}

DCM_Patient* DCM_Directory::FindPatientByName(const std::string& name) const {
    if (name.empty()) return nullptr;
    return FindFirst(Patients, [&](const DCM_Patient& p) { return p.PatientName == name; });
}

// Walks the tree depth first, parent before children, and stops at the first match. The caller
// must use kind to cast the result back: 1 directory, 2 patient, 3 study, 4 series, 5 file, and 0
// together with a null result.
void* DCM_Directory::FindElementByTag(int tag, int& kind) {
    kind = 0;
    if (Tag == tag) {
        kind = 1;
        return this;
    }
    for (const auto& patient : Patients) {
        if (!patient) continue;
        if (patient->Tag == tag) return kind = 2, patient.get();
        for (const auto& study : patient->Studies) {
            if (!study) continue;
            if (study->Tag == tag) return kind = 3, study.get();
            for (const auto& series : study->SeriesList) {
                if (!series) continue;
                if (series->Tag == tag) return kind = 4, series.get();
                for (const auto& file : series->Files)
                    if (file && file->Tag == tag) return kind = 5, file.get();
            }
        }
    }
    return nullptr;
}

// Paths are compared as exact text, so the same file spelled with another case or separator counts
// as a different one.
bool DCM_Directory::FileAlreadyExists(const std::string& path) const {
    for (const auto& patient : Patients) {
        if (!patient) continue;
        for (const auto& study : patient->Studies) {
            if (!study) continue;
            for (const auto& series : study->SeriesList)
                if (series && series->FindDicomFileByFileName(path)) return true;
        }
    }
    return false;
}

// Patients own their studies, and these their series and files, so pointers handed out earlier by
// the find methods become invalid here.
bool DCM_Directory::ClearAll() {
    Patients.clear();
    return true;
}

// Imposes one method on the whole tree: each series that has files stores it through Sort,
// replacing its own. On an empty tree the method is not recorded.
bool DCM_Directory::SortSeries(int method) {
    if (Patients.empty()) return false;
    SortMethod = method;
    return SortTree(&method);
}

// The null method makes SortTree re-sort the files of each series by that series' own SortMethod,
// leaving series order and types as they are.
bool DCM_Directory::SortSeries() {
    if (Patients.empty()) return false;
    return SortTree(nullptr);
}

// A missing or empty node at any level turns the result false, but the walk goes on and sorts
// everything else.
bool DCM_Directory::SortTree(const int* method) {
    bool result = true;
    for (const auto& patient : Patients) {
        if (!patient || patient->Studies.empty()) {
            result = false;
            continue;
        }
        for (const auto& study : patient->Studies) {
            if (!study || study->SeriesList.empty()) {
                result = false;
                continue;
            }
            if (method) {
                // The order of these two passes matters: dates are sorted last and so rank first,
                // while series of equal date keep the UID and type order from the first pass. This
                // relies on the sort being stable. Their false for a study with one series is not
                // counted as a failure.
                study->SortSeries();
                study->SortDates();
                study->AdjustSeriesTypes();
            }
            for (const auto& series : study->SeriesList) {
                if (!series) {
                    result = false;
                    continue;
                }
                // Sort stands before the && so that an earlier false cannot short-circuit it and
                // leave this series unsorted.
                result = series->Sort(method ? *method : series->SortMethod) && result;
            }
        }
    }
    return result;
}

// --- patient ---

DCM_Study* DCM_Patient::FindStudyByID(const std::string& uid) const {
    return FindFirst(Studies, [&](const DCM_Study& s) { return s.StudyInstanceUID == uid; });
}

// --- study ---

DCM_Study::~DCM_Study() {
    SeriesList.clear();
    ParentPatient = nullptr;
}

DCM_Series* DCM_Study::FindSeriesByID(const std::string& uid) const {
    return FindFirst(SeriesList, [&](const DCM_Series& s) { return s.SeriesInstanceUID == uid; });
}

DCM_Series* DCM_Study::FindSeriesByPathAndID(const std::string& uid, const std::string& folder) const {
    return FindFirst(SeriesList, [&](const DCM_Series& s) {
        return s.FolderPath == folder && s.SeriesInstanceUID == uid;
    });
}

DCM_Series* DCM_Study::FindDiffusionMRSeries(const std::string& uid, const std::string& folder,
                                             double bValue) const {
    DCM_Series* ordinary = nullptr;
    for (const auto& s : SeriesList) {
        if (!s || s->FolderPath != folder || s->SeriesInstanceUID != uid) continue;
        if (s->SeriesType == kDcmDiffusionSeries && std::fabs(s->DWI_b_value - bValue) < 0.001)
            return s.get();
        if (s->SeriesType == kDcmOrdinarySeries) ordinary = s.get();
    }
    return ordinary;
}

// All four conditions must hold; unlike the diffusion search there is no fallback to an ordinary
// series.
DCM_Series* DCM_Study::FindT1DynSeries(const std::string& uid, const std::string& folder,
                                       int temporalPosition) const {
    return FindFirst(SeriesList, [&](const DCM_Series& s) {
        return s.SeriesType == kDcmDynamicSeries && s.FolderPath == folder && s.SeriesInstanceUID == uid &&
               s.TemporalPositionIdentifier == temporalPosition;
    });
}

// A special type is kept only while another series in the study has the same UID. With UIDs A, A
// and B, both A pieces keep their types and B becomes ordinary. Nothing is ever promoted to a
// special type here.
bool DCM_Study::AdjustSeriesTypes() {
    for (const auto& s : SeriesList) {
        if (!s) continue;
        const bool shared = std::any_of(SeriesList.begin(), SeriesList.end(), [&](const auto& other) {
            // Comparing the pointers keeps a series from counting itself as its own partner.
            return other && other != s && other->SeriesInstanceUID == s->SeriesInstanceUID;
        });
        if (!shared) s->SeriesType = kDcmOrdinarySeries;
    }
    return true;
}

bool DCM_Study::SortSeries() {
    if (SeriesList.size() < 2) return false;
    Std_StableSort(SeriesList,
                   [](const std::unique_ptr<DCM_Series>& a, const std::unique_ptr<DCM_Series>& b) {
                       return CompareSeries(a.get(), b.get());
                   });
    return true;
}

bool DCM_Study::SortDates() {
    if (SeriesList.size() < 2) return false;
    Std_StableSort(SeriesList,
                   [](const std::unique_ptr<DCM_Series>& a, const std::unique_ptr<DCM_Series>& b) {
                       if (!a || !b) return 0;
                       const long ka = DateKey(a->SeriesDate);
                       const long kb = DateKey(b->SeriesDate);
                       // The signs are reversed to put the newest date first; series with no
                       // readable date have key 0 and go last.
                       return ka > kb ? -1 : ka < kb ? 1 : 0;
                   });
    return true;
}

// --- series ---

DCM_Series::~DCM_Series() {
    // The files are destroyed while ParentStudy is still set; the link is dropped only afterwards.
    Files.clear();
    ParentStudy = nullptr;
}

DCM_File* DCM_Series::FindDicomFileByID(const std::string& uid) const {
    return FindFirst(Files, [&](const DCM_File& f) { return f.SOPInstanceUID == uid; });
}

DCM_File* DCM_Series::FindDicomFileByFileName(const std::string& path) const {
    return FindFirst(Files, [&](const DCM_File& f) { return f.FileName == path; });
}

// Null means the series has no files at all; if every entry is filtered out, the result is an
// empty list instead.
std::unique_ptr<std::vector<std::string>> DCM_Series::GetImageFilePaths() const {
    if (Files.empty()) return nullptr;
    auto paths = std::make_unique<std::vector<std::string>>();
    paths->reserve(Files.size());
    for (const auto& f : Files)
        if (f && Dcm_IsNotDICOMDIR(f->FileName)) paths->push_back(f->FileName);
    return paths;
}

bool DCM_Series::SortAscendingPosition() {
    return SortFiles(Files, true);
}

bool DCM_Series::SortDescendingPosition() {
    return SortFiles(Files, false);
}

// Zero sorts descending and any other value ascending. The method is remembered for later sorts
// that name none, but not when the series is empty.
bool DCM_Series::Sort(int method) {
    if (Files.empty()) return false;
    SortMethod = method;
    return method == 0 ? SortDescendingPosition() : SortAscendingPosition();
}

// Unlinks the file and hands its ownership to the caller; it is destroyed only if the caller lets
// the result go. A file not in this series gives null and changes nothing.
std::unique_ptr<DCM_File> DCM_Series::DeleteDicomFile(DCM_File* file) {
    auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == file; });
    // The null test is needed as well, since a null argument would match an empty slot in Files.
    if (file == nullptr || it == Files.end()) return nullptr;
    // Ownership must be moved out before the erase, which would otherwise destroy the file.
    std::unique_ptr<DCM_File> taken = std::move(*it);
    Files.erase(it);
    return taken;
}

// --- filter ---

DCM_Filters::DCM_Filters(const std::vector<std::string>* modalities, TDateTime fromDate, TDateTime toDate,
                         int searchType, std::string searchText)
    : FromDate(fromDate), ToDate(toDate), SearchType(searchType), SearchText(std::move(searchText)) {
    // The list is copied, so the caller's vector need not outlive the filter. A null pointer
    // leaves ModalityList as it was default-initialised.
    if (modalities) ModalityList = *modalities;
}
