// DICOMDIR entries: creation for a folder (30), the files a DICOMDIR references, and conversion to XML
// (29); the links between a DICOMDIR's records, kept across a rewrite.
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_regular_file.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dicom_check.h"
#include "core/qd_walk.h"
#include "values/qd_charset.h"

namespace fs = std::filesystem;

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

namespace {

enum DicomdirResult : short {
    kDicomdirWritten = 0,
    kNoFolder = 1,
    kNoDicomFile = 2,
    kFileRefused = 3,
    kWriteFailed = 4,
};

// Files whose path is no valid File-ID are indexed through a conformant name in a folder of our own
// beside the DICOMDIR. The marker file tells that folder from a user's folder of the same name, so
// it is rebuilt on each creation and never indexed as if it held the user's files.
constexpr const char* kLinkFolder = "KESTRANO";
constexpr const char* kLinkMarker = ".kestrano-dicomdir";
constexpr const char* kStagingPattern = ".kestrano-dicomdir-XXXXXX";
// The character sets whose decoders a folder scan keeps: each file's own are weighed with it.
constexpr size_t kFolderCharacterSets = 16;

bool IsOurs(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kLinkMarker, ec);
}

// Regular files below folder, in a stable order. Symbolic links to folders are not followed, so a
// link loop cannot make the walk endless; folders of our own (links of an earlier DICOMDIR) are
// skipped. What is neither a folder nor a regular file (a named pipe, a socket, a device, a link to
// nothing) is never opened: it goes to notFiles with the reason, in the same order.
struct FoundFile {
    fs::path path;
    bool link = false;  // a symbolic link to a regular file
    bool operator<(const FoundFile& other) const { return path < other.path; }
};
std::vector<FoundFile> FilesBelow(const fs::path& folder,
                                  std::vector<std::pair<fs::path, std::string>>& notFiles) {
    std::vector<FoundFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            if (IsOurs(it->path())) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ignored))
            files.push_back({it->path(), it->is_symlink(ignored)});
        else
            notFiles.emplace_back(it->path(), Std_NotRegularFileReason(it->path().string()));
    }
    std::sort(files.begin(), files.end());
    std::sort(notFiles.begin(), notFiles.end());
    return files;
}

// Paths below a folder made relative to base as fs::relative makes them (both resolved through
// their links), each folder resolved once for all its files: a file that is no link resolves to its
// folder's resolution and its name.
class RelativePaths {
  public:
    explicit RelativePaths(const fs::path& base) : base_(fs::weakly_canonical(base, baseError_)) {}

    // The resolved path of a file; empty, with ec set, when it cannot be resolved.
    fs::path Resolved(const FoundFile& file, std::error_code& ec) {
        ec.clear();
        if (file.link) return fs::weakly_canonical(file.path, ec);
        const fs::path parent = file.path.parent_path();
        const auto known = folders_.try_emplace(parent.native());
        Folder& folder = known.first->second;
        if (known.second) folder.path = fs::weakly_canonical(parent, folder.error);
        ec = folder.error;
        return ec ? fs::path() : folder.path / file.path.filename();
    }

    fs::path Of(const FoundFile& file, std::error_code& ec) {
        fs::path resolved = Resolved(file, ec);
        if (!ec) ec = baseError_;
        return ec ? fs::path() : resolved.lexically_relative(base_);
    }

  private:
    struct Folder {
        fs::path path;
        std::error_code error;
    };
    std::error_code baseError_;
    fs::path base_;
    std::unordered_map<std::string, Folder> folders_;
};

// A DICOM File-ID: at most 8 components of 1 to 8 characters from A-Z, 0-9 and '_'.
bool IsFileId(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    int components = 0;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name.size() > 8 || ++components > 8) return false;
        for (char c : name)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// A private folder beside the DICOMDIR for the new links; removed with what it holds at the end.
struct Staging {
    fs::path root;
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    bool Create(const fs::path& base) {
        std::string pattern = (base / kStagingPattern).string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        root = pattern;
        std::error_code ec;
        return fs::create_directory(root / kLinkFolder, ec) &&
               std::ofstream((root / kLinkFolder / kLinkMarker).string()).good();
    }
};

// Writes a bare data set (no meta header, which a file of a File-set must have) at target as a Part
// 10 file, its data set in its own transfer syntax; an empty text on success, else why not.
std::string WriteWithMetaHeader(const std::string& source, const std::string& target) {
    DcmFileFormat file;
    if (!Load(source, file, LoadDepth::kWholeFile, false) || file.loadAllDataIntoMemory().bad())
        return "cannot be read";
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    OFCondition saved = file.saveFile(target.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0,
                                      0, EWM_createNewMeta);
    return saved.good() ? std::string() : std::string("cannot be copied as a DICOM file: ") + saved.text();
}

// Links (or, across file systems, copies) source to target; an empty text on success, else why not.
// A bare data set is copied as a file with a meta header.
std::string LinkOrCopy(const fs::path& source, const fs::path& target, bool bareDataSet) {
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    if (ec) return ec.message();
    if (bareDataSet) return WriteWithMetaHeader(real.string(), target.string());
    fs::create_hard_link(real, target, ec);
    if (!ec) return std::string();
    std::error_code copied;
    fs::copy_file(real, target, copied);
    return copied ? "cannot be linked or copied into the DICOMDIR's folder: " + copied.message()
                  : std::string();
}

// Copies the whole of an opened regular file to target, in the kernel where it can; a target left
// incomplete by a failure is removed. An empty text on success, else why not.
std::string CopyBytes(FILE* in, const std::string& target) {
    const int from = ::fileno(in);
    struct stat info {};
    if (::fstat(from, &info) != 0 || ::lseek(from, 0, SEEK_SET) != 0) return "it cannot be read";
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) return "its copy cannot be made: " + std::generic_category().message(errno);
    std::string why;
    off_t left = info.st_size;
    bool kernel = true;
    std::unique_ptr<char[]> buffer;  // when the kernel cannot copy: not zeroed, every byte is read first
    while (left > 0 && why.empty()) {
        ssize_t n = -1;
        if (kernel) {
            n = ::sendfile(to, from, nullptr, static_cast<size_t>(std::min<off_t>(left, off_t{1} << 30)));
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                kernel = false;
                continue;
            }
        } else {
            constexpr size_t kChunk = size_t{1} << 18;
            if (!buffer) buffer.reset(new char[kChunk]);
            n = ::read(from, buffer.get(), static_cast<size_t>(std::min<off_t>(left, kChunk)));
            for (ssize_t done = 0, w = 0; n > 0 && done < n; done += w)
                if ((w = ::write(to, buffer.get() + done, static_cast<size_t>(n - done))) < 0) n = -1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            why = n == 0 ? std::string("it ended while it was copied")
                         : "it cannot be copied: " + std::generic_category().message(errno);
        else
            left -= n;
    }
    if (::close(to) != 0 && why.empty())
        why = "its copy cannot be written: " + std::generic_category().message(errno);
    if (!why.empty()) ::unlink(target.c_str());
    return why;
}

// The kind of instance record DCMTK 3.6.7 gives a SOP class, as its DICOMDIR interface maps them
// (the mapping is not exported); an image record for any other class.
const struct {
    E_DirRecType type;
    std::initializer_list<const char*> sopClasses;
} kInstanceRecords[] = {
    {ERT_Overlay, {UID_RETIRED_StandaloneOverlayStorage}},
    {ERT_ModalityLut, {UID_RETIRED_StandaloneModalityLUTStorage}},
    {ERT_VoiLut, {UID_RETIRED_StandaloneVOILUTStorage}},
    {ERT_Curve, {UID_RETIRED_StandaloneCurveStorage, UID_RETIRED_StandalonePETCurveStorage}},
    {ERT_SRDocument,
     {UID_BasicTextSRStorage,
      UID_EnhancedSRStorage,
      UID_ComprehensiveSRStorage,
      UID_Comprehensive3DSRStorage,
      UID_ExtensibleSRStorage,
      UID_ProcedureLogStorage,
      UID_MammographyCADSRStorage,
      UID_ChestCADSRStorage,
      UID_ColonCADSRStorage,
      UID_XRayRadiationDoseSRStorage,
      UID_EnhancedXRayRadiationDoseSRStorage,
      UID_RadiopharmaceuticalRadiationDoseSRStorage,
      UID_SpectaclePrescriptionReportStorage,
      UID_MacularGridThicknessAndVolumeReportStorage,
      UID_ImplantationPlanSRDocumentStorage,
      UID_AcquisitionContextSRStorage,
      UID_SimplifiedAdultEchoSRStorage,
      UID_PatientRadiationDoseSRStorage,
      UID_PerformedImagingAgentAdministrationSRStorage,
      UID_PlannedImagingAgentAdministrationSRStorage}},
    {ERT_Presentation,
     {UID_GrayscaleSoftcopyPresentationStateStorage, UID_ColorSoftcopyPresentationStateStorage,
      UID_PseudoColorSoftcopyPresentationStateStorage, UID_BlendingSoftcopyPresentationStateStorage,
      UID_XAXRFGrayscaleSoftcopyPresentationStateStorage,
      UID_GrayscalePlanarMPRVolumetricPresentationStateStorage,
      UID_CompositingPlanarMPRVolumetricPresentationStateStorage,
      UID_AdvancedBlendingPresentationStateStorage, UID_VolumeRenderingVolumetricPresentationStateStorage,
      UID_SegmentedVolumeRenderingVolumetricPresentationStateStorage,
      UID_MultipleVolumeRenderingVolumetricPresentationStateStorage, UID_BasicStructuredDisplayStorage}},
    {ERT_Waveform,
     {UID_TwelveLeadECGWaveformStorage, UID_GeneralECGWaveformStorage, UID_AmbulatoryECGWaveformStorage,
      UID_HemodynamicWaveformStorage, UID_CardiacElectrophysiologyWaveformStorage,
      UID_BasicVoiceAudioWaveformStorage, UID_GeneralAudioWaveformStorage, UID_ArterialPulseWaveformStorage,
      UID_RespiratoryWaveformStorage, UID_RoutineScalpElectroencephalogramWaveformStorage,
      UID_ElectromyogramWaveformStorage, UID_ElectrooculogramWaveformStorage,
      UID_SleepElectroencephalogramWaveformStorage, UID_MultichannelRespiratoryWaveformStorage,
      UID_BodyPositionWaveformStorage}},
    {ERT_RTDose, {UID_RTDoseStorage}},
    {ERT_RTStructureSet, {UID_RTStructureSetStorage}},
    {ERT_RTPlan, {UID_RTPlanStorage, UID_RTIonPlanStorage}},
    {ERT_RTTreatRecord,
     {UID_RTBeamsTreatmentRecordStorage, UID_RTBrachyTreatmentRecordStorage,
      UID_RTTreatmentSummaryRecordStorage, UID_RTIonBeamsTreatmentRecordStorage}},
    {ERT_StoredPrint, {UID_RETIRED_StoredPrintStorage}},
    {ERT_KeyObjectDoc, {UID_KeyObjectSelectionDocumentStorage}},
    {ERT_Registration, {UID_SpatialRegistrationStorage, UID_DeformableSpatialRegistrationStorage}},
    {ERT_Fiducial, {UID_SpatialFiducialsStorage}},
    {ERT_RawData, {UID_RawDataStorage}},
    {ERT_Spectroscopy, {UID_MRSpectroscopyStorage}},
    {ERT_EncapDoc,
     {UID_EncapsulatedPDFStorage, UID_EncapsulatedCDAStorage, UID_EncapsulatedSTLStorage,
      UID_EncapsulatedOBJStorage, UID_EncapsulatedMTLStorage}},
    {ERT_ValueMap, {UID_RealWorldValueMappingStorage}},
    {ERT_HangingProtocol, {UID_HangingProtocolStorage}},
    {ERT_Stereometric, {UID_StereometricRelationshipStorage}},
    {ERT_Palette, {UID_ColorPaletteStorage}},
    {ERT_Surface, {UID_SurfaceSegmentationStorage}},
    {ERT_Measurement,
     {UID_LensometryMeasurementsStorage, UID_AutorefractionMeasurementsStorage,
      UID_KeratometryMeasurementsStorage, UID_SubjectiveRefractionMeasurementsStorage,
      UID_VisualAcuityMeasurementsStorage, UID_OphthalmicAxialMeasurementsStorage,
      UID_IntraocularLensCalculationsStorage, UID_OphthalmicVisualFieldStaticPerimetryMeasurementsStorage}},
    {ERT_Implant, {UID_GenericImplantTemplateStorage}},
    {ERT_ImplantGroup, {UID_ImplantTemplateGroupStorage}},
    {ERT_ImplantAssy, {UID_ImplantAssemblyTemplateStorage}},
    {ERT_Plan,
     {UID_RTBeamsDeliveryInstructionStorage, UID_RTBrachyApplicationSetupDeliveryInstructionStorage}},
    {ERT_SurfaceScan, {UID_SurfaceScanMeshStorage, UID_SurfaceScanPointCloudStorage}},
    {ERT_Tract, {UID_TractographyResultsStorage}},
    {ERT_Assessment, {UID_ContentAssessmentResultsStorage}},
    {ERT_Radiotherapy,
     {UID_RTPhysicianIntentStorage, UID_RTSegmentAnnotationStorage, UID_RTRadiationSetStorage,
      UID_CArmPhotonElectronRadiationStorage, UID_TomotherapeuticRadiationStorage,
      UID_RoboticArmRadiationStorage, UID_RTRadiationRecordSetStorage, UID_RTRadiationSalvageRecordStorage,
      UID_TomotherapeuticRadiationRecordStorage, UID_CArmPhotonElectronRadiationRecordStorage,
      UID_RoboticRadiationRecordStorage, UID_RTRadiationSetDeliveryInstructionStorage,
      UID_RTTreatmentPreparationStorage}},
    {ERT_Annotation, {UID_MicroscopyBulkSimpleAnnotationsStorage}},
};

// DCMTK's DICOMDIR interface (general-purpose profile, invent mode: a type 1 directory value a file
// lacks is invented, "DCMTKPAT000000", "DCMTKSTUDY000001", Series Number 0, Instance Number 1 ...),
// adding a file as its addDicomFile does: the same checks, records, values and order, in time that
// does not grow with the records already indexed. addDicomFile looks for a file's patient, study,
// series and instance records among all their siblings one by one, and after each file walks the
// whole tree from its root to invent what records lack, so a creation's time grew with the square of
// its files. Here the siblings are found through an index of the keys DCMTK matches them on (the
// first sibling in order wins, as in DCMTK's search), a new record joins its siblings where DCMTK's
// sorted insertion puts it (at the end unless a sibling has a larger number), and values are
// invented only on the file's own branch: only the records a file adds can lack one (each walk
// filled every record it passed), and they lie on that branch, which the walk reached top-down.
class LinearDicomDir : public DicomDirInterface {
  public:
    LinearDicomDir() {
        disableBackupMode();
        enableInventMode();  // the checks then let a file lack what is invented
    }

    // As createNewDicomDir: a new DICOMDIR to be written at path.
    OFCondition Create(const std::string& path) {
        std::error_code ec;
        fs::remove(path, ec);  // DCMTK would read an existing file and add to its records
        OFCondition status = selectApplicationProfile(AP_GeneralPurposeMIME);
        if (status.bad()) return status;
        dir_ = std::make_unique<DcmDicomDir>(path.c_str(), DEFAULT_FILESETID);
        return dir_->error();
    }

    // As addDicomFile (fileId below directory). parsed: the file's bytes as DCMTK's loadFile parses
    // them (the same reader, read mode and bound on loaded values), which are then checked as
    // loadAndCheckDicomFile checks what it loads, instead of being parsed again; null: loaded by it.
    OFCondition Add(const std::string& fileId, const std::string& directory, DcmFileFormat* parsed) {
        if (!dir_) return EC_IllegalCall;
        const OFFilename filename(fileId.c_str()), folder(directory.c_str());
        OFFilename pathname;
        OFStandard::combineDirAndFilename(pathname, folder, filename, OFTrue);
        DcmFileFormat loaded;
        DcmFileFormat& fileformat = parsed != nullptr ? *parsed : loaded;
        OFCondition result = parsed != nullptr ? Check(filename, *parsed)
                                               : loadAndCheckDicomFile(filename, folder, loaded, OFTrue);
        if (result.bad()) return result;
        DcmDirectoryRecord* root = &dir_->getRootRecord();
        OFString fileID;  // with DICOM's separators
        for (char c : fileId) fileID += c == '/' ? '\\' : c;
        OFString sopClass;
        fileformat.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
        // Kinds of object indexed below the root, beside the patients: few, and left to DCMTK.
        const std::pair<const char*, E_DirRecType> rootLevel[] = {
            {UID_HangingProtocolStorage, ERT_HangingProtocol},
            {UID_ColorPaletteStorage, ERT_Palette},
            {UID_GenericImplantTemplateStorage, ERT_Implant},
            {UID_ImplantAssemblyTemplateStorage, ERT_ImplantGroup},
            {UID_ImplantTemplateGroupStorage, ERT_ImplantAssy},
        };
        for (const auto& [uid, type] : rootLevel)
            if (sopClass == uid)
                return addRecord(root, type, &fileformat, fileID, pathname) == nullptr ? EC_CorruptedData
                                                                                       : result;
        DcmDirectoryRecord* branch[4] = {};  // patient, study, series, instance
        bool added[4] = {};
        branch[0] = Place(root, ERT_Patient, fileformat, fileID, pathname, added[0]);
        if (branch[0] == nullptr) {
            result = EC_CorruptedData;
        } else if (sopClass == UID_RETIRED_DetachedPatientManagementMetaSOPClass) {
            result = branch[0]->assignToSOPFile(fileID.c_str(), pathname);
        } else {
            for (int level = 1; level <= 3 && result.good(); ++level) {
                const E_DirRecType type = level == 1   ? ERT_Study
                                          : level == 2 ? ERT_Series
                                                       : InstanceType(sopClass);
                branch[level] = Place(branch[level - 1], type, fileformat, fileID, pathname, added[level]);
                if (branch[level] == nullptr) result = EC_CorruptedData;
            }
        }
        InventOnBranch(branch);
        // Known by their keys and numbers once these are final.
        for (int level = 0; level < 4 && branch[level] != nullptr; ++level)
            if (added[level]) Know(level == 0 ? root : branch[level - 1], branch[level]);
        return result;
    }

    // As writeDicomDir.
    OFCondition Write() {
        return dir_ ? dir_->write(DICOMDIR_DEFAULT_TRANSFERSYNTAX, EET_UndefinedLength, EGL_withoutGL)
                    : EC_IllegalCall;
    }

    size_t recordsVisited = 0;  // records looked at to place the files' records and invent their values

  private:
    // What loadAndCheckDicomFile makes of a file once it has loaded it, in its order.
    OFCondition Check(const OFFilename& filename, DcmFileFormat& file) {
        if (!isFilenameValid(filename)) return EC_IllegalParameter;
        DcmMetaInfo* meta = file.getMetaInfo();
        DcmDataset* data = file.getDataset();
        OFCondition result = EC_Normal;
        if (meta == nullptr || meta->card() == 0) {
            if (fileFormatCheck()) {
                result = EC_FileMetaInfoHeaderMissing;
            } else {
                if (data != nullptr) file.validateMetaInfo(data->getOriginalXfer());
                meta = file.getMetaInfo();
            }
        }
        if (data == nullptr || data->card() == 0) result = EC_CorruptedData;
        if (result.good()) result = checkSOPClassAndXfer(meta, data, filename);
        if (result.good() && checkMandatoryAttributes(meta, data, filename).bad())
            result = EC_ApplicationProfileViolated;
        return result;
    }

    // What is known of a record's children.
    struct Children {
        std::map<std::pair<int, std::string>, DcmDirectoryRecord*> byKey;  // (type, key): the first
        std::map<std::string, DcmDirectoryRecord*> byName;  // patients by Patient's Name: the first
        std::map<DcmTagKey, Sint32> largest;                // per sorting number: the largest held
    };

    // The attribute a record of this type is matched on, as DCMTK's recordMatchesDataset matches it.
    static DcmTagKey MatchKey(E_DirRecType type, bool inRecord) {
        switch (type) {
            case ERT_Patient: return DCM_PatientID;
            case ERT_Study: return DCM_StudyInstanceUID;
            case ERT_Series: return DCM_SeriesInstanceUID;
            default: return inRecord ? DCM_ReferencedSOPInstanceUIDInFile : DCM_SOPInstanceUID;
        }
    }

    // The number DCMTK's sorted insertion orders records of this type by; false: they are appended.
    static bool SortKey(E_DirRecType type, DcmTagKey& key) {
        switch (type) {
            case ERT_Patient:
            case ERT_Study:
            case ERT_Stereometric:
            case ERT_Plan: return false;
            case ERT_Series: key = DCM_SeriesNumber; break;
            case ERT_Overlay: key = DCM_RETIRED_OverlayNumber; break;
            case ERT_Curve: key = DCM_RETIRED_CurveNumber; break;
            case ERT_ModalityLut:
            case ERT_VoiLut: key = DCM_RETIRED_LUTNumber; break;
            default: key = DCM_InstanceNumber; break;
        }
        return true;
    }

    std::string Text(DcmItem* item, const DcmTagKey& key) {
        OFString value;
        return getStringFromDataset(item, key, value).c_str();
    }

    // As DCMTK's addRecord (a new DICOMDIR: no record is updated): the child of parent that matches
    // the file, else a new one (added then true); null when it cannot be made.
    DcmDirectoryRecord* Place(DcmDirectoryRecord* parent, E_DirRecType type, DcmFileFormat& fileformat,
                              const OFString& fileID, const OFFilename& pathname, bool& added) {
        DcmDataset* dataset = fileformat.getDataset();
        Children& known = children_[parent];
        ++recordsVisited;
        DcmDirectoryRecord* record = nullptr;
        std::map<std::pair<int, std::string>, DcmDirectoryRecord*>::const_iterator found;
        if (type == ERT_Patient && !dataset->tagExistsWithValue(DCM_PatientID)) {
            const auto named = known.byName.find(Text(dataset, DCM_PatientName));
            if (named != known.byName.end()) record = named->second;
        } else if ((found = known.byKey.find({type, Text(dataset, MatchKey(type, false))})) !=
                   known.byKey.end()) {
            record = found->second;
        }
        added = record == nullptr;
        if (record != nullptr) {
            // The check only warns unless it aborts, and DCMTK's logger is quiet: skipped then.
            if (abortMode() && consistencyCheck() &&
                warnAboutInconsistentAttributes(record, dataset, pathname, abortMode()) && abortMode())
                return nullptr;
        } else {
            record = Build(type, fileformat, fileID, pathname);
            if (record == nullptr) return nullptr;
            if (record->isAffectedBySpecificCharacterSet())
                copyElementType1C(dataset, DCM_SpecificCharacterSet, record, pathname);
            const OFCondition status = Insert(parent, record, known);
            if (status.bad()) {
                printRecordErrorMessage(status, type, "insert");
                delete record;
                return nullptr;
            }
        }
        if (record->getRecordsOriginFile().isEmpty()) record->setRecordsOriginFile(pathname);
        return record;
    }

    // As DCMTK's insertSortedUnder: before the first sibling whose number is larger than the
    // record's, else after the last.
    OFCondition Insert(DcmDirectoryRecord* parent, DcmDirectoryRecord* record, const Children& known) {
        DcmTagKey key;
        Sint32 number = 0;
        if (!SortKey(record->getRecordType(), key) || record->findAndGetSint32(key, number).bad())
            return parent->insertSub(record);
        const auto largest = known.largest.find(key);
        if (largest == known.largest.end() || largest->second <= number) return parent->insertSub(record);
        DcmDirectoryRecord* sibling = nullptr;
        while ((sibling = parent->nextSub(sibling)) != nullptr) {
            ++recordsVisited;
            Sint32 held = 0;
            if (sibling->findAndGetSint32(key, held).good() && held > number)
                return parent->insertSubAtCurrentPos(record, OFTrue);
        }
        return parent->insertSub(record);
    }

    // Indexes a new child of parent by the keys it is matched on and the numbers siblings are sorted by.
    void Know(DcmDirectoryRecord* parent, DcmDirectoryRecord* child) {
        Children& known = children_[parent];
        const E_DirRecType type = child->getRecordType();
        // A study record without a Study Instance UID matches no file.
        if (type != ERT_Study || child->tagExistsWithValue(DCM_StudyInstanceUID)) {
            std::string key = Text(child, MatchKey(type, true));
            if (!key.empty())
                known.byKey.emplace(std::make_pair(static_cast<int>(type), std::move(key)), child);
        }
        if (type == ERT_Patient) {
            std::string name = Text(child, DCM_PatientName);
            if (!name.empty()) known.byName.emplace(std::move(name), child);
        }
        for (const DcmTagKey& key : {DCM_SeriesNumber, DCM_InstanceNumber, DCM_RETIRED_OverlayNumber,
                                     DCM_RETIRED_CurveNumber, DCM_RETIRED_LUTNumber}) {
            Sint32 number = 0;
            if (child->findAndGetSint32(key, number).bad()) continue;
            const auto held = known.largest.emplace(key, number);
            if (!held.second) held.first->second = std::max(held.first->second, number);
        }
    }

    // As the builders DCMTK's addRecord calls for a new record of each type.
    DcmDirectoryRecord* Build(E_DirRecType type, DcmFileFormat& fileformat, const OFString& fileID,
                              const OFFilename& pathname) {
        using Builder = DcmDirectoryRecord* (DicomDirInterface::*)(DcmDirectoryRecord*, DcmFileFormat*,
                                                                   const OFString&, const OFFilename&);
        static const std::map<E_DirRecType, Builder> builders = {
            {ERT_Overlay, &LinearDicomDir::buildOverlayRecord},
            {ERT_ModalityLut, &LinearDicomDir::buildModalityLutRecord},
            {ERT_VoiLut, &LinearDicomDir::buildVoiLutRecord},
            {ERT_Curve, &LinearDicomDir::buildCurveRecord},
            {ERT_SRDocument, &LinearDicomDir::buildStructReportRecord},
            {ERT_Presentation, &LinearDicomDir::buildPresentationRecord},
            {ERT_Waveform, &LinearDicomDir::buildWaveformRecord},
            {ERT_RTDose, &LinearDicomDir::buildRTDoseRecord},
            {ERT_RTStructureSet, &LinearDicomDir::buildRTStructureSetRecord},
            {ERT_RTPlan, &LinearDicomDir::buildRTPlanRecord},
            {ERT_RTTreatRecord, &LinearDicomDir::buildRTTreatmentRecord},
            {ERT_StoredPrint, &LinearDicomDir::buildStoredPrintRecord},
            {ERT_KeyObjectDoc, &LinearDicomDir::buildKeyObjectDocRecord},
            {ERT_Registration, &LinearDicomDir::buildRegistrationRecord},
            {ERT_Fiducial, &LinearDicomDir::buildFiducialRecord},
            {ERT_RawData, &LinearDicomDir::buildRawDataRecord},
            {ERT_Spectroscopy, &LinearDicomDir::buildSpectroscopyRecord},
            {ERT_EncapDoc, &LinearDicomDir::buildEncapDocRecord},
            {ERT_ValueMap, &LinearDicomDir::buildValueMapRecord},
            {ERT_HangingProtocol, &LinearDicomDir::buildHangingProtocolRecord},
            {ERT_Stereometric, &LinearDicomDir::buildStereometricRecord},
            {ERT_Palette, &LinearDicomDir::buildPaletteRecord},
            {ERT_Surface, &LinearDicomDir::buildSurfaceRecord},
            {ERT_Measurement, &LinearDicomDir::buildMeasurementRecord},
            {ERT_Implant, &LinearDicomDir::buildImplantRecord},
            {ERT_ImplantGroup, &LinearDicomDir::buildImplantGroupRecord},
            {ERT_ImplantAssy, &LinearDicomDir::buildImplantAssyRecord},
            {ERT_Plan, &LinearDicomDir::buildPlanRecord},
            {ERT_SurfaceScan, &LinearDicomDir::buildSurfaceScanRecord},
            {ERT_Tract, &LinearDicomDir::buildTractRecord},
            {ERT_Assessment, &LinearDicomDir::buildAssessmentRecord},
            {ERT_Radiotherapy, &LinearDicomDir::buildRadiotherapyRecord},
            {ERT_Annotation, &LinearDicomDir::buildAnnotationRecord},
        };
        switch (type) {
            case ERT_Patient: return buildPatientRecord(nullptr, &fileformat, pathname);
            case ERT_Study: return buildStudyRecord(nullptr, &fileformat, pathname);
            case ERT_Series: return buildSeriesRecord(nullptr, &fileformat, pathname);
            default: break;
        }
        const auto builder = builders.find(type);
        return (this->*(builder != builders.end() ? builder->second : &LinearDicomDir::buildImageRecord))(
            nullptr, &fileformat, fileID, pathname);
    }

    // What addDicomFile's walk does, on the records of one branch, in its order.
    void InventOnBranch(DcmDirectoryRecord* const branch[4]) {
        DcmDirectoryRecord* patient = branch[0];
        if (patient == nullptr || patient->getRecordType() != ERT_Patient) return;
        const auto invent = [&](DcmDirectoryRecord* record, const DcmTagKey& key, unsigned long& counter,
                                const char* prefix = nullptr) {
            if (!record->tagExistsWithValue(key)) setDefaultValue(record, key, counter++, prefix);
        };
        invent(patient, DCM_PatientID, patients_, "DCMTKPAT");
        if (branch[1] == nullptr) return;
        invent(branch[1], DCM_StudyID, studies_, "DCMTKSTUDY");
        if (branch[2] == nullptr) return;
        invent(branch[2], DCM_SeriesNumber, series_);
        DcmDirectoryRecord* instance = branch[3];
        if (instance == nullptr) return;
        switch (instance->getRecordType()) {
            case ERT_Image:
            case ERT_RTDose:
            case ERT_RTStructureSet:
            case ERT_RTPlan:
            case ERT_StoredPrint:
            case ERT_Surface: invent(instance, DCM_InstanceNumber, instances_); break;
            case ERT_Overlay: invent(instance, DCM_RETIRED_OverlayNumber, overlays_); break;
            case ERT_ModalityLut:
            case ERT_VoiLut: invent(instance, DCM_RETIRED_LUTNumber, luts_); break;
            case ERT_Curve: invent(instance, DCM_RETIRED_CurveNumber, curves_); break;
            default: break;  // nothing is invented for the other kinds
        }
    }

    // The kind of instance record DCMTK gives a SOP class (kInstanceRecords), looked up once a class.
    E_DirRecType InstanceType(const OFString& sopClass) {
        const auto known = types_.find(sopClass.c_str());
        if (known != types_.end()) return known->second;
        E_DirRecType type = ERT_Image;
        for (const auto& kind : kInstanceRecords)
            for (const char* uid : kind.sopClasses)
                if (sopClass == uid) type = kind.type;
        types_.emplace(sopClass.c_str(), type);
        return type;
    }

    std::unique_ptr<DcmDicomDir> dir_;
    std::unordered_map<DcmDirectoryRecord*, Children> children_;
    std::map<std::string, E_DirRecType> types_;
    // Counted from where DCMTK counts them.
    unsigned long patients_ = 0, studies_ = 0, series_ = 0, instances_ = 1, overlays_ = 1, luts_ = 1,
                  curves_ = 1;
};

// The file starts as a DICOM file with a meta header does: a preamble, then "DICM".
bool HasMetaHeaderMark(const fs::path& path) {
    const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(path.string()), &std::fclose);
    char head[132];
    return in && std::fread(head, 1, sizeof head, in.get()) == sizeof head &&
           std::memcmp(head + 128, "DICM", 4) == 0;
}

thread_local DicomdirWork lastWork;

std::string DisplayPath(const fs::path& file, const fs::path& base) {
    std::error_code ec;
    fs::path relative = fs::relative(file, base, ec);
    return (ec || relative.empty() ? file : relative).string();
}

}  // namespace

short CreateDicomdir(const std::string& folder, const std::string& dicomdirPath,
                     std::vector<std::string>* leftOut, std::vector<DicomdirFile>* fileReport) {
    if (leftOut) leftOut->clear();
    if (fileReport) fileReport->clear();
    std::vector<std::string> refused;
    auto refuse = [&](const std::string& text) { refused.push_back(text); };
    std::vector<DicomdirFile> report;
    auto note = [&](const fs::path& path, const std::string& fileId, const std::string& reason,
                    const fs::path& sameAs = fs::path()) {
        if (fileReport) report.push_back({path.string(), fileId, reason, sameAs.string(), {}, {}});
    };
    const auto handOver = [&] {
        if (leftOut) *leftOut = refused;
        if (!fileReport) return;
        std::stable_sort(report.begin(), report.end(),
                         [](const DicomdirFile& a, const DicomdirFile& b) { return a.path < b.path; });
        *fileReport = std::move(report);
    };
    short result = kDicomdirWritten;
    lastWork = DicomdirWork();
    try {
        detail::EnsureInitialised();
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) return kNoFolder;
        const fs::path target = fs::absolute(dicomdirPath, ec);
        const fs::path base = target.parent_path();  // File-IDs are relative to the DICOMDIR's folder
        if (ec || !fs::is_directory(base, ec)) return kNoFolder;

        // One decoder per character set met, the last few kept: most folders hold one or two.
        detail::TextDecoders decoders(kFolderCharacterSets);
        const auto patientText = [&](DcmItem& data, const DcmTagKey& key, const char* vr) {
            std::string value, characterSet;
            if (!detail::ItemText(data, key, value)) return std::string();
            detail::ItemText(data, DCM_SpecificCharacterSet, characterSet);
            std::string text;
            static_cast<void>(
                decoders.Of(characterSet).Decode(value.data(), value.size(), vr, text));  // Latin-1 when not
            const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        std::map<std::string, fs::path> instances;  // SOP Instance UID -> first file holding it
        bool anyDicom = false;
        std::vector<std::pair<fs::path, std::string>> notFiles;
        const std::vector<FoundFile> files = FilesBelow(folder, notFiles);
        RelativePaths relatives(base);
        // The DICOMDIR being replaced is not indexed. A file of another name is another file unless
        // it is a link or the DICOMDIR has more names: only those are asked about.
        struct stat targetInfo {};
        const bool targetExists = ::stat(target.c_str(), &targetInfo) == 0;
        const auto isTarget = [&](const FoundFile& file) {
            if (!targetExists) return false;
            if (!file.link && targetInfo.st_nlink == 1 && file.path.filename() != target.filename())
                return false;
            return fs::equivalent(file.path, target, ec);
        };
        for (const auto& [path, why] : notFiles) {
            // Named as they stand in the folder: a link's target is not where it is.
            const fs::path relative = fs::absolute(path, ec).lexically_relative(base);
            refuse((ec || relative.empty() ? path : relative).string() + ": " + why);
            note(path, std::string(), why);
        }

        // Our own link folder beside the DICOMDIR; a user's folder of that name is left alone.
        std::string linkFolder = kLinkFolder;
        for (int n = 1; fs::exists(base / linkFolder, ec) && !IsOurs(base / linkFolder) && n < 100; ++n)
            linkFolder = "KESTRA" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        Staging staging;  // made for the first file indexed through a link

        // Files left out as they are indexed are named after those left out before.
        std::vector<std::string> refusedWhenIndexed;
        size_t added = 0;
        bool written = detail::WriteThroughTemporary(dicomdirPath, [&](const std::string& temp) {
            LinearDicomDir dicomdir;
            if (dicomdir.Create(temp).bad()) {
                result = kWriteFailed;
                return false;
            }
            unsigned long linked = 0;
            // Each file is parsed once, and indexed from that parse before the next one is read.
            for (const FoundFile& found : files) {
                const fs::path& full = found.path;
                if (isTarget(found)) continue;
                DcmFileFormat file;
                // The whole file is checked (DCMTK's loadFile parses it whole), and the same parse is
                // indexed.
                if (!Load(full.string(), file, LoadDepth::kWholeFile, false) || !detail::HoldsDicom(file)) {
                    // A file with a meta header is a DICOM file even when its parse is refused (cut
                    // short, past a bound): the user learns it is left out, and why. Of the rest only
                    // a caller that made the folder's files asks why: a user's folder holds many files
                    // that are no images, and weighing each again would cost a second parse.
                    const bool dicom = HasMetaHeaderMark(full);
                    if (dicom || fileReport) {
                        std::string why = DicomRefusal(full.string());  // the parse's own reason
                        if (why.empty()) why = "it cannot be read";
                        if (dicom) {
                            anyDicom = true;
                            refuse(DisplayPath(full, base) + ": " + why);
                        }
                        note(full, std::string(), why);
                    }
                    continue;
                }
                DcmMetaInfo& meta = *file.getMetaInfo();
                DcmDataset& data = *file.getDataset();
                OFString sopClass, instance;
                meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
                if (sopClass == UID_MediaStorageDirectoryStorage) {
                    note(full, std::string(), "it is a DICOMDIR");
                    continue;
                }
                anyDicom = true;
                data.findAndGetOFString(DCM_SOPInstanceUID, instance);
                if (!instance.empty()) {
                    auto first = instances.emplace(instance.c_str(), full);
                    if (!first.second) {
                        const std::string why =
                            "same SOP Instance UID as " + DisplayPath(first.first->second, base);
                        refuse(DisplayPath(full, base) + ": " + why);
                        note(full, std::string(), why, first.first->second);
                        continue;
                    }
                }
                const bool bare = meta.card() == 0;
                std::error_code rel;
                const fs::path relative = relatives.Of(found, rel);
                std::string fileId = !bare && !rel && IsFileId(relative) ? relative.string() : std::string();
                fs::path from = base;
                if (fileId.empty()) {
                    if (staging.root.empty() && !staging.Create(base)) {
                        result = kWriteFailed;
                        return false;
                    }
                    char name[16];
                    std::snprintf(name, sizeof(name), "F%07lu", ++linked);
                    const std::string why = LinkOrCopy(full, staging.root / kLinkFolder / name, bare);
                    if (!why.empty()) {
                        refusedWhenIndexed.push_back(DisplayPath(full, base) + ": " + why);
                        note(full, std::string(), why);
                        continue;
                    }
                    fileId = (fs::path(linkFolder) / name).string();
                    from = staging.root;
                    if (linkFolder != kLinkFolder) {
                        // The links are found under their final folder name while they are indexed.
                        std::error_code moved;
                        if (!fs::exists(staging.root / linkFolder, moved))
                            fs::create_directory_symlink(kLinkFolder, staging.root / linkFolder, moved);
                    }
                }
                // A link holds the file's own bytes, so the parse stands for it; a bare data set's
                // copy was given a meta header, and is read as written.
                OFCondition status = dicomdir.Add(fileId, from.string(), bare ? nullptr : &file);
                if (status.bad()) {
                    refusedWhenIndexed.push_back(DisplayPath(full, base) + ": " + status.text());
                    note(full, std::string(), status.text());
                } else {
                    note(full, fs::path(fileId).generic_string(), std::string());
                    if (fileReport) {
                        report.back().patientId = patientText(data, DCM_PatientID, "LO");
                        report.back().patientName = patientText(data, DCM_PatientName, "PN");
                    }
                    ++added;
                }
            }
            refused.insert(refused.end(), refusedWhenIndexed.begin(), refusedWhenIndexed.end());
            refusedWhenIndexed.clear();
            lastWork.filesIndexed = added;
            lastWork.recordsVisited = dicomdir.recordsVisited;
            if (!anyDicom) {
                result = kNoDicomFile;  // what could not even be looked at
                return false;
            }
            if (added == 0) {
                result = kFileRefused;  // nothing could be indexed
                return false;
            }
            if (dicomdir.Write().bad()) {
                result = kWriteFailed;
                return false;
            }
            // The new links replace those of an earlier DICOMDIR just before the new DICOMDIR does.
            const fs::path links = base / linkFolder;
            std::error_code swap;
            if (fs::exists(links, swap) && IsOurs(links)) {
                // Moved aside into the staging folder, which goes with what it holds.
                if (staging.root.empty() && !staging.Create(base)) {
                    result = kWriteFailed;
                    return false;
                }
                fs::rename(links, staging.root / "previous", swap);
            }
            if (swap) {
                result = kWriteFailed;
                return false;
            }
            if (linked > 0) {
                if (linkFolder != kLinkFolder) fs::remove(staging.root / linkFolder, swap);  // indexing name
                fs::rename(staging.root / kLinkFolder, links, swap);
                if (swap) {
                    result = kWriteFailed;
                    return false;
                }
            }
            return true;
        });
        if (!written && result == kDicomdirWritten) result = kWriteFailed;
    } catch (...) {
        result = kWriteFailed;
    }
    handOver();
    return result;
}

DicomdirWork LastDicomdirWork() {
    return lastWork;
}

std::string CopyForFileSet(const std::string& source, const std::string& target) {
    try {
        detail::EnsureInitialised();
        // Opened once and read from this opening: a path that became a pipe meanwhile never blocks.
        errno = 0;
        const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(source), &std::fclose);
        if (!in) {
            const int error = errno;
            const std::string why = Std_NotRegularFileReason(source);
            if (!why.empty()) return why;
            return error != 0 ? "it cannot be opened: " + std::generic_category().message(error)
                              : std::string("it cannot be opened");
        }
        char head[132] = {};
        const bool withMeta = ::pread(::fileno(in.get()), head, sizeof head, 0) == ssize_t{sizeof head} &&
                              std::memcmp(head + 128, "DICM", 4) == 0;
        // A file with a meta header is copied byte for byte; so is what is no DICOM data set at all, and a
        // bare data set that cannot be given a meta header: the DICOMDIR's creation then says why it leaves
        // it out.
        if (!withMeta && IsDicomFile(source) &&
            detail::WriteThroughTemporary(
                target, [&](const std::string& temp) { return WriteWithMetaHeader(source, temp).empty(); }))
            return std::string();
        return CopyBytes(in.get(), target);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "it cannot be copied";
    }
}

bool DicomdirFileIds(const std::string& dicomdirPath, std::vector<std::string>& fileIds, std::string* why) {
    fileIds.clear();
    const auto refuse = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    try {
        detail::EnsureInitialised();
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) {
            const std::string refusal = DicomRefusal(dicomdirPath);
            return refuse(refusal.empty() ? "it cannot be read" : refusal);
        }
        OFString sopClass;
        file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
        DcmSequenceOfItems* records = nullptr;
        if (sopClass != UID_MediaStorageDirectoryStorage ||
            file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() ||
            records == nullptr)
            return refuse("it is not a DICOMDIR");
        for (DcmItem* record : detail::ItemsOf(*records)) {
            std::string path;
            if (!detail::ItemText(*record, DCM_ReferencedFileID, path) || path.empty()) continue;
            std::replace(path.begin(), path.end(), '\\', '/');
            fileIds.push_back(std::move(path));
        }
        if (why != nullptr) why->clear();
        return true;
    } catch (const std::exception& e) {
        fileIds.clear();
        return refuse(std::string("it cannot be read: ") + e.what());
    } catch (...) {
        fileIds.clear();
        return refuse("it cannot be read");
    }
}

bool DicomdirToXml(const std::string& dicomdirPath, const std::string& xmlPath) {
    try {
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) return false;
        if (file.loadAllDataIntoMemory().bad()) return false;
        // The records' texts in UTF-8, each record under its own character set when it declares one.
        static_cast<void>(detail::DecodeTextValues(*file.getDataset(), true));  // all loaded above
        const size_t flags = 0;
        return detail::WriteThroughTemporary(xmlPath, [&](const std::string& temp) {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            if (file.writeXML(out, flags).bad()) return false;
            out.flush();
            return static_cast<bool>(out);
        });
    } catch (...) {
        return false;
    }
}

namespace {

// A value's text as an XML reader gets it back from entry 29: DCMTK escapes the characters XML
// reserves and the line breaks and drops NUL bytes (a reader would stop at one), and a reader keeps no
// text of blanks alone.
std::string ReadBack(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value)
        if (c != '\0') text += c;
    return text.find_first_not_of(" \t") == std::string::npos ? std::string() : text;
}

// The numbers of an OF, OD, OL or OV value as DCMTK writes them in XML.
template <typename T>
std::string NumbersText(const T* values, size_t count, int precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (precision > 0) out.precision(precision);
    for (size_t i = 0; i < count; ++i) out << (i > 0 ? "\\" : "") << values[i];
    return out.str();
}

// The text DCMTK's writeXML gives an element's value.
std::string ValueText(DcmElement& element) {
    if (dynamic_cast<DcmOtherByteOtherWord*>(&element) != nullptr || !element.valueLoaded())
        return std::string();  // binary: written as hidden
    const size_t count = element.getNumberOfValues();
    switch (element.ident()) {
        case EVR_DS: {  // its bytes as stored
            char* value = nullptr;
            Uint32 length = 0;
            element.getString(value, length);
            return value != nullptr && length > 0 ? std::string(value, length) : std::string();
        }
        case EVR_OF: {
            Float32* values = nullptr;
            return element.getFloat32Array(values).good() && values ? NumbersText(values, count, 8) : "";
        }
        case EVR_OD: {
            Float64* values = nullptr;
            return element.getFloat64Array(values).good() && values ? NumbersText(values, count, 17) : "";
        }
        case EVR_OL: {
            Uint32* values = nullptr;
            return element.getUint32Array(values).good() && values ? NumbersText(values, count, 0) : "";
        }
        case EVR_OV: {
            Uint64* values = nullptr;
            return element.getUint64Array(values).good() && values ? NumbersText(values, count, 0) : "";
        }
        default: return detail::ElementText(element);  // DCMTK's normalised read, in one pass
    }
}

DicomdirNode NodeOf(DcmObject& object) {
    DicomdirNode node;
    DcmTag tag = object.getTag();  // a copy: its name is looked up (and kept) on first use
    char text[16];
    std::snprintf(text, sizeof text, "%04x,%04x", tag.getGTag(), tag.getETag());
    node.tag = text;
    node.vr = DcmVR(tag.getVR()).getValidVRName();
    node.name = tag.getTagName();
    node.length = object.getLengthField();
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&object)) {
        node.sequence = true;
        node.hasLength = node.length != DCM_UndefinedLength;
        if (sequence->card() > 0) node.text = "0";
    } else if (auto* element = dynamic_cast<DcmElement*>(&object)) {
        node.text = ReadBack(ValueText(*element));
    }
    return node;
}

std::vector<DicomdirNode> NodesOf(DcmItem& item) {
    std::vector<DicomdirNode> nodes;
    nodes.reserve(item.card());
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
         object = item.nextInContainer(object))
        nodes.push_back(NodeOf(*object));
    return nodes;
}

}  // namespace

bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes) {
    nodes = DicomdirNodes();
    try {
        // Read as entry 29 reads it.
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) return false;
        if (file.loadAllDataIntoMemory().bad()) return false;
        static_cast<void>(detail::DecodeTextValues(*file.getDataset(), true));  // all loaded above
        nodes.meta = NodesOf(*file.getMetaInfo());
        DcmDataset& data = *file.getDataset();
        nodes.dataSet = NodesOf(data);
        for (DcmObject* object = data.nextInContainer(nullptr); object != nullptr;
             object = data.nextInContainer(object)) {
            auto* sequence = dynamic_cast<DcmSequenceOfItems*>(object);
            if (sequence == nullptr) continue;
            for (DcmItem* item : detail::ItemsOf(*sequence)) {
                DicomdirItem record;
                if (item->ident() == EVR_dirRecord) {
                    record.hasOffset = true;
                    record.offset = static_cast<DcmDirectoryRecord*>(item)->getFileOffset();
                }
                record.nodes = NodesOf(*item);
                nodes.records.push_back(std::move(record));
            }
            break;
        }
        return true;
    } catch (...) {
        nodes = DicomdirNodes();
        return false;
    }
}

}  // namespace quordcmtk

namespace quordcmtk::detail {

namespace {

struct OffsetTag {
    DcmTagKey key;
    const char* name;
};
const OffsetTag kRootOffsets[] = {
    {DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
     "Offset of the First Directory Record of the Root Directory Entity (0004,1200)"},
    {DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
     "Offset of the Last Directory Record of the Root Directory Entity (0004,1202)"},
};
const OffsetTag kRecordOffsets[] = {
    {DCM_OffsetOfTheNextDirectoryRecord, "Offset of the Next Directory Record (0004,1400)"},
    {DCM_OffsetOfReferencedLowerLevelDirectoryEntity,
     "Offset of Referenced Lower-Level Directory Entity (0004,1420)"},
    {DCM_RETIRED_MRDRDirectoryRecordOffset, "MRDR Directory Record Offset (0004,1504)"},
};

// The records of a data set's Directory Record Sequence, in file order; false without one.
bool RecordsOf(DcmDataset& data, std::vector<DcmItem*>& records) {
    DcmSequenceOfItems* sequence = nullptr;
    if (data.findAndGetSequence(DCM_DirectoryRecordSequence, sequence).bad() || sequence == nullptr)
        return false;
    records = ItemsOf(*sequence);
    return true;
}

// Where each record began in the file it was parsed from; false when the parser did not keep it.
bool PlacesOf(const std::vector<DcmItem*>& records, std::vector<Uint32>& places) {
    places.clear();
    for (DcmItem* record : records) {
        if (record->ident() != EVR_dirRecord) return false;
        places.push_back(static_cast<DcmDirectoryRecord*>(record)->getFileOffset());
    }
    return true;
}

}  // namespace

bool DirectoryLinks::Read(DcmDataset& data, std::string* why) {
    directory_ = false;
    records_ = 0;
    links_.clear();
    std::vector<DcmItem*> records;
    if (!RecordsOf(data, records)) return true;
    directory_ = true;
    records_ = records.size();
    const auto refuse = [&](const std::string& text) {
        if (why != nullptr)
            *why = "The DICOMDIR's " + text + ": its records could not be linked again in a rewritten file.";
        return false;
    };
    std::vector<Uint32> places;
    if (!PlacesOf(records, places)) return refuse("directory records have no known place in the file");
    std::map<Uint32, long> recordAt;
    for (size_t i = 0; i < places.size(); ++i) recordAt.emplace(places[i], static_cast<long>(i));
    const auto take = [&](DcmItem& item, long record, const OffsetTag& offset) {
        DcmElement* element = nullptr;
        if (item.findAndGetElement(offset.key, element, OFFalse).bad() || element == nullptr) return true;
        const std::string where =
            offset.name + (record < 0 ? std::string() : " in directory record " + std::to_string(record + 1));
        for (unsigned long j = 0; j < element->getVM(); ++j) {
            Uint32 value = 0;
            if (element->getUint32(value, j).bad()) return refuse(where + " holds no byte offset");
            if (value == 0) {
                links_.push_back({record, offset.key, j, -1});
                continue;
            }
            const auto found = recordAt.find(value);
            if (found == recordAt.end())
                return refuse(where + " names byte " + std::to_string(value) +
                              ", where no directory record begins");
            links_.push_back({record, offset.key, j, found->second});
        }
        return true;
    };
    for (const OffsetTag& offset : kRootOffsets)
        if (!take(data, -1, offset)) return false;
    for (size_t i = 0; i < records.size(); ++i)
        for (const OffsetTag& offset : kRecordOffsets)
            if (!take(*records[i], static_cast<long>(i), offset)) return false;
    return true;
}

bool DirectoryLinks::PointAt(DcmDataset& data, const std::string& path) const {
    if (!directory_) return true;
    DcmFileFormat written;
    std::vector<DcmItem*> writtenRecords, records;
    std::vector<Uint32> places;
    if (!Load(path, written, LoadDepth::kWholeFile, false) ||
        !RecordsOf(*written.getDataset(), writtenRecords) || writtenRecords.size() != records_ ||
        !PlacesOf(writtenRecords, places) || !RecordsOf(data, records) || records.size() != records_)
        return false;
    for (const Link& link : links_) {
        DcmItem& item =
            link.record < 0 ? static_cast<DcmItem&>(data) : *records[static_cast<size_t>(link.record)];
        DcmElement* element = nullptr;
        if (item.findAndGetElement(link.tag, element, OFFalse).bad() || element == nullptr) return false;
        const Uint32 place = link.target < 0 ? 0 : places[static_cast<size_t>(link.target)];
        if (element->putUint32(place, link.position).bad()) return false;
    }
    return true;
}

bool DirectoryLinks::HeldBy(const std::string& path) const {
    DcmFileFormat written;
    DirectoryLinks found;
    return Load(path, written, LoadDepth::kWholeFile, false) && found.Read(*written.getDataset()) &&
           found.directory_ == directory_ && found.records_ == records_ && found.links_ == links_;
}

}  // namespace quordcmtk::detail
