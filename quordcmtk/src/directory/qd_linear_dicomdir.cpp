// DCMTK's DICOMDIR interface adding files in time that does not grow with the records indexed.
#include "directory/qd_linear_dicomdir.h"

#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/qd_common.h"
#include "directory/qd_instance_records.h"

namespace fs = std::filesystem;

namespace quordcmtk::detail {

LinearDicomDir::LinearDicomDir() {
    disableBackupMode();
    enableInventMode();  // the checks then let a file lack what is invented
}

// The index and the invented numbers start with the object and are not reset here, so one object
// serves one DICOMDIR. Until this has succeeded in making dir_, Add and Write answer
// EC_IllegalCall.
OFCondition LinearDicomDir::Create(const std::string& path) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing; ec is not looked at, and a
    // path with no file is no error.
    fs::remove(path, ec);  // DCMTK would read an existing file and add to its records
    OFCondition status = selectApplicationProfile(AP_GeneralPurposeMIME);
    if (status.bad()) return status;
    dir_ = std::make_unique<DcmDicomDir>(path.c_str(), DEFAULT_FILESETID);
    return dir_->error();
}

// Whatever way AddFile fails, by status or by exception, ends in Undo, so a caller sees either the
// whole file indexed or the state before the call. After a success made_ and countersBefore_ stay
// as they are until the next Add, which lets the caller still take this one file back with Undo,
// but none before it.
OFCondition LinearDicomDir::Add(const std::string& fileId, const std::string& directory,
                                DcmFileFormat* parsed) {
    // Cleared before anything can fail: otherwise Undo would take out the records of the file
    // added before this one.
    made_.clear();
    countersBefore_ = counters_;
    try {
        const OFCondition result = AddFile(fileId, directory, parsed);
        if (result.bad()) Undo();
        return result;
    } catch (...) {
        Undo();
        throw;
    }
}

// Each record is taken out of the index first, then out of the tree, then freed, since the maps
// are keyed by or point to the record. A second call finds made_ empty and changes nothing.
void LinearDicomDir::Undo() {
    // The deepest first: a record's children made for the file are gone before it.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        DcmDirectoryRecord* const parent = made->first;
        DcmDirectoryRecord* const record = made->second;
        const auto place = places_.find(record);
        // Records that DCMTK placed itself below the root (see rootLevel in AddFile) have no entry
        // in places_ or in the root's Children; they only need removing from the tree.
        if (place != places_.end()) {
            Children& known = children_[parent];
            // A list iterator stays valid while other entries come and go, so the one kept since
            // Insert still names this record's entry, and no search is needed.
            known.order.erase(place->second);
            places_.erase(place);
            // The maps are searched by record, not by key: a file that failed before Know has no
            // entry here, and a key may belong to an earlier sibling that must keep it.
            for (auto key = known.byKey.begin(); key != known.byKey.end();)
                key = key->second == record ? known.byKey.erase(key) : std::next(key);
            for (auto name = known.byName.begin(); name != known.byName.end();)
                name = name->second == record ? known.byName.erase(name) : std::next(name);
            // Found again from the children when next needed.
            for (auto& [key, leaders] : known.leaders) {
                // A leader taken out may uncover others: of children numbered 5, 9, 7 the leaders
                // are 5 and 9, and without the 9 the 7 leads too. Its entry would also hold an
                // iterator to an erased place.
                leaders.known = false;
                leaders.byNumber.clear();
            }
        }
        // The maps are keyed by address, and a later record may be allocated at the same one; an
        // entry left here would give it the children of the freed record.
        children_.erase(record);
        // removeSub only detaches the record and hands it back, so it is freed here.
        delete parent->removeSub(record);
    }
    made_.clear();
    // Without this the next file would skip the numbers invented for the one taken out.
    counters_ = countersBefore_;
}

// Checks the file, then goes down from patient to instance, where Place finds or makes the record
// of each level below the one before. Values are invented next, and the new records are indexed
// last. A failure leaves its partial branch behind for Add to undo.
OFCondition LinearDicomDir::AddFile(const std::string& fileId, const std::string& directory,
                                    DcmFileFormat* parsed) {
    if (!dir_) return EC_IllegalCall;
    const OFFilename filename(fileId.c_str()), folder(directory.c_str());
    OFFilename pathname;
    OFStandard::combineDirAndFilename(pathname, folder, filename, OFTrue);
    // Declared here even when parsed is given, as the reference below may name it and must stay
    // valid to the end of the method.
    DcmFileFormat loaded;
    DcmFileFormat& fileformat = parsed != nullptr ? *parsed : loaded;
    OFCondition result = parsed != nullptr ? Check(filename, *parsed)
                                           : loadAndCheckDicomFile(filename, folder, loaded, OFTrue);
    if (result.bad()) return result;
    DcmDirectoryRecord* root = &dir_->getRootRecord();
    OFString fileID;  // with DICOM's separators
    // A file ID of "DIR/IM1" is recorded as "DIR\IM1"; pathname keeps the form the file system is
    // asked with.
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
    for (const auto& [uid, type] : rootLevel) {
        if (sopClass != uid) continue;
        // addRecord may return a record that was there already. Only a grown count shows a new
        // one, and only a new one may go into made_, or Undo would delete the record of an earlier
        // file.
        const unsigned long before = root->cardSub();
        DcmDirectoryRecord* record = addRecord(root, type, &fileformat, fileID, pathname);
        if (record == nullptr) return EC_CorruptedData;
        if (root->cardSub() > before) made_.emplace_back(root, record);
        return result;
    }
    // Levels not reached stay null, which is where InventOnBranch and the indexing loop below
    // stop.
    DcmDirectoryRecord* branch[4] = {};  // patient, study, series, instance
    bool added[4] = {};
    branch[0] = Place(root, ERT_Patient, fileformat, fileID, pathname, added[0]);
    if (branch[0] == nullptr) {
        result = EC_CorruptedData;
    } else if (sopClass == UID_RETIRED_DetachedPatientManagementMetaSOPClass) {
        // The patient record itself refers to such a file, so no study, series or instance record
        // is made for it.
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
    // Comes before Know because an invented value can be a key: a patient given "DCMTKPAT000000"
    // is indexed under that text, and a later file with this Patient ID joins it.
    InventOnBranch(branch);
    // Known by their keys and numbers once these are final.
    for (int level = 0; level < 4 && branch[level] != nullptr; ++level)
        if (added[level]) Know(level == 0 ? root : branch[level - 1], branch[level]);
    return result;
}

// Puts the tree's lists into the order the index holds, then has DCMTK write the file. Records are
// moved between places, never copied, so the pointers in the index stay valid.
OFCondition LinearDicomDir::Write() {
    if (!dir_) return EC_IllegalCall;
    for (auto& [parent, known] : children_) {
        // Also the long lists of children, whose entries lie among what each file's parse allocated.
        const size_t count = known.order.size();
        // Past this line the order is not empty, which front() below needs: it has at least 256
        // entries, or it was reordered, which takes a sibling to be put before.
        if (!known.reordered && count < 256) continue;
        if (parent->cardSub() != count) {
            // A list that holds children unknown to the index cannot be rebuilt from it, and
            // writing it as it stands would give the wrong order.
            if (known.reordered) return EC_IllegalCall;
            continue;  // the root beside records DCMTK placed itself: appended, never reordered
        }
        // DCMTK's write reaches each child by its place, walking the list from its first entry, so
        // the entries are appended again in order (new entries, which lie together in memory and
        // are walked several times faster than entries freed and made again one by one), then the
        // old ones are taken from the front (which walks nothing), and the children are given back
        // the list as their parent, which the removal took from them.
        DcmObject* const list = known.order.front()->getParent();
        size_t appended = 0;
        // Say the tree holds A, C, B and the order is A, B, C: appending makes A, C, B, A, B, C,
        // and three removals from the front leave A, B, C.
        for (DcmDirectoryRecord* child : known.order) {
            const OFCondition status = parent->insertSub(child);
            // With 3 children and two of them appended, places 4 and 3 are removed, the last
            // first, so that the places still to be removed do not shift.
            if (status.bad()) {
                // Undone, so that the tree holds no record twice.
                while (appended > 0) parent->removeSub(static_cast<unsigned long>(count + --appended));
                for (DcmDirectoryRecord* held : known.order) held->setParent(list);
                return status;
            }
            ++appended;
        }
        // removeSub takes a record pointer or a place; a literal 0 would fit both and be
        // ambiguous, a typed variable picks the place.
        const unsigned long first = 0;
        for (size_t n = count; n > 0; --n) parent->removeSub(first);
        for (DcmDirectoryRecord* child : known.order) child->setParent(list);
        // A second Write then leaves a short list alone unless another record has been put before
        // its siblings.
        known.reordered = false;
    }
    return dir_->write(DICOMDIR_DEFAULT_TRANSFERSYNTAX, EET_UndefinedLength, EGL_withoutGL);
}

// Stands in for the checks of loadAndCheckDicomFile when the caller has parsed the file already.
// The steps build on one another: the SOP class check needs a meta header and a data set, the
// attribute check an accepted SOP class.
OFCondition LinearDicomDir::Check(const OFFilename& filename, DcmFileFormat& file) {
    if (!isFilenameValid(filename)) return EC_IllegalParameter;
    DcmMetaInfo* meta = file.getMetaInfo();
    DcmDataset* data = file.getDataset();
    OFCondition result = EC_Normal;
    if (meta == nullptr || meta->card() == 0) {
        if (fileFormatCheck()) {
            result = EC_FileMetaInfoHeaderMissing;
        } else {
            // Without the strict file format check a missing meta header is made from the data
            // set, so meta has to be fetched again.
            if (data != nullptr) file.validateMetaInfo(data->getOriginalXfer());
            meta = file.getMetaInfo();
        }
    }
    // Replaces an earlier error too: a file with neither header nor data is reported as corrupted.
    if (data == nullptr || data->card() == 0) result = EC_CorruptedData;
    if (result.good()) result = checkSOPClassAndXfer(meta, data, filename);
    if (result.good() && checkMandatoryAttributes(meta, data, filename).bad())
        result = EC_ApplicationProfileViolated;
    return result;
}

// An instance's UID stands under one tag in its file (SOP Instance UID) and another in its record
// (Referenced SOP Instance UID in File). Place asks for the file's tag, Know for the record's, and
// both must lead to the same text.
DcmTagKey LinearDicomDir::MatchKey(E_DirRecType type, bool inRecord) {
    switch (type) {
        case ERT_Patient: return DCM_PatientID;
        case ERT_Study: return DCM_StudyInstanceUID;
        case ERT_Series: return DCM_SeriesInstanceUID;
        default: return inRecord ? DCM_ReferencedSOPInstanceUIDInFile : DCM_SOPInstanceUID;
    }
}

// key is left untouched when the result is false. A key returned here must also be in Know's list
// of numbers, or its leaders would stay empty and records would be appended unsorted.
bool LinearDicomDir::SortKey(E_DirRecType type, DcmTagKey& key) {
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

bool LinearDicomDir::Indexes(E_DirRecType type, const DcmTagKey& key) {
    return key == MatchKey(type, true) || (type == ERT_Patient && key == DCM_PatientName);
}

// A null item gives an empty text. Know stores no empty keys, so looking one up finds nothing.
std::string LinearDicomDir::Text(DcmItem* item, const DcmTagKey& key) {
    // The value DCMTK's getStringFromDataset gives (its normalised read, which asks for each value by
    // its index, counting from the start: a Patient ID of 30,000 values took seconds), in one pass.
    std::string text;
    if (item != nullptr) ItemText(*item, key, text);
    return text;
}

// Looks the file up among the parent's known children and makes a record only when none matches.
// The caller has to pass a new record to Know afterwards, once its values are final; until then
// later files cannot find it.
DcmDirectoryRecord* LinearDicomDir::Place(DcmDirectoryRecord* parent, E_DirRecType type,
                                          DcmFileFormat& fileformat, const OFString& fileID,
                                          const OFFilename& pathname, bool& added) {
    DcmDataset* dataset = fileformat.getDataset();
    Children& known = children_[parent];
    ++recordsVisited;
    DcmDirectoryRecord* record = nullptr;
    std::map<std::pair<int, std::string>, DcmDirectoryRecord*>::const_iterator found;
    // The name counts only when the file has no Patient ID. With neither, nothing is found and the
    // file gets a patient of its own, so two such files end under DCMTKPAT000000 and
    // DCMTKPAT000001.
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
            // The parent took no ownership when the insertion failed, so the record is still this
            // method's to free.
            delete record;
            return nullptr;
        }
        // From here the parent owns the record, and Undo has to know of it.
        made_.emplace_back(parent, record);
    }
    // A record matched by several files keeps the path of the first.
    if (record->getRecordsOriginFile().isEmpty()) record->setRecordsOriginFile(pathname);
    return record;
}

// Series without a number are appended and numbered afterwards, so siblings need not be in
// ascending order. With 5 and then an invented 0, a new series 3 goes before the 5, giving 3, 5,
// 0. Of equal numbers the new one goes behind, as upper_bound looks for a strictly larger one.
OFCondition LinearDicomDir::Insert(DcmDirectoryRecord* parent, DcmDirectoryRecord* record, Children& known) {
    DcmTagKey key;
    Sint32 number = 0;
    Order::iterator before = known.order.end();
    if (SortKey(record->getRecordType(), key) && record->findAndGetSint32(key, number).good()) {
        const Leaders& leaders = LeadersOf(known, key);
        const auto above = leaders.byNumber.upper_bound(number);
        if (above != leaders.byNumber.end()) before = above->second;
    }
    // The tree takes the record at its end whatever its place; only known.order holds the real
    // place until Write.
    const OFCondition status = parent->insertSub(record);
    if (status.bad()) return status;
    if (before != known.order.end()) known.reordered = true;
    // Noted only after the tree has accepted the record, so a failed insertion leaves the index
    // unchanged.
    places_[record] = known.order.insert(before, record);
    return status;
}

LinearDicomDir::Leaders& LinearDicomDir::LeadersOf(Children& known, const DcmTagKey& key) {
    // A missing entry is created as known and empty, which is right: Know makes one for every
    // number a child holds, so its absence means no child has this number.
    Leaders& leaders = known.leaders[key];
    if (leaders.known) return leaders;
    leaders.byNumber.clear();
    for (auto child = known.order.begin(); child != known.order.end(); ++child) {
        ++recordsVisited;
        Sint32 number = 0;
        // Only a strictly larger number leads: children numbered 5, 0, 7, 7 give 5 and the first
        // 7, the places where a smaller newcomer could have to go.
        if ((*child)->findAndGetSint32(key, number).good() &&
            (leaders.byNumber.empty() || number > leaders.byNumber.rbegin()->first))
            leaders.byNumber.emplace_hint(leaders.byNumber.end(), number, child);
    }
    leaders.known = true;
    return leaders;
}

void LinearDicomDir::Know(DcmDirectoryRecord* parent, DcmDirectoryRecord* child) {
    Children& known = children_[parent];
    const E_DirRecType type = child->getRecordType();
    // A study record without a Study Instance UID matches no file.
    if (type != ERT_Study || child->tagExistsWithValue(DCM_StudyInstanceUID)) {
        std::string key = Text(child, MatchKey(type, true));
        // emplace keeps an entry that exists, so of two children with one key the one indexed
        // first goes on being found. The type is part of the key, so records of different kinds
        // never match each other.
        if (!key.empty()) known.byKey.emplace(std::make_pair(static_cast<int>(type), std::move(key)), child);
    }
    if (type == ERT_Patient) {
        std::string name = Text(child, DCM_PatientName);
        if (!name.empty()) known.byName.emplace(std::move(name), child);
    }
    // Its numbers are final now: it leads the children before it by a number larger than theirs.
    const auto place = places_.find(child);
    if (place == places_.end()) return;
    const Order::iterator at = place->second;
    const bool last = std::next(at) == known.order.end();
    DcmTagKey sortedBy;
    const bool sorted = SortKey(type, sortedBy);
    // All five numbers are followed, not just the child's own, because siblings of different types
    // share one list and a newcomer is compared by its own number with all of them.
    for (const DcmTagKey& key : {DCM_SeriesNumber, DCM_InstanceNumber, DCM_RETIRED_OverlayNumber,
                                 DCM_RETIRED_CurveNumber, DCM_RETIRED_LUTNumber}) {
        Sint32 number = 0;
        if (child->findAndGetSint32(key, number).bad()) continue;
        Leaders& leaders = known.leaders[key];
        // Leaders marked unknown are rebuilt from the whole order when asked for, and this child
        // is in it by then.
        if (!leaders.known) continue;
        auto& byNumber = leaders.byNumber;
        if (last) {
            // An appended child has all others before it, so the largest leader is the only one to
            // compare with.
            if (byNumber.empty() || number > byNumber.rbegin()->first)
                byNumber.emplace_hint(byNumber.end(), number, at);
        } else if (sorted && key == sortedBy) {
            // Put before the first child above its number: those before it hold at most the number
            // of the leader before that one.
            const auto above = byNumber.upper_bound(number);
            // Between leaders 2 and 8 a new 5 becomes a leader. With leaders 2, 5 and 8 another 5
            // does not, as the earlier 5 already leads.
            if (above == byNumber.begin() || std::prev(above)->first < number)
                byNumber.emplace_hint(above, number, at);
        } else {
            // Put among the children by another number (DCMTK's records hold one): found again
            // from the children when next needed.
            leaders.known = false;
            byNumber.clear();
        }
    }
}

// Makes a record that belongs to no parent yet; the caller inserts or frees it. The null first
// argument asks the builders for a new record, not the update of an old one.
DcmDirectoryRecord* LinearDicomDir::Build(E_DirRecType type, DcmFileFormat& fileformat,
                                          const OFString& fileID, const OFFilename& pathname) {
    using Builder = DcmDirectoryRecord* (DicomDirInterface::*)(DcmDirectoryRecord*, DcmFileFormat*,
                                                               const OFString&, const OFFilename&);
    // A type InstanceType can return needs an entry here unless it is the image type. Otherwise an
    // image record is built, which Know files under its own type while Place searches under the
    // one asked for, so it would not be found again.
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
    // These three builders take no file ID, so they do not fit the Builder signature and are
    // called apart.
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

// Goes down the branch until a level is missing. Records found rather than made already have their
// values and pass unchanged.
void LinearDicomDir::InventOnBranch(DcmDirectoryRecord* const branch[4]) {
    DcmDirectoryRecord* patient = branch[0];
    if (patient == nullptr || patient->getRecordType() != ERT_Patient) return;
    const auto invent = [&](DcmDirectoryRecord* record, const DcmTagKey& key, unsigned long& counter,
                            const char* prefix = nullptr) {
        // The counter moves on only when a value is really invented, so numbers have no gaps: the
        // first image without an Instance Number gets 1, the next such one 2, however many
        // numbered ones lie between.
        if (!record->tagExistsWithValue(key)) setDefaultValue(record, key, counter++, prefix);
    };
    invent(patient, DCM_PatientID, counters_.patients, "DCMTKPAT");
    if (branch[1] == nullptr) return;
    invent(branch[1], DCM_StudyID, counters_.studies, "DCMTKSTUDY");
    if (branch[2] == nullptr) return;
    invent(branch[2], DCM_SeriesNumber, counters_.series);
    DcmDirectoryRecord* instance = branch[3];
    if (instance == nullptr) return;
    switch (instance->getRecordType()) {
        case ERT_Image:
        case ERT_RTDose:
        case ERT_RTStructureSet:
        case ERT_RTPlan:
        case ERT_StoredPrint:
        case ERT_Surface: invent(instance, DCM_InstanceNumber, counters_.instances); break;
        case ERT_Overlay: invent(instance, DCM_RETIRED_OverlayNumber, counters_.overlays); break;
        case ERT_ModalityLut:
        case ERT_VoiLut: invent(instance, DCM_RETIRED_LUTNumber, counters_.luts); break;
        case ERT_Curve: invent(instance, DCM_RETIRED_CurveNumber, counters_.curves); break;
        default: break;  // nothing is invented for the other kinds
    }
}

// The search does not stop at a match, so a class listed twice would take the last kind. The image
// fallback is remembered as well, which spares unknown classes a new search for each file.
E_DirRecType LinearDicomDir::InstanceType(const OFString& sopClass) {
    const auto known = types_.find(sopClass.c_str());
    if (known != types_.end()) return known->second;
    E_DirRecType type = ERT_Image;
    for (const auto& kind : kInstanceRecords)
        for (const char* uid : kind.sopClasses)
            if (sopClass == uid) type = kind.type;
    types_.emplace(sopClass.c_str(), type);
    return type;
}

}  // namespace quordcmtk::detail
