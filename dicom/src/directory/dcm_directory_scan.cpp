// The folder scan: lists the image files of a folder, reads the header of each new one and files
// it under its patient, study and series.
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "dcm_directory_text.h"

namespace {

// YYYY.MM.DD of the header as DD/MM/YYYY; a piece the date lacks stays empty ("//" for none).
std::string TreeDate(const char* headerDate) {
    std::string pieces[3];
    for (short i = 0; i < 3; ++i) Std_StrToken(headerDate, static_cast<short>(i + 1), ".", pieces[i]);
    return pieces[2] + Std_DateSeparator + pieces[1] + Std_DateSeparator + pieces[0];
}

// The folder part of a path, with its trailing separator ("" when it has none).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The files and folders the scan could not read, and what the readers said of the files they
// read, in one message once the scan is over: a line each (the first of what was said; at most 20,
// the rest counted), each whole in the box's details and the log.
void ReportSkipped(const std::vector<std::string>& lines) {
    Std_ShowMessageLines(lines, mtInformation, "Information");
}

}  // namespace

bool DCM_Filters::IsStudyDateWithin(const std::string& date) const {
    // A study date that is not a real date cannot lie within a bound; without any bound, the
    // filters do not ask for a date and the study is kept.
    const bool bounded = FromDate > kNoLowerDate || ToDate < kNoUpperDate;
    int numbers[3] = {};  // day, month, year
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? date.find(Std_DateSeparator, start) : date.size();
        if (end == std::string::npos || !Dcm_WholeInteger(date.substr(start, end - start), numbers[i]))
            return !bounded;
        start = end + 1;
    }
    TDateTime studyDay = 0;
    if (!Std_EncodeDate(numbers[2], numbers[1], numbers[0], studyDay)) return !bounded;
    return studyDay >= FromDate && studyDay <= ToDate;
}

bool DCM_File::checkFilter(const DCM_HEADER& header, const DCM_Filters* filter) {
    if (filter == nullptr) return true;
    // Text test.
    const std::string& text = filter->getSearchTypeDescription();
    if (!text.empty()) {
        const char* field = filter->getSearchType() == 0   ? header.patientName
                            : filter->getSearchType() == 1 ? header.patientId
                                                           : nullptr;
        if (field != nullptr) {
            const std::string value(field,
                                    strnlen(field, filter->getSearchType() == 0 ? sizeof header.patientName
                                                                                : sizeof header.patientId));
            if (value.find(text) == std::string::npos) return false;
        }
    }
    // Modality test.
    const std::string modality(header.modality, strnlen(header.modality, sizeof header.modality));
    const std::vector<std::string>& list = *filter->getModality();
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::string& m) { return EqualIgnoringCase(m, modality); }))
        return false;
    // Date test.
    const std::string date(header.studyDate, strnlen(header.studyDate, sizeof header.studyDate));
    return filter->IsStudyDateWithin(TreeDate(date.c_str()));
}

bool DCM_File::GetDicomFileInformation(DCM_Filters* filter) {
    if (!Std_IsFileExist(FileName)) {
        Std_MessageDialog("Error, file: " + FileName + " not found!", mtError, "Error");
        return false;
    }
    return ReadDicomFileInformation(filter);
}

bool DCM_File::ReadDicomFileInformation(DCM_Filters* filter, std::string* refusal) {
    if (refusal) refusal->clear();
    DCM_STRUCT image(FileName.c_str(), true, true);
    if (!image.IsOk() || !image.IsDicom() || image.GetHeaderAddress() == nullptr) {
        if (refusal) *refusal = image.GetRefusalLine(FileName, true);
        return false;
    }
    const DCM_HEADER& h = *image.GetHeaderAddress();
    // A directory file (whatever its name) is no image: it has no modality.
    if (h.modality[0] == '\0' && Dcm_IsDicomDirectory(FileName)) return false;
    if (filter != nullptr && !checkFilter(h, filter)) return false;

    const auto text = [](const char* field, size_t capacity) {
        return std::string(field, strnlen(field, capacity));
    };
#define KESTRANO_TEXT(field) text(h.field, sizeof h.field)
    SOPInstanceUID = KESTRANO_TEXT(sopInstanceUid);
    const MTH_3D_DOUBLE position = image.GetImagePosition();
    XPosition = static_cast<float>(position.x);
    YPosition = static_cast<float>(position.y);
    ZPosition = static_cast<float>(position.z);
    Modality = KESTRANO_TEXT(modality);
    SeriesInstanceUID = KESTRANO_TEXT(seriesInstanceUid);
    SeriesDate = TreeDate(KESTRANO_TEXT(seriesDate).c_str());
    SeriesTime = KESTRANO_TEXT(seriesTime);
    SeriesDescription = KESTRANO_TEXT(seriesDescription);
    ProtocolName = KESTRANO_TEXT(protocolName);
    SeriesType = kDcmOrdinarySeries;
    DWI_b_value = 0.0;
    NumberOfTemporalPositions = 1;
    TemporalPositionIdentifier = 1;
    if (Modality == "MR") {
        const uint32_t mask = h.mr.bitField;
        if (Dcm_FieldTest(mask, 0x1000000)) {
            SeriesType = kDcmDiffusionSeries;
            DWI_b_value = h.mr.diffusionBValue;
        }
        if (Dcm_FieldTest(mask, 0x200000)) {
            NumberOfTemporalPositions = h.mr.numberOfTemporalPositions;
            if (Dcm_FieldTest(mask, 0x100000)) TemporalPositionIdentifier = h.mr.temporalPositionIdentifier;
            if (NumberOfTemporalPositions > 1) SeriesType = kDcmDynamicSeries;
        }
    }
    StudyInstanceUID = KESTRANO_TEXT(studyInstanceUid);
    StudyDate = TreeDate(KESTRANO_TEXT(studyDate).c_str());
    StudyTime = KESTRANO_TEXT(studyTime);
    StudyDescription = KESTRANO_TEXT(studyDescription);
    DicomSeriesNumber = h.seriesNumber;
    PatientName = KESTRANO_TEXT(patientName);
    PatientID = KESTRANO_TEXT(patientId);
    PatientBirthdate = TreeDate(KESTRANO_TEXT(patientBirthDate).c_str());
    PatientSex = KESTRANO_TEXT(patientSex);
#undef KESTRANO_TEXT
    return true;
}

bool DCM_Directory::SearchAndSortDicomFiles(std::vector<std::string>* known, bool& nothingNew, int& found,
                                            DCM_Filters* filter) {
    {
        // A folder that cannot be listed would read as one holding nothing new.
        std::error_code ec;
        const std::filesystem::directory_iterator probe(Path, ec);
        if (ec && (ec == std::errc::permission_denied || Std_IsDirectoryExist(Path, true))) {
            Std_MessageDialog("The directory " + Path + " cannot be read: " + ec.message(), mtError, "Error");
            return false;
        }
    }
    if (!Std_IsDirectoryExist(Path, true)) return false;
    // The exclusion file is read once for the listing and every file's load.
    const Std_ExclusionScope exclusions;
    std::vector<std::string> listing;
    std::vector<std::string> skipped;
    found = Std_FindFilesInFolder(Path, FileMask, &listing, true, &skipped);
    if (found < 0) found = 0;
    // Paths are names of files on a case-sensitive file system: a.dcm and A.dcm are two files.
    std::vector<std::string> empty;
    std::vector<std::string>& knownPaths = known ? *known : empty;
    std::sort(knownPaths.begin(), knownPaths.end());
    std::sort(listing.begin(), listing.end());
    std::vector<std::string> changed;
    std::set_difference(listing.begin(), listing.end(), knownPaths.begin(), knownPaths.end(),
                        std::back_inserter(changed));
    std::set_difference(knownPaths.begin(), knownPaths.end(), listing.begin(), listing.end(),
                        std::back_inserter(changed));
    nothingNew = changed.empty();
    if (nothingNew) {
        Std_MessageDialog("No new file to display", mtInformation, "Information");
        return true;
    }
    if (found < 1) {
        ReportSkipped(skipped);
        return false;
    }
    // A file the tree holds already is not read again, whatever the caller's list says: filed
    // twice, it would be shown and loaded twice.
    std::vector<std::string> held;
    for (const auto& patient : Patients)
        for (const auto& study : patient->Studies)
            for (const auto& series : study->SeriesList)
                for (const auto& file : series->Files) held.push_back(file->FileName);
    std::sort(held.begin(), held.end());

    std::unique_ptr<TSTD_WAIT_BAR> progress;
    if (ShowProgress) {
        progress = std::make_unique<TSTD_WAIT_BAR>();
        progress->SetTitle("Processing files ...");
        progress->SetProgressBarVisible(true);
        progress->SetNbOfSteps(found);
    }
    const size_t n = changed.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& path = changed[i];
        auto record = std::make_unique<DCM_File>();
        record->FileName = path;
        if (!Std_IsFileExist(path) || std::binary_search(held.begin(), held.end(), path)) continue;
        if (progress)
            progress->Step("File " + std::to_string(i + 1) + "/" + std::to_string(n) + " : " +
                           Std_ExtractFilename(path));
        // What a reader says of a file (an RT structure set whose references are incomplete, say)
        // joins the files that could not be read: one message at the end, not one per file.
        std::string refusal;
        bool read = false;
        {
            StdHeldMessages said(Std_GetDialogHandler());
            {
                const StdScopedDialogHandler scope(&said);
                read = record->ReadDicomFileInformation(filter, &refusal);  // found just above
            }
            for (const StdHeldMessages::Held& m : said.Messages())
                skipped.push_back(m.text.find(path) != std::string::npos ? m.text
                                                                         : "\"" + path + "\": " + m.text);
        }
        if (!refusal.empty()) skipped.push_back(refusal);
        if (!read) continue;

        // Patient: by ID, else by name, but a name joins two patients only when one of them has
        // no ID (two IDs that differ are two patients, whatever their names).
        DCM_Patient* patient = FindPatientByID(record->PatientID);
        if (patient == nullptr) {
            DCM_Patient* byName = FindPatientByName(record->PatientName);
            if (byName != nullptr && (record->PatientID.empty() || byName->PatientID.empty())) {
                patient = byName;
                if (!record->PatientID.empty()) patient->PatientID = record->PatientID;
            }
        }
        if (patient == nullptr) {
            auto created = std::make_unique<DCM_Patient>();
            created->PatientID = record->PatientID;
            created->PatientName = record->PatientName;
            created->PatientBirthdate = record->PatientBirthdate;
            created->PatientSex = record->PatientSex;
            patient = created.get();
            Patients.push_back(std::move(created));
        }

        DCM_Study* study = patient->FindStudyByID(record->StudyInstanceUID);
        if (study == nullptr) {
            auto created = std::make_unique<DCM_Study>();
            created->StudyInstanceUID = record->StudyInstanceUID;
            created->StudyDate = record->StudyDate;
            created->StudyTime = record->StudyTime;
            created->StudyDescription = record->StudyDescription;
            created->ParentPatient = patient;
            created->PatientID = patient->PatientID;
            study = created.get();
            patient->Studies.push_back(std::move(created));
        }

        const std::string folder = FolderOf(record->FileName);
        DCM_Series* series = nullptr;
        if (record->SeriesType == kDcmDiffusionSeries)
            series = study->FindDiffusionMRSeries(record->SeriesInstanceUID, folder, record->DWI_b_value);
        else if (record->SeriesType == kDcmDynamicSeries)
            series =
                study->FindT1DynSeries(record->SeriesInstanceUID, folder, record->TemporalPositionIdentifier);
        else
            series = study->FindSeriesByPathAndID(record->SeriesInstanceUID, folder);
        if (series == nullptr) {
            auto created = std::make_unique<DCM_Series>();
            created->SeriesInstanceUID = record->SeriesInstanceUID;
            created->SeriesDescription = record->SeriesDescription;
            created->SeriesDate = record->SeriesDate;
            created->SeriesTime = record->SeriesTime;
            created->ProtocolName = record->ProtocolName;
            created->Modality = record->Modality;
            created->SeriesType = record->SeriesType;
            created->FolderPath = folder;
            created->StudyInstanceUID = study->StudyInstanceUID;
            created->ParentStudy = study;
            if (record->SeriesType == kDcmDiffusionSeries) created->DWI_b_value = record->DWI_b_value;
            if (record->SeriesType == kDcmDynamicSeries) {
                created->NumberOfTemporalPositions = record->NumberOfTemporalPositions;
                created->TemporalPositionIdentifier = record->TemporalPositionIdentifier;
            }
            series = created.get();
            study->SeriesList.push_back(std::move(created));
        }
        record->ParentSeries = series;
        series->Files.push_back(std::move(record));
    }
    SortSeries(SortMethod);
    progress.reset();
    ReportSkipped(skipped);
    return true;
}
