/*
 * Writes DICOM files whose sequences hold as many items as the caller asks for: functional groups,
 * empty items, directory records, report measurements. All but the writer of comment records fill
 * one sequence through AppendItems, with a lambda that makes the item of a given index, and end in
 * Save. The two image writers first write a fixture to the path, load it back and overwrite it
 * with the enlarged data set. Check turns a bad DCMTK status into a std::runtime_error whose text
 * names the step.
 */
#include "long_sequences.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "fixtures.h"

namespace kestrano::testing {

namespace {

void Check(const OFCondition& status, const char* what) {
    if (status.bad()) throw std::runtime_error(std::string(what) + ": " + status.text());
}

// The item of a one-item sequence of the item, made.
DcmItem& GroupOf(DcmItem& item, const DcmTagKey& sequence) {
    DcmItem* group = nullptr;
    // Item 0 is created along with its sequence when absent, so a second call with the same tag
    // returns the same item. The sequence keeps owning it.
    Check(item.findOrCreateSequenceItem(sequence, group, 0), "functional group");
    return *group;
}

// Appends count items, each from make, to a new sequence inserted into the data set. Appending is
// one step per item whatever their number, where inserting at a position walks to it.
template <typename Make>
void AppendItems(DcmItem& data, const DcmTagKey& tag, int count, Make make) {
    auto sequence = std::make_unique<DcmSequenceOfItems>(tag);
    for (int i = 0; i < count; ++i) {
        // The unique_ptr holds the item until append has succeeded, as the sequence owns it only
        // from then on. Releasing before the check would leak it on failure, and not releasing
        // afterwards would delete it twice.
        std::unique_ptr<DcmItem> item = make(i);
        Check(sequence->append(item.get()), "item");
        item.release();
    }
    // With true, a sequence of the same tag already in the data set is replaced, so the result
    // holds exactly count items.
    Check(data.insert(sequence.get(), true), "sequence");
    sequence.release();
}

// An offset (VR "up"), which putAndInsertUint32 does not make.
void PutOffset(DcmItem& item, const DcmTagKey& tag) {
    auto offset = std::make_unique<DcmUnsignedLongOffset>(DcmTag(tag));
    // The offset stays zero, so records are not linked through it and a reader has only their
    // order in the sequence to go by.
    Check(offset->putUint32(0), "offset");
    Check(item.insert(offset.get(), true), "offset");
    offset.release();
}

void Save(DcmFileFormat& file, const std::filesystem::path& path) {
    // Explicit lengths make sequences and items state their byte counts instead of ending in
    // delimiters, so AddToLastRecord, which searches for delimiters, cannot extend a directory
    // saved here.
    Check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength), "save");
}

}  // namespace

void WriteFunctionalGroupFrames(const std::filesystem::path& path, int frames) {
    DicomFixture fixture = CtFixture();
    fixture.frames = frames;
    // With 2 by 2 pixels the per-frame items make up the bulk of the file: 1000 frames hold just
    // 4000 pixels.
    fixture.rows = fixture.columns = 2;
    WriteDicom(path, fixture);
    DcmFileFormat file;
    Check(file.loadFile(path.c_str()), "load");
    // One item per frame, matching fixture.frames. The index is ignored, so all frames share one
    // spacing, position and orientation.
    AppendItems(*file.getDataset(), DCM_PerFrameFunctionalGroupsSequence, frames, [](int) {
        auto item = std::make_unique<DcmItem>();
        DcmItem& measures = GroupOf(*item, DCM_PixelMeasuresSequence);
        // The doubled backslash is one character, DICOM's separator between values, so this holds
        // two values of 0.5.
        Check(measures.putAndInsertString(DCM_PixelSpacing, "0.5\\0.5"), "spacing");
        Check(measures.putAndInsertString(DCM_SliceThickness, "1.25"), "thickness");
        Check(GroupOf(*item, DCM_PlanePositionSequence)
                  .putAndInsertString(DCM_ImagePositionPatient, "-100\\-100\\0"),
              "position");
        Check(GroupOf(*item, DCM_PlaneOrientationSequence)
                  .putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0"),
              "orientation");
        return item;
    });
    Save(file, path);
}

void WriteEmptyItems(const std::filesystem::path& path, int items) {
    WriteDicom(path, CtFixture());
    DcmFileFormat file;
    Check(file.loadFile(path.c_str()), "load");
    // An item without elements takes only the 8 bytes of its tag and length, so 1000 items add
    // 8000 bytes besides the sequence's header.
    AppendItems(*file.getDataset(), DCM_ReferencedImageSequence, items,
                [](int) { return std::make_unique<DcmItem>(); });
    Save(file, path);
}

// The count includes the three records above the images: 10 records give a patient, a study, a
// series and 7 images, with indexes 3 to 9.
void WriteLargeDicomdir(const std::filesystem::path& path, int records, bool bareImages) {
    DcmFileFormat file;
    DcmMetaInfo& meta = *file.getMetaInfo();
    Check(meta.putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage), "class");
    Check(meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, NewFixtureUid().c_str()), "instance");
    DcmDataset& data = *file.getDataset();
    Check(data.putAndInsertString(DCM_FileSetID, "LARGE"), "file-set");
    PutOffset(data, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity);
    PutOffset(data, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity);
    Check(data.putAndInsertUint16(DCM_FileSetConsistencyFlag, 0), "consistency");
    const std::string study = NewFixtureUid(), series = NewFixtureUid();
    AppendItems(data, DCM_DirectoryRecordSequence, records, [&](int i) {
        auto record = std::make_unique<DcmItem>();
        // The patient, study and series records carry the offsets and the flag in either mode;
        // bareImages drops them from the images alone.
        if (!bareImages || i < 3) {
            PutOffset(*record, DCM_OffsetOfTheNextDirectoryRecord);
            Check(record->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF), "in use");
            PutOffset(*record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity);
        }
        if (i == 0) {
            Check(record->putAndInsertString(DCM_DirectoryRecordType, "PATIENT"), "type");
            Check(record->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100"), "set");
            // These bytes are Latin-1, as the ISO_IR 100 above declares: FC is u with umlaut, EB
            // is e with diaeresis. The first escape ends before "ller" because l is no hexadecimal
            // digit.
            Check(record->putAndInsertString(DCM_PatientName, "M\xFCller^Zo\xEB"), "name");
            Check(record->putAndInsertString(DCM_PatientID, "LARGE-1"), "id");
        } else if (i == 1) {
            Check(record->putAndInsertString(DCM_DirectoryRecordType, "STUDY"), "type");
            Check(record->putAndInsertString(DCM_StudyInstanceUID, study.c_str()), "study");
            Check(record->putAndInsertString(DCM_StudyDate, "20240101"), "date");
        } else if (i == 2) {
            Check(record->putAndInsertString(DCM_DirectoryRecordType, "SERIES"), "type");
            Check(record->putAndInsertString(DCM_Modality, "CT"), "modality");
            Check(record->putAndInsertString(DCM_SeriesInstanceUID, series.c_str()), "series");
        } else {
            char fileId[32];
            // Index 3 gives IMAGES\IM000003, a file ID of two components. An index above 999999
            // widens the number instead of being cut, and even the largest int fits the buffer.
            std::snprintf(fileId, sizeof fileId, "IMAGES\\IM%06d", i);
            Check(record->putAndInsertString(DCM_DirectoryRecordType, "IMAGE"), "type");
            Check(record->putAndInsertString(DCM_ReferencedFileID, fileId), "file");
            // A bare image ends here, with just its type and file ID.
            if (bareImages) return record;
            Check(record->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, UID_CTImageStorage), "class");
            // The index tells the instances of the series apart: image 3 gets the series UID
            // followed by ".3".
            Check(record->putAndInsertString(DCM_ReferencedSOPInstanceUIDInFile,
                                             (series + "." + std::to_string(i)).c_str()),
                  "instance");
            Check(record->putAndInsertString(DCM_InstanceNumber, std::to_string(i).c_str()), "number");
        }
        return record;
    });
    Save(file, path);
}

void WriteNumericReport(const std::filesystem::path& path, int items) {
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    // The meta header is not filled in here: DCMTK derives it on saving from the data set's SOP
    // class and instance, so both must be set.
    Check(data.putAndInsertString(DCM_SOPClassUID, UID_ComprehensiveSRStorage), "class");
    Check(data.putAndInsertString(DCM_SOPInstanceUID, NewFixtureUid().c_str()), "instance");
    Check(data.putAndInsertString(DCM_Modality, "SR"), "modality");
    Check(data.putAndInsertString(DCM_ValueType, "CONTAINER"), "value type");
    // Gives an item a code sequence of one item. It serves both the concept name on the
    // measurement and the unit inside its measured value.
    const auto code = [](DcmItem& item, const DcmTagKey& sequence, const char* value, const char* meaning) {
        DcmItem* coded = nullptr;
        Check(item.findOrCreateSequenceItem(sequence, coded, 0), "code");
        Check(coded->putAndInsertString(DCM_CodeValue, value), "code value");
        Check(coded->putAndInsertString(DCM_CodingSchemeDesignator, "DCM"), "scheme");
        Check(coded->putAndInsertString(DCM_CodeMeaning, meaning), "meaning");
    };
    AppendItems(data, DCM_ContentSequence, items, [&](int i) {
        auto item = std::make_unique<DcmItem>();
        Check(item->putAndInsertString(DCM_RelationshipType, "CONTAINS"), "relationship");
        Check(item->putAndInsertString(DCM_ValueType, "NUM"), "value type");
        code(*item, DCM_ConceptNameCodeSequence, "G-D7FE", "Diameter");
        DcmItem* measured = nullptr;
        Check(item->findOrCreateSequenceItem(DCM_MeasuredValueSequence, measured, 0), "measured");
        // Item 123 gets "26.3", from 123 % 97 and 123 % 10. The numbers repeat only after 970
        // items.
        const std::string number = std::to_string(i % 97) + "." + std::to_string(i % 10);
        Check(measured->putAndInsertString(DCM_NumericValue, number.c_str()), "number");
        code(*measured, DCM_MeasurementUnitsCodeSequence, "mm", "millimeter");
        return item;
    });
    Save(file, path);
}

void WriteDicomdirOfComments(const std::filesystem::path& path, uint32_t records, uint32_t length,
                             bool latin) {
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    data.putAndInsertString(DCM_FileSetID, "KESTRANO");
    data.putAndInsertUint32(DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0);
    data.putAndInsertUint32(DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0);
    data.putAndInsertUint16(DCM_FileSetConsistencyFlag, 0);
    // Each character is one byte, so length counts bytes: 100 records of 10000 hold a million
    // bytes of comments. E9 is e acute in Latin-1, which is why latin also makes each record
    // declare ISO_IR 100.
    const std::string comment(length, latin ? '\xE9' : 'c');
    for (uint32_t i = 0; i < records; ++i) {
        DcmItem* record = nullptr;
        // Item number -2 makes DCMTK append a new item on each pass; 0 would return the first
        // record again.
        if (data.findOrCreateSequenceItem(DCM_DirectoryRecordSequence, record, -2).bad())
            throw std::runtime_error("no record");
        record->putAndInsertUint32(DCM_OffsetOfTheNextDirectoryRecord, 0);
        record->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF);
        record->putAndInsertUint32(DCM_OffsetOfReferencedLowerLevelDirectoryEntity, 0);
        record->putAndInsertString(DCM_DirectoryRecordType, "PATIENT");
        if (latin) record->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        const std::string number = std::to_string(i);
        record->putAndInsertString(DCM_PatientName, ("LONG^" + number).c_str());
        record->putAndInsertString(DCM_PatientID, ("P" + number).c_str());
        record->putAndInsertString(DCM_PatientComments, comment.c_str());
    }
    file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage);
    file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.826.0.1.3680043.8.498.3");
    // Without an encoding type DCMTK writes undefined lengths, so the sequence and its records end
    // in delimiters, the form AddToLastRecord needs. Save would give them lengths.
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) throw std::runtime_error("no DICOMDIR");
}

}  // namespace kestrano::testing
