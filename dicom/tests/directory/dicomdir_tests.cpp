// The DICOMDIR tree, its building from the XML text, and creation and loading through the wrapper.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fixtures.h"
#include "in_child.h"
#include "limited_heap.h"
#include "long_sequences.h"
#include "not_files.h"
#include "validators.h"

namespace kt = kestrano::testing;

namespace {

// An XML document of the wrapper's layout whose record sequence holds the given items; root, when
// given, is the offset of the first root record.
std::string Document(const std::string& items, const std::string& root = "") {
    return "<?xml version=\"1.0\"?><file-format>"
           "<meta-header><element tag=\"0002,0010\" vr=\"UI\" len=\"20\" name=\"TransferSyntaxUID\">"
           "1.2.840.10008.1.2.1</element></meta-header>"
           "<data-set><element tag=\"0004,1130\" vr=\"CS\" len=\"4\" name=\"FileSetID\">KEST</element>" +
           (root.empty() ? std::string()
                         : "<element tag=\"0004,1200\" vr=\"UL\" len=\"4\">" + root + "</element>") +
           "<sequence tag=\"0004,1220\" vr=\"SQ\" len=\"100\" name=\"DirectoryRecordSequence\">" + items +
           "</sequence></data-set></file-format>";
}

std::string Record(const std::string& type, const std::string& more = "") {
    return "<item><element tag=\"0004,1430\" vr=\"CS\" len=\"" + std::to_string(type.size()) +
           "\" name=\"DirectoryRecordType\">" + type + "</element>" + more + "</item>";
}

// A record as the wrapper writes it: its place in the file, its next and lower-level offsets.
std::string Linked(int at, int next, int lower, const std::string& type, const std::string& id = "") {
    return "<item offset=\"" + std::to_string(at) + "\"><element tag=\"0004,1400\">" + std::to_string(next) +
           "</element><element tag=\"0004,1420\">" + std::to_string(lower) +
           "</element><element tag=\"0004,1430\">" + type + "</element>" +
           (id.empty() ? std::string()
                       : "<element tag=\"0010,0020\" name=\"PatientID\">" + id + "</element>") +
           "</item>";
}

// Each patient of a tree as "id:studies/series/images".
std::string Shape(const Dcm_DICOMDIR& tree) {
    std::string out;
    for (const auto& p : tree.GetPatientList()) {
        int series = 0, images = 0;
        for (const auto& s : p->GetStudyList()) {
            series += s->GetSeriesCount();
            for (const auto& se : s->GetSerieList()) images += se->GetImagesCount();
        }
        const Dcm_DIRElement* id = p->GetElementByName("PatientID");
        out += (out.empty() ? "" : " ") + (id ? id->GetText() : std::string("?")) + ":" +
               std::to_string(p->GetStudysCount()) + "/" + std::to_string(series) + "/" +
               std::to_string(images);
    }
    return out;
}

// Patients / studies / series / images of a tree, as "p/s/se/i".
std::string Counts(const Dcm_DICOMDIR& tree) {
    int studies = 0, series = 0, images = 0;
    for (const auto& p : tree.GetPatientList()) {
        studies += p->GetStudysCount();
        for (const auto& s : p->GetStudyList()) {
            series += s->GetSeriesCount();
            for (const auto& se : s->GetSerieList()) images += se->GetImagesCount();
        }
    }
    return std::to_string(tree.GetPatientsCount()) + "/" + std::to_string(studies) + "/" +
           std::to_string(series) + "/" + std::to_string(images);
}

// The same counts from DCMTK's reading of the DICOMDIR.
std::string DcmtkCounts(const std::string& path) {
    DcmDicomDir dicomdir(path.c_str());
    if (dicomdir.error().bad()) return std::string("DCMTK cannot read: ") + dicomdir.error().text();
    int counts[4] = {0, 0, 0, 0};
    const E_DirRecType types[4] = {ERT_Patient, ERT_Study, ERT_Series, ERT_Image};
    DcmDirectoryRecord& root = dicomdir.getRootRecord();
    for (unsigned long p = 0; p < root.cardSub(); ++p) {
        DcmDirectoryRecord* patient = root.getSub(p);
        if (patient->getRecordType() != types[0]) continue;
        ++counts[0];
        for (unsigned long s = 0; s < patient->cardSub(); ++s) {
            DcmDirectoryRecord* study = patient->getSub(s);
            if (study->getRecordType() != types[1]) continue;
            ++counts[1];
            for (unsigned long se = 0; se < study->cardSub(); ++se) {
                DcmDirectoryRecord* series = study->getSub(se);
                if (series->getRecordType() != types[2]) continue;
                ++counts[2];
                for (unsigned long i = 0; i < series->cardSub(); ++i) {
                    if (series->getSub(i)->getRecordType() == types[3]) ++counts[3];
                }
            }
        }
    }
    return std::to_string(counts[0]) + "/" + std::to_string(counts[1]) + "/" + std::to_string(counts[2]) +
           "/" + std::to_string(counts[3]);
}

// Every patient, study, series and image record of a tree as "P id", "S id/study", "E id/study/series"
// and "I id/study/series/instance", sorted.
std::vector<std::string> Records(const Dcm_DICOMDIR& tree) {
    auto text = [](const auto& record, const char* name) {
        const Dcm_DIRElement* e = record.GetElementByName(name);
        return e ? e->GetText() : std::string("?");
    };
    std::vector<std::string> out;
    for (const auto& p : tree.GetPatientList()) {
        const std::string pk = text(*p, "PatientID");
        out.push_back("P " + pk);
        for (const auto& s : p->GetStudyList()) {
            const std::string sk = pk + "/" + text(*s, "StudyInstanceUID");
            out.push_back("S " + sk);
            for (const auto& se : s->GetSerieList()) {
                const std::string ek = sk + "/" + text(*se, "SeriesInstanceUID");
                out.push_back("E " + ek);
                for (const auto& i : se->GetImageList())
                    out.push_back("I " + ek + "/" + text(*i, "ReferencedSOPInstanceUIDInFile"));
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same records as DCMTK's reading of the DICOMDIR file holds them.
std::vector<std::string> DcmtkRecords(const std::string& path) {
    DcmDicomDir dicomdir(path.c_str());
    if (dicomdir.error().bad()) return {std::string("DCMTK cannot read: ") + dicomdir.error().text()};
    auto text = [](DcmDirectoryRecord* record, const DcmTagKey& key) {
        OFString value;
        record->findAndGetOFString(key, value);
        return std::string(value.c_str());
    };
    std::vector<std::string> out;
    DcmDirectoryRecord& root = dicomdir.getRootRecord();
    for (unsigned long p = 0; p < root.cardSub(); ++p) {
        DcmDirectoryRecord* patient = root.getSub(p);
        if (patient->getRecordType() != ERT_Patient) continue;
        const std::string pk = text(patient, DCM_PatientID);
        out.push_back("P " + pk);
        for (unsigned long s = 0; s < patient->cardSub(); ++s) {
            DcmDirectoryRecord* study = patient->getSub(s);
            if (study->getRecordType() != ERT_Study) continue;
            const std::string sk = pk + "/" + text(study, DCM_StudyInstanceUID);
            out.push_back("S " + sk);
            for (unsigned long e = 0; e < study->cardSub(); ++e) {
                DcmDirectoryRecord* series = study->getSub(e);
                if (series->getRecordType() != ERT_Series) continue;
                const std::string ek = sk + "/" + text(series, DCM_SeriesInstanceUID);
                out.push_back("E " + ek);
                for (unsigned long i = 0; i < series->cardSub(); ++i) {
                    DcmDirectoryRecord* image = series->getSub(i);
                    if (image->getRecordType() == ERT_Image)
                        out.push_back("I " + ek + "/" + text(image, DCM_ReferencedSOPInstanceUIDInFile));
                }
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(DicomdirElementTest, TagParts) {
    Dcm_DIRElement fresh;
    EXPECT_EQ(fresh.GetTag(), "0");
    EXPECT_EQ(fresh.GetVR(), "0");
    EXPECT_EQ(fresh.GetName(), "0");
    EXPECT_EQ(fresh.GetText(), "0");
    EXPECT_EQ(fresh.GetLength(), 0);
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"0", "", ""}, {"0008,0060", "0008", "0060"}, {"12345", "", "1234"}, {",0010", "", "0010"},
        {"", "", ""},
    };
    for (const auto& [tag, group, element] : cases) {
        Dcm_DIRElement e;
        e.SetTag(tag);
        EXPECT_EQ(e.GetGroupe(), group) << tag;
        EXPECT_EQ(e.GetElement(), element) << tag;
    }
}

TEST(DicomdirTreeTest, LookupsAndRanges) {
    Dcm_DICOMDIR tree("unused");
    EXPECT_THROW(tree.GetPatientAt(0), std::out_of_range);
    EXPECT_EQ(tree.GetFirstPatient(), nullptr);
    auto image = std::make_unique<Dcm_DIRImage>();
    for (const char* text : {"first", "second"}) {
        auto e = std::make_unique<Dcm_DIRElement>();
        e->SetName("ReferencedFileID");
        e->SetTag("0004,1500");
        e->SetText(text);
        image->AddElement(std::move(e));
    }
    image->AddElement(nullptr);
    EXPECT_EQ(image->GetElementsCount(), 2);
    EXPECT_EQ(image->GetElementByName("ReferencedFileID")->GetText(), "first");
    EXPECT_EQ(image->GetElementByName("referencedfileid"), nullptr);
    EXPECT_EQ(image->GetElementByTag("0004,1500")->GetText(), "first");
    auto serie = std::make_unique<Dcm_DIRSerie>();
    serie->AddImage(std::move(image));
    EXPECT_EQ(serie->GetElementByName("ReferencedFileID"), nullptr);  // a series does not search its images
    EXPECT_THROW(serie->GetImageAt(1), std::out_of_range);
    auto study = std::make_unique<Dcm_DIRStudy>();
    Dcm_DIRSerie* kept = serie.get();
    study->AddSerie(std::move(serie));
    study->AddSerie(std::make_unique<Dcm_DIRSerie>());
    EXPECT_EQ(study->GetFirstSerie(), kept);
    EXPECT_NE(study->GetLastSerie(), kept);
    EXPECT_EQ(study->GetSerieByTag("0020,000E"), nullptr);
}

TEST(DicomdirXmlTest, RecordOrderBuildsTheTree) {
    const std::string privateRecord =
        "<item><element tag=\"0004,1430\" name=\"DirectoryRecordType\">PRIVATE</element>"
        "<element tag=\"0029,0010\">x</element></item>";
    struct Case {
        const char* name;
        std::string items;
        const char* counts;
    };
    const Case cases[] = {
        {"one chain, two images",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("IMAGE"),
         "1/1/1/2"},
        {"two patients",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("PATIENT") +
             Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("SERIES") + Record("IMAGE"),
         "2/2/3/3"},
        {"private record",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + privateRecord + Record("IMAGE"), "1/1/1/1"},
        {"series without images",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("SERIES") + Record("IMAGE"),
         "1/1/2/1"},
        // Records the tree does not show end a patient's last series: the patient stays.
        {"structure set ends a patient",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("SERIES") +
             Record("RT STRUCTURE SET") + Record("PATIENT") + Record("STUDY") + Record("SERIES") +
             Record("IMAGE"),
         "2/2/3/2"},
        {"report and presentation state end the sequence",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("SERIES") +
             Record("SR DOCUMENT") + Record("SERIES") + Record("PRESENTATION"),
         "1/1/3/1"},
        // The last records hold nothing below them: the chain before them is not added twice.
        {"trailing patient",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("PATIENT"),
         "2/1/1/1"},
        {"trailing series",
         Record("PATIENT") + Record("STUDY") + Record("SERIES") + Record("IMAGE") + Record("SERIES"),
         "1/1/2/1"},
        {"image before its series", Record("IMAGE") + Record("SERIES") + Record("STUDY") + Record("PATIENT"),
         "1/1/1/1"},
        {"no patient at all", Record("STUDY") + Record("SERIES") + Record("IMAGE"), "0/0/0/0"},
        {"no records", "", "0/0/0/0"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto tree = Dcm_DICOMDIRFromXml(Document(c.items), error);
        ASSERT_NE(tree, nullptr) << c.name << ": " << error;
        EXPECT_EQ(Counts(*tree), c.counts) << c.name;
    }
}

// Records are placed by their links; a file whose links cannot be followed keeps the order rule.
TEST(DicomdirXmlTest, LinksBuildTheTree) {
    // Both patients come first; each one's study, series and image follow apart.
    const std::string patients = Linked(10, 20, 30, "PATIENT", "A") + Linked(20, 0, 60, "PATIENT", "B");
    const std::string rest = Linked(30, 0, 40, "STUDY") + Linked(40, 0, 50, "SERIES") +
                             Linked(50, 0, 0, "IMAGE") + Linked(60, 0, 70, "STUDY") +
                             Linked(70, 0, 80, "SERIES");
    const char* byOrder = "A:0/0/0 B:2/2/2";
    struct Case {
        const char* name;
        std::string items;
        std::string root;
        const char* shape;
    };
    const Case cases[] = {
        {"links", patients + rest + Linked(80, 0, 0, "IMAGE"), "10", "A:1/1/1 B:1/1/1"},
        // Missing offsets end a chain; a record of another kind is passed over with what its own
        // links lead to, and a record no chain reaches stays out.
        {"ends, other kinds and strays",
         patients + Linked(30, 95, 40, "STUDY") + Linked(40, 0, 50, "SERIES") + Linked(50, 0, 0, "IMAGE") +
             Linked(60, 0, 70, "STUDY") + Linked(70, 0, 80, "SERIES") +
             "<item offset=\"80\"><element tag=\"0004,1430\">IMAGE</element></item>" +
             Linked(95, 0, 60, "PRIVATE") + Linked(90, 0, 0, "IMAGE"),
         "10", "A:1/1/1 B:1/1/1"},
        {"an image that leads back to itself", patients + rest + Linked(80, 80, 0, "IMAGE"), "10", byOrder},
        {"a series reached twice",
         patients + Linked(30, 0, 40, "STUDY") + Linked(40, 0, 50, "SERIES") + Linked(50, 0, 0, "IMAGE") +
             Linked(60, 0, 70, "STUDY") + Linked(70, 40, 80, "SERIES") + Linked(80, 0, 0, "IMAGE"),
         "10", byOrder},
        {"an offset to no record", patients + rest + Linked(80, 0, 0, "IMAGE"), "11", byOrder},
        {"no root offset", patients + rest + Linked(80, 0, 0, "IMAGE"), "", byOrder},
        {"a malformed offset", patients + rest + Linked(80, 0, 0, "IMAGE"), "1O", byOrder},
        {"an item without its place", patients + rest + Record("IMAGE"), "10", byOrder},
        {"no records", "", "0", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto tree = Dcm_DICOMDIRFromXml(Document(c.items, c.root), error);
        ASSERT_NE(tree, nullptr) << c.name << ": " << error;
        EXPECT_EQ(Shape(*tree), c.shape) << c.name;
    }
}

TEST(DicomdirXmlTest, ElementsOfRecordsAndOfTheDicomdir) {
    const std::string items =
        Record("PATIENT",
               "<element tag=\"0010,0010\" vr=\"PN\" len=\"8\" name=\"PatientName\">DOE^JOHN</element>") +
        Record("STUDY") + Record("SERIES") +
        Record("IMAGE", "<element/><element tag=\"0004,1500\" name=\"ReferencedFileID\">A\\B</element>") +
        Record("IMAGE", "<element tag=\"0040,A730\" name=\"Nested\"><item/></element>") +
        // An earlier child whose text is one of the words decides the type.
        "<item><element name=\"Comment\">STUDY</element><element tag=\"0004,1430\">IMAGE</element></item>";
    std::string error;
    const auto tree = Dcm_DICOMDIRFromXml(Document(items), error);
    ASSERT_NE(tree, nullptr) << error;
    ASSERT_EQ(Counts(*tree), "1/2/1/2");

    const auto& own = tree->GetDICOMDIRElmList();
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0]->GetTag(), "0002,0010");
    EXPECT_EQ(own[1]->GetText(), "KEST");
    EXPECT_EQ(own[2]->GetName(), "DirectoryRecordSequence");  // the sequence comes last, without text
    EXPECT_EQ(own[2]->GetText(), "0");
    EXPECT_EQ(own[2]->GetLength(), 100);

    const Dcm_DIRPatient& patient = *tree->GetPatientAt(0);
    ASSERT_EQ(patient.GetPATIENTElmList().size(), 2u);
    EXPECT_EQ(patient.GetElementByName("PatientName")->GetText(), "DOE^JOHN");
    EXPECT_EQ(patient.GetElementByName("PatientName")->GetLength(), 8);
    EXPECT_EQ(patient.GetElementByName("DirectoryRecordType")->GetText(), "PATIENT");

    const Dcm_DIRSerie& serie = *patient.GetStudyAt(0)->GetSerieAt(0);
    const Dcm_DIRImage& first = *serie.GetImageAt(0);
    ASSERT_EQ(first.GetElementsCount(), 3);
    const Dcm_DIRElement& bare = *first.GetElementList()[1];
    EXPECT_EQ(bare.GetTag() + bare.GetVR() + bare.GetName() + std::to_string(bare.GetLength()), "0000");
    EXPECT_EQ(first.GetElementByName("ReferencedFileID")->GetText(), "A\\B");
    EXPECT_EQ(serie.GetImageAt(1)->GetElementByName("Nested")->GetText(), "0");
    EXPECT_EQ(patient.GetStudyAt(1)->GetSTUDYElmList().size(), 2u);
}

TEST(DicomdirXmlTest, DocumentsOfAnotherLayoutAreRefused) {
    const std::pair<std::string, const char*> cases[] = {
        {"<file-format><data-set><sequence/></data-set></file-format>", "meta-header"},
        {"<file-format><meta-header/></file-format>", "data-set"},
        {"<file-format><meta-header/><data-set/></file-format>", "sequence"},
        {Document("<item><element len=\"12x\">PATIENT</element></item>"),
         "'12x' is not a valid integer value"},
        {Document("<item><element len=\"99999999999\">PATIENT</element></item>"), "not a valid integer"},
        {"<file-format><meta-header>", "cannot be read"},
        {"", "cannot be read"},
    };
    for (const auto& [xml, reason] : cases) {
        std::string error;
        EXPECT_EQ(Dcm_DICOMDIRFromXml(xml, error), nullptr) << xml;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

// 2 patients, 3 studies, 4 series written with DCMTK, indexed by the wrapper, read back by DCMTK
// and by the loader.
TEST(DicomdirWrapperTest, CreatedDicomdirHasTheFolderTree) {
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    struct File {
        const char *patient, *study, *series;
        int instance;
    };
    const File files[] = {
        {"P1", "1.2.826.0.1.3680043.2.1125.9.1", "1.2.826.0.1.3680043.2.1125.9.11", 1},
        {"P1", "1.2.826.0.1.3680043.2.1125.9.1", "1.2.826.0.1.3680043.2.1125.9.11", 2},
        {"P1", "1.2.826.0.1.3680043.2.1125.9.1", "1.2.826.0.1.3680043.2.1125.9.12", 1},
        {"P1", "1.2.826.0.1.3680043.2.1125.9.2", "1.2.826.0.1.3680043.2.1125.9.21", 1},
        {"P2", "1.2.826.0.1.3680043.2.1125.9.3", "1.2.826.0.1.3680043.2.1125.9.31", 1},
    };
    int n = 0;
    for (const File& f : files) {
        kt::DicomFixture fixture = kt::CtFixture();
        fixture.values = {{"0010,0020", f.patient},
                          {"0010,0010", std::string("NAME^") + f.patient},
                          {"0020,000D", f.study},
                          {"0020,000E", f.series},
                          {"0020,0013", std::to_string(f.instance)},
                          {"0008,0018", std::string(f.series) + "." + std::to_string(f.instance)}};
        std::filesystem::create_directories(dir.path() / f.patient);
        kt::WriteDicom(dir.path() / f.patient / ("IM" + std::to_string(++n)), fixture);
    }
    kt::WriteText(dir.path() / "README", "not an image");

    DCM_COMMAND command;
    ASSERT_TRUE(command.DCMTKCreateDICOMDIR(dir.path().string()));
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "DICOMDIR Generation ...");
    EXPECT_EQ(recorder.waitBars[0]->actions.back(), "This treatment take a few moment, please wait ...");
    EXPECT_FALSE(recorder.waitBars[0]->barVisible);
    EXPECT_FALSE(recorder.waitBars[0]->alive);

    const std::string dicomdir = (dir.path() / "DICOMDIR").string();
    EXPECT_EQ(DcmtkCounts(dicomdir), "2/3/4/5");
    const auto tree = command.DCMTKLoadDICOMDIR(dicomdir, "");
    ASSERT_NE(tree, nullptr) << (recorder.messages.empty() ? "" : recorder.messages[0].text);
    EXPECT_EQ(Counts(*tree), "2/3/4/5");
    EXPECT_EQ(tree->GetPatientAt(0)->GetElementByName("PatientID")->GetText(), "P1");

    // Made again over the existing one; a folder that cannot be indexed keeps the old DICOMDIR.
    EXPECT_TRUE(command.DCMTKCreateDICOMDIR(dir.path().string()));
    EXPECT_EQ(DcmtkCounts(dicomdir), "2/3/4/5");
    EXPECT_FALSE(command.DCMTKCreateDICOMDIR((dir.path() / "missing").string()));
    EXPECT_TRUE(recorder.messages.empty());
}

// A folder as users keep them: file names that are no File-ID are indexed all the same; a file
// that cannot be indexed is named, with the reason, in one warning and in the caller's list.
TEST(DicomdirWrapperTest, OrdinaryFileNamesAndFilesLeftOut) {
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    for (int i = 1; i <= 3; ++i) {
        kt::DicomFixture ct = kt::CtFixture();
        ct.values = {{"0010,0020", "P1"},
                     {"0020,000D", "1.2.826.0.1.3680043.2.1125.9.1"},
                     {"0020,000E", "1.2.826.0.1.3680043.2.1125.9.11"},
                     {"0020,0013", std::to_string(i)}};
        kt::WriteDicom(dir.path() / ("ct_slice_00" + std::to_string(i) + ".dcm"), ct);
    }
    std::filesystem::copy_file(dir.path() / "ct_slice_002.dcm", dir.path() / "ct_slice_002_again.dcm");

    DCM_COMMAND command;
    std::vector<std::string> leftOut;
    ASSERT_TRUE(command.DCMTKCreateDICOMDIR(dir.path().string(), &leftOut));
    const std::string why = "ct_slice_002_again.dcm: same SOP Instance UID as ct_slice_002.dcm";
    EXPECT_EQ(leftOut, std::vector<std::string>{why});
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtWarning);
    EXPECT_EQ(recorder.messages[0].text, "These files are not in the DICOMDIR:\n" + why);
    EXPECT_FALSE(recorder.waitBars[0]->alive);

    const std::string dicomdir = (dir.path() / "DICOMDIR").string();
    EXPECT_EQ(DcmtkCounts(dicomdir), "1/1/1/3");
    const auto tree = command.DCMTKLoadDICOMDIR(dicomdir, "");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Counts(*tree), "1/1/1/3");
}

// A folder holding what is no file (a named pipe, a socket, links to nothing and to a device):
// the creation ends, never opens them, indexes the image and names each of them with the reason,
// in the sub-folders too.
TEST(DicomdirWrapperTest, WhatIsNoFileIsNamedNeverOpened) {
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    kt::WriteDicom(dir.path() / "ct.dcm", kt::CtFixture());
    std::filesystem::create_directory(dir.path() / "sub");
    const kt::NotFiles top(dir.path().string());
    const kt::NotFiles below((dir.path() / "sub").string());
    ASSERT_TRUE(top.Ok() && below.Ok());
    std::vector<std::string> expected;
    for (const auto& e : top.Entries())
        expected.push_back(std::filesystem::path(e.path).filename().string() + ": " + e.reason);
    for (const auto& e : below.Entries())
        expected.push_back("sub/" + std::filesystem::path(e.path).filename().string() + ": " + e.reason);
    std::sort(expected.begin(), expected.end());

    DCM_COMMAND command;
    std::vector<std::string> leftOut;
    bool created = false;
    EXPECT_TRUE(
        kt::EndsPromptly([&] { created = command.DCMTKCreateDICOMDIR(dir.path().string(), &leftOut); },
                         {top.Pipe(), below.Pipe()}));
    EXPECT_TRUE(created);
    EXPECT_EQ(leftOut, expected);
    ASSERT_EQ(recorder.messages.size(), 1u);
    std::string text = "These files are not in the DICOMDIR:";
    for (const std::string& line : expected) text += "\n" + line;
    EXPECT_EQ(recorder.messages[0].text, text);
    EXPECT_EQ(DcmtkCounts((dir.path() / "DICOMDIR").string()), "1/1/1/1");

    // Nothing but such entries: no DICOMDIR, and still each is named.
    std::filesystem::remove(dir.path() / "ct.dcm");
    std::filesystem::remove(dir.path() / "DICOMDIR");
    recorder.Clear();
    EXPECT_TRUE(
        kt::EndsPromptly([&] { created = command.DCMTKCreateDICOMDIR(dir.path().string(), &leftOut); },
                         {top.Pipe(), below.Pipe()}));
    EXPECT_FALSE(created);
    EXPECT_EQ(leftOut, expected);
}

// DICOMDIRs made by DCMTK's dcmmkdir hold records the tree does not show (structure sets, reports,
// presentation states) at the end of a patient's series: every patient, study, series and image
// record DCMTK reads is in the tree all the same.
TEST(DicomdirWrapperTest, DcmmkdirDicomdirsWithOtherRecords) {
    ASSERT_TRUE(std::string(KESTRANO_DCMMKDIR).size() > 0) << "dcmmkdir (package dcmtk) is not installed";
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    const std::string studyOne = kt::NewFixtureUid(), studyTwo = kt::NewFixtureUid();
    auto write = [&](const std::string& name, kt::DicomFixture f, const std::string& patient,
                     const std::string& study, const std::string& series = kt::NewFixtureUid()) {
        f.values.insert(f.values.end(), {{"0010,0020", patient},
                                         {"0010,0010", "NAME^" + patient},
                                         {"0020,000D", study},
                                         {"0020,000E", series},
                                         {"0020,0010", "1"},
                                         {"0020,0011", "1"}});
        kt::WriteDicom(dir.path() / name, f);
    };
    kt::DicomFixture rt = kt::RtStructFixture();
    rt.values.insert(rt.values.end(), {{"3006,0008", "20150312"}, {"3006,0009", "101530"}});
    kt::DicomFixture pr = kt::CtFixture();
    pr.modality = "PR";
    pr.sopClassUid = "1.2.840.10008.5.1.4.1.1.11.1";  // grayscale softcopy presentation state
    pr.withPixelData = false;
    pr.values = {{"0070,0080", "LABEL"}, {"0070,0082", "20150312"}, {"0070,0083", "101530"}};
    kt::DicomFixture sr = kt::CtFixture();
    sr.modality = "SR";
    sr.sopClassUid = "1.2.840.10008.5.1.4.1.1.88.11";  // basic text SR
    sr.withPixelData = false;
    sr.values = {{"0040,A491", "COMPLETE"},
                 {"0040,A493", "UNVERIFIED"},
                 {"0008,0023", "20150312"},
                 {"0008,0033", "101530"}};

    const std::string ctSeries = kt::NewFixtureUid();
    kt::DicomFixture second = kt::CtFixture();
    second.values.push_back({"0020,0013", "2"});
    write("CT1", kt::CtFixture(), "ONE", studyOne, ctSeries);
    write("CT2", second, "ONE", studyOne, ctSeries);
    write("RT1", rt, "ONE", studyOne);
    write("MR1", kt::MrFixture(), "TWO", studyTwo);
    struct Case {
        const char* name;
        std::vector<std::string> files;
        int otherRecords;  // records of other kinds than the four the tree shows
    };
    const Case cases[] = {
        {"patient ONE ends with a structure set", {"CT1", "CT2", "RT1", "MR1"}, 1},
        {"the last records are a report and a presentation state",
         {"CT1", "CT2", "RT1", "MR1", "SR1", "PR1"},
         3},
    };
    for (const Case& c : cases) {
        if (c.otherRecords == 3) {
            write("PR1", pr, "TWO", studyTwo);
            write("SR1", sr, "TWO", studyTwo);
            // A report record needs the document's title.
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(dir.File("SR1").c_str()).good());
            DcmItem* title = nullptr;
            ASSERT_TRUE(
                file.getDataset()->findOrCreateSequenceItem(DCM_ConceptNameCodeSequence, title).good());
            title->putAndInsertString(DCM_CodeValue, "18748-4");
            title->putAndInsertString(DCM_CodingSchemeDesignator, "LN");
            title->putAndInsertString(DCM_CodeMeaning, "Diagnostic Imaging Report");
            ASSERT_TRUE(file.saveFile(dir.File("SR1").c_str(), EXS_LittleEndianExplicit).good());
        }
        std::filesystem::remove(dir.path() / "DICOMDIR");
        std::string files;
        for (const std::string& f : c.files) files += " " + f;
        bool made = false;
        const std::string log = kt::RunDcmmkdir(dir.path().string(), "+D DICOMDIR" + files, &made);
        ASSERT_TRUE(made) << c.name << ": " << log;
        const std::string dicomdir = dir.File("DICOMDIR");
        // The records of other kinds are there, as dcmdump lists them.
        DcmFileFormat check;
        ASSERT_TRUE(check.loadFile(dicomdir.c_str()).good());
        DcmSequenceOfItems* sequence = nullptr;
        ASSERT_TRUE(check.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, sequence).good());
        int other = 0;
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            OFString type;
            sequence->getItem(i)->findAndGetOFString(DCM_DirectoryRecordType, type);
            if (type != "PATIENT" && type != "STUDY" && type != "SERIES" && type != "IMAGE") ++other;
        }
        ASSERT_EQ(other, c.otherRecords) << c.name << ": " << log;

        DCM_COMMAND command;
        const auto tree = command.DCMTKLoadDICOMDIR(dicomdir, "");
        ASSERT_NE(tree, nullptr) << c.name;
        const std::vector<std::string> expected = DcmtkRecords(dicomdir);
        EXPECT_EQ(Counts(*tree), DcmtkCounts(dicomdir)) << c.name;
        EXPECT_EQ(DcmtkCounts(dicomdir), c.otherRecords == 1 ? "2/2/3/3" : "2/2/5/3") << c.name;
        EXPECT_EQ(Records(*tree), expected) << c.name;
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(DicomdirWrapperTest, XmlFolderAndFailures) {
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    DCM_COMMAND command;
    // Not a DICOMDIR: an error message, no tree, and no older XML file read in its place.
    kt::WriteText(dir.path() / "DICOMDIR.XML", Document(Record("PATIENT")));
    EXPECT_EQ(command.DCMTKLoadDICOMDIR((dir.path() / "missing").string(), dir.path().string()), nullptr);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(recorder.messages[0].caption, "Error");

    const std::string sample = kt::PydicomFile("dicomdirtests/DICOMDIR");
    if (sample.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    // The caller's folder holds the XML file afterwards.
    ASSERT_NE(command.DCMTKLoadDICOMDIR(sample, dir.path().string()), nullptr);
    EXPECT_TRUE(std::filesystem::file_size(dir.path() / "DICOMDIR.XML") > 1000);
}

TEST(DicomdirWrapperTest, PydicomDicomdirsLoadWithTheirRecords) {
    if (kt::PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    StdRecordingDialogHandler recorder;
    // Record order is patient, its studies, their series, their images: the tree has DCMTK's counts.
    for (const char* name :
         {"dicomdirtests/DICOMDIR", "dicomdirtests/DICOMDIR-implicit", "dicomdirtests/DICOMDIR-bigEnd",
          "dicomdirtests/DICOMDIR-nooffset", "dicomdirtests/TINY_ALPHA/DICOMDIR"}) {
        const std::string path = kt::PydicomFile(name);
        if (path.empty()) continue;
        DCM_COMMAND command;
        const auto tree = command.DCMTKLoadDICOMDIR(path, "");
        ASSERT_NE(tree, nullptr) << name;
        EXPECT_EQ(Counts(*tree), DcmtkCounts(path)) << name;
    }
    DCM_COMMAND command;
    const auto empty = command.DCMTKLoadDICOMDIR(kt::PydicomFile("dicomdirtests/DICOMDIR-empty.dcm"), "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Counts(*empty), "0/0/0/0");
    EXPECT_TRUE(recorder.messages.empty());
}

// A DICOMDIR whose records are stored in another order than their tree: each record lies where its
// links put it, as pydicom's own walk of the links finds them.
TEST(DicomdirWrapperTest, ReorderedRecordsFollowTheirLinks) {
    ASSERT_TRUE(kt::HavePython()) << "the distribution's Python is not found";
    const std::string path = kt::PydicomFile("dicomdirtests/DICOMDIR-reordered");
    if (path.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    bool ran = false;
    const std::string walk = kt::RunPythonScript(
        "import sys\n"
        "from pydicom.fileset import FileSet\n"
        "out = []\n"
        "def text(node, name):\n"
        "    return str(getattr(node._record, name, '?'))\n"
        "root = next(iter(FileSet('" +
            path +
            "'))).node.root\n"
            "for p in root.children:\n"
            "    if p.record_type != 'PATIENT': continue\n"
            "    pk = text(p, 'PatientID'); out.append('P ' + pk)\n"
            "    for s in p.children:\n"
            "        if s.record_type != 'STUDY': continue\n"
            "        sk = pk + '/' + text(s, 'StudyInstanceUID'); out.append('S ' + sk)\n"
            "        for e in s.children:\n"
            "            if e.record_type != 'SERIES': continue\n"
            "            ek = sk + '/' + text(e, 'SeriesInstanceUID'); out.append('E ' + ek)\n"
            "            for i in e.children:\n"
            "                if i.record_type == 'IMAGE':\n"
            "                    out.append('I ' + ek + '/' + text(i, 'ReferencedSOPInstanceUIDInFile'))\n"
            "print('\\n'.join(sorted(out)))\n",
        dir.path().string(), &ran);
    ASSERT_TRUE(ran) << walk;
    std::vector<std::string> expected;
    std::istringstream lines(walk);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) expected.push_back(line);
    ASSERT_GT(expected.size(), 40u) << walk;

    DCM_COMMAND command;
    const auto tree = command.DCMTKLoadDICOMDIR(path, "");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Records(*tree), expected);
    // Stored in order, the same file set gives the same tree.
    const auto ordered = command.DCMTKLoadDICOMDIR(kt::PydicomFile("dicomdirtests/DICOMDIR"), "");
    ASSERT_NE(ordered, nullptr);
    EXPECT_EQ(Records(*ordered), expected);
    EXPECT_TRUE(recorder.messages.empty());
}

// A tag edit of a DICOMDIR (the tag editor writes through this call) rewrites it with its records
// where its offsets say: pydicom's samples in each of their encodings and in an order of their own,
// and one made here whose records' Latin-1 names grow as a value beyond ASCII moves the file to
// UTF-8. Our loader, DCMTK's DICOMDIR reader, dcmdump and pydicom's file set read the records the
// source had and the edited value; pydicom finds nothing else changed at any depth (offsets compared
// by the record they name).
TEST(DicomdirWrapperTest, TagEditKeepsEveryRecordLinked) {
    ASSERT_TRUE(kt::HavePython()) << "the distribution's Python is not found";
    ASSERT_TRUE(kt::HaveDcmdump()) << "dcmdump (package dcmtk) is not installed";
    if (kt::PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    namespace fs = std::filesystem;
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    // pydicom's file set, copied whole so that each edited DICOMDIR finds its files.
    const fs::path samples = dir.path() / "samples";
    fs::copy(kt::PydicomFiles() / "dicomdirtests", samples, fs::copy_options::recursive);
    // A file set made here, its names in Latin-1.
    const fs::path made = dir.path() / "made";
    const char* const names[] = {"M\xfcller^J\xe9r\xf4me", "Gr\xe9goire^Ana\xefs"};
    for (int i = 0; i < 4; ++i) {
        kt::DicomFixture ct = kt::CtFixture();
        ct.values = {{"0008,0005", "ISO_IR 100"},
                     {"0010,0010", names[i % 2]},
                     {"0010,0020", "P" + std::to_string(i % 2)},
                     {"0020,000D", "1.2.826.0.1.3680043.2.1125.7." + std::to_string(i % 2)},
                     {"0020,000E", "1.2.826.0.1.3680043.2.1125.7.1" + std::to_string(i % 2)},
                     {"0020,0013", std::to_string(i + 1)}};
        fs::create_directories(made / ("P" + std::to_string(i % 2)));
        kt::WriteDicom(made / ("P" + std::to_string(i % 2)) / ("IM" + std::to_string(i)), ct);
    }
    DCM_COMMAND command;
    ASSERT_TRUE(command.DCMTKCreateDICOMDIR(made.string()));
    fs::copy_file(made / "DICOMDIR", made / "SOURCE");

    struct Case {
        const char* what;
        std::string source;
        fs::path edited;
        int group, element;
        std::string value;
    };
    const std::string pydicomSet = (kt::PydicomFiles() / "dicomdirtests").string();
    const Case cases[] = {
        {"made by dcmmkdir", pydicomSet + "/DICOMDIR", samples / "DICOMDIR", 0x0004, 0x1130, "EDITED SET"},
        {"implicit VR", pydicomSet + "/DICOMDIR-implicit", samples / "DICOMDIR-implicit", 0x0004, 0x1130,
         "EDITED SET"},
        {"big endian", pydicomSet + "/DICOMDIR-bigEnd", samples / "DICOMDIR-bigEnd", 0x0004, 0x1130,
         "EDITED SET"},
        {"records stored out of tree order", pydicomSet + "/DICOMDIR-reordered",
         samples / "DICOMDIR-reordered", 0x0004, 0x1130, "EDITED SET"},
        {"a tag of the tag editor's list", pydicomSet + "/TINY_ALPHA/DICOMDIR",
         samples / "TINY_ALPHA" / "DICOMDIR", 0x0008, 0x1030, "Edited"},
        {"made here, moved to UTF-8", (made / "SOURCE").string(), made / "DICOMDIR", 0x0008, 0x1030,
         "\xc3\x89tude \xc3\xa9"
         "dit\xc3\xa9"
         "e"},
    };
    std::string pairs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> records = DcmtkRecords(c.source);
        ASSERT_GT(records.size(), 4u);
        const auto before = command.DCMTKLoadDICOMDIR(c.source, "");
        ASSERT_NE(before, nullptr);

        ASSERT_TRUE(DCM_STRUCT::writeStringDCMTK(c.edited.c_str(), c.group, c.element, c.value.c_str()));
        EXPECT_EQ(DcmtkRecords(c.edited.string()), records);
        const auto after = command.DCMTKLoadDICOMDIR(c.edited.string(), "");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(Records(*after), Records(*before));
        char tag[16];
        std::snprintf(tag, sizeof tag, "%04x,%04x", c.group, c.element);
        bool dumped = false;
        const std::string dump = kt::RunDcmdump(c.edited.string(), std::string("+P ") + tag, &dumped);
        EXPECT_TRUE(dumped) << dump;
        EXPECT_NE(dump.find("[" + c.value + "]"), std::string::npos) << dump;
        pairs += c.source + "|" + c.edited.string() + "|" + tag + "|" + c.value + "\n";
    }
    std::ofstream(dir.File("pairs.txt"), std::ios::binary) << pairs;
    bool ran = false;
    const std::string report = kt::RunPythonScript(R"PY(
import os, warnings
warnings.filterwarnings('ignore')
import pydicom
from pydicom.fileset import FileSet
here = os.path.dirname(os.path.abspath(__file__))
# Offsets are byte positions: each is read as the record it names.
def relinked(d):
    at = {r.seq_item_tell: i for i, r in enumerate(d.DirectoryRecordSequence)}
    def point(item, tags):
        for t in tags:
            if t in item and item[t].value:
                item[t].value = 'record %s' % at.get(item[t].value, 'missing')
    point(d, (0x00041200, 0x00041202))
    for r in d.DirectoryRecordSequence:
        point(r, (0x00041400, 0x00041420, 0x00041504))
    return d
def differences(s, o, where, skip):
    found = []
    for e in s:
        if e.tag in skip: continue
        if e.tag not in o: found.append(where + str(e.tag) + ' missing'); continue
        if e.VR == 'SQ':
            if len(e.value) != len(o[e.tag].value): found.append(where + str(e.tag) + ' items'); continue
            for i, (a, b) in enumerate(zip(e.value, o[e.tag].value)):
                found += differences(a, b, where + str(e.tag) + '[%d]>' % i, skip)
        elif e.value != o[e.tag].value:
            found.append(where + str(e.tag) + ' %r became %r' % (e.value, o[e.tag].value))
    found += [where + str(e.tag) + ' added' for e in o if e.tag not in s and e.tag not in skip]
    return found
for line in open(os.path.join(here, 'pairs.txt'), encoding='utf-8'):
    source, edited, tag, value = line.rstrip('\n').split('|')
    tag = int(tag.replace(',', ''), 16)
    s, o = relinked(pydicom.dcmread(source)), relinked(pydicom.dcmread(edited))
    # A value beyond ASCII declares the file UTF-8; its texts read the same.
    utf8 = not value.isascii()
    skip = {tag, 0x00080005} if utf8 else {tag}
    sets = {str(x) for r in [o] + list(o.DirectoryRecordSequence) if 'SpecificCharacterSet' in r
            for x in ([r.SpecificCharacterSet] if isinstance(r.SpecificCharacterSet, str) else r.SpecificCharacterSet)}
    print(os.path.basename(edited), len(FileSet(source)) == len(FileSet(edited)) > 0, o[tag].value == value,
          differences(s, o, '', skip), not utf8 or sets == {'ISO_IR 192'})
    if utf8:
        print(sorted(str(r.PatientName) for r in o.DirectoryRecordSequence if 'PatientName' in r))
)PY",
                                                   dir.path().string(), &ran);
    ASSERT_TRUE(ran) << report;
    EXPECT_EQ(
        report,
        "DICOMDIR True True [] True\nDICOMDIR-implicit True True [] True\nDICOMDIR-bigEnd True True [] True\n"
        "DICOMDIR-reordered True True [] True\nDICOMDIR True True [] True\nDICOMDIR True True [] True\n"
        "['Gr\xc3\xa9goire^Ana\xc3\xafs', 'M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me']\n");
    EXPECT_TRUE(recorder.messages.empty());
}

namespace {

// Everything a tree holds, in order: the DICOMDIR's elements, then each record (by its place in the
// tree) with every element's tag, VR, length, name and text.
std::vector<std::string> Everything(const Dcm_DICOMDIR& tree) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& where, const Dcm_DIRElementList& elements) {
        for (const auto& e : elements)
            out.push_back(where + " " + e->GetTag() + " " + e->GetVR() + " " +
                          std::to_string(e->GetLength()) + " " + e->GetName() + " [" + e->GetText() + "]");
    };
    add("D", tree.GetDICOMDIRElmList());
    for (size_t p = 0; p < tree.GetPatientList().size(); ++p) {
        const auto& patient = *tree.GetPatientList()[p];
        const std::string pk = "P" + std::to_string(p);
        add(pk, patient.GetPATIENTElmList());
        for (size_t s = 0; s < patient.GetStudyList().size(); ++s) {
            const auto& study = *patient.GetStudyList()[s];
            const std::string sk = pk + "/S" + std::to_string(s);
            add(sk, study.GetSTUDYElmList());
            for (size_t e = 0; e < study.GetSerieList().size(); ++e) {
                const auto& serie = *study.GetSerieList()[e];
                const std::string ek = sk + "/E" + std::to_string(e);
                add(ek, serie.GetSERIEElmList());
                for (size_t i = 0; i < serie.GetImageList().size(); ++i)
                    add(ek + "/I" + std::to_string(i), serie.GetImageList()[i]->GetElementList());
            }
        }
    }
    return out;
}

// The tree built from the XML file the wrapper writes for the DICOMDIR.
std::unique_ptr<Dcm_DICOMDIR> TreeThroughXml(const std::string& dicomdir, const std::string& xml) {
    std::string error;
    if (!quordcmtk::DicomdirToXml(dicomdir, xml)) return nullptr;
    return Dcm_DICOMDIRFromXmlFile(xml, error);
}

// Adds to every record of the DICOMDIR at path elements of odd kinds (reserved XML characters,
// line breaks, tabs, blanks alone, binary and numeric values of every kind, a nested sequence, a
// private block), and a private record, and saves it in place (its record offsets then name no
// record: the tree follows the record order).
void AddOddElements(const std::string& path) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    DcmSequenceOfItems* records = nullptr;
    ASSERT_TRUE(file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good());
    const auto odd = [](DcmItem& item) {
        item.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "KESTRANO TEST");
        item.putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LT), "a <b> & \"c\" 'd'\r\nline\ttab  ");
        item.putAndInsertString(DcmTag(0x0009, 0x1002, EVR_ST), "   ");
        item.putAndInsertString(DcmTag(0x0009, 0x1003, EVR_ST), "\t \t");
        item.putAndInsertString(DcmTag(0x0009, 0x1004, EVR_DS), "1.5\\-2e3 ");
        item.putAndInsertString(DcmTag(0x0009, 0x1005, EVR_IS), " 7\\8");
        item.putAndInsertString(DcmTag(0x0009, 0x1006, EVR_SH), "");
        const Uint8 bytes[] = {1, 0, 60, 38};
        item.putAndInsertUint8Array(DcmTag(0x0009, 0x1007, EVR_OB), bytes, 4);
        item.putAndInsertUint8Array(DcmTag(0x0009, 0x1008, EVR_UN), bytes, 4);
        const Float32 floats[] = {0.1f, -3.25f, 1e20f};
        item.putAndInsertFloat32Array(DcmTag(0x0009, 0x1009, EVR_OF), floats, 3);
        const Float64 doubles[] = {0.1, 1.0 / 3};
        item.putAndInsertFloat64Array(DcmTag(0x0009, 0x100A, EVR_OD), doubles, 2);
        const Uint32 longs[] = {0, 4000000000u};
        item.putAndInsertUint32Array(DcmTag(0x0009, 0x100B, EVR_OL), longs, 2);
        item.putAndInsertFloat32(DcmTag(0x0009, 0x100C, EVR_FL), 2.5f);
        item.putAndInsertFloat64(DcmTag(0x0009, 0x100D, EVR_FD), -0.125);
        item.putAndInsertTagKey(DcmTag(0x0009, 0x100E, EVR_AT), DCM_PatientName);
        item.putAndInsertSint16(DcmTag(0x0009, 0x100F, EVR_SS), -3);
        DcmItem* nested = nullptr;
        item.findOrCreateSequenceItem(DcmTag(0x0009, 0x1010, EVR_SQ), nested);
        if (nested != nullptr) nested->putAndInsertString(DCM_CodeValue, "IMAGE");
        item.insertEmptyElement(DcmTag(0x0009, 0x1011, EVR_SQ));
        item.putAndInsertString(DcmTag(0x0009, 0x1012, EVR_UT), "IMAGE");  // a record type's word
    };
    for (unsigned long i = 0; i < records->card(); ++i) odd(*records->getItem(i));
    auto* extra = new DcmItem();
    extra->putAndInsertString(DCM_DirectoryRecordType, "PRIVATE");
    extra->putAndInsertString(DCM_PrivateRecordUID, "1.2.826.0.1.3680043.2.1125.99");
    odd(*extra);
    records->insert(extra, 1);
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

}  // namespace

// The tree read directly from a DICOMDIR is the tree built from the XML file the wrapper writes for
// it: every element of the DICOMDIR and of each record (tag, VR, length, name, text) in the same
// order. DICOMDIRs made here (names in Latin-1, Cyrillic and UTF-8, files without a Patient ID whose
// IDs are invented, empty values; then odd elements of every kind and a private record added, which
// break the record links), and pydicom's samples of every encoding and record order.
TEST(DicomdirWrapperTest, DirectReadBuildsTheTreeOfTheXmlRoad) {
    if (kt::PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    StdRecordingDialogHandler recorder;
    kt::TempDir dir;
    namespace fs = std::filesystem;
    struct Person {
        const char* characterSet;
        const char* name;  // in that character set
        const char* id;    // empty: invented
    };
    const Person people[] = {
        {"ISO_IR 100", "M\xfcller^J\xe9r\xf4me", "P1"},
        {"ISO_IR 144", "\xbf\xe3\xe8\xda\xd8\xdd^\xb0", ""},
        {"ISO_IR 192", "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", ""},
        {"", "", "P4"},
    };
    fs::create_directories(dir.path() / "made");
    for (int i = 0; i < 8; ++i) {
        const Person& who = people[i % 4];
        kt::DicomFixture ct = i % 3 == 2 ? kt::MrFixture() : kt::CtFixture();
        ct.values = {{"0010,0010", who.name},
                     {"0020,000D", "1.2.826.0.1.3680043.2.1125.8." + std::to_string(i % 4)},
                     {"0020,000E", "1.2.826.0.1.3680043.2.1125.8.1" + std::to_string(i % 5)},
                     {"0008,1030", i % 2 ? "Study <&> \"one\"" : ""},
                     {"0020,0013", i % 4 == 3 ? "" : std::to_string(i + 1)}};
        if (*who.characterSet) ct.values.push_back({"0008,0005", who.characterSet});
        ct.values.push_back({"0010,0020", who.id});
        kt::WriteDicom(dir.path() / "made" / ("IM" + std::to_string(i)), ct);
    }
    const std::string made = (dir.path() / "made" / "DICOMDIR").string();
    ASSERT_EQ(quordcmtk::CreateDicomdir((dir.path() / "made").string(), made), 0);
    const std::string odd = dir.File("ODD");
    fs::copy_file(made, odd);
    AddOddElements(odd);

    std::vector<std::string> dicomdirs = {made, odd};
    for (const char* name :
         {"dicomdirtests/DICOMDIR", "dicomdirtests/DICOMDIR-implicit", "dicomdirtests/DICOMDIR-bigEnd",
          "dicomdirtests/DICOMDIR-nooffset", "dicomdirtests/DICOMDIR-reordered",
          "dicomdirtests/TINY_ALPHA/DICOMDIR", "dicomdirtests/DICOMDIR-empty.dcm"})
        if (!kt::PydicomFile(name).empty()) dicomdirs.push_back(kt::PydicomFile(name));
    ASSERT_GE(dicomdirs.size(), 7u);
    // The tree of a few values: the whole tree's records in the same places, each with the elements
    // of those tags alone, and with those that place it (the words of its type, its links) and the
    // record sequence.
    const std::vector<std::string> shownTags = {"0010,0010", "0020,000d", "0004,1500", "0009,1012"};
    const auto shownPart = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            const std::string where = line.substr(0, line.find(' '));
            const std::string tag = line.substr(where.size() + 1, 9);
            bool shown = std::find(shownTags.begin(), shownTags.end(), tag) != shownTags.end() ||
                         tag == "0004,1200" || tag == "0004,1400" || tag == "0004,1420" ||
                         (where == "D" && line.compare(where.size() + 11, 3, "SQ ") == 0);
            for (const char* word : {" [PATIENT]", " [STUDY]", " [SERIES]", " [IMAGE]"})
                shown =
                    shown || (line.size() > std::strlen(word) &&
                              line.compare(line.size() - std::strlen(word), std::string::npos, word) == 0);
            if (shown) kept.push_back(line);
        }
        return kept;
    };
    for (const std::string& path : dicomdirs) {
        const auto throughXml = TreeThroughXml(path, dir.File("DICOMDIR.XML"));
        std::string error;
        const auto direct = Dcm_DICOMDIRFromFile(path, error);
        ASSERT_NE(throughXml, nullptr) << path;
        ASSERT_NE(direct, nullptr) << path << ": " << error;
        const std::vector<std::string> expected = Everything(*throughXml);
        EXPECT_EQ(Everything(*direct), expected) << path;
        if (path != odd) {
            EXPECT_EQ(Counts(*direct), DcmtkCounts(path)) << path;
        }
        const auto some = Dcm_DICOMDIRFromFile(path, shownTags, error);
        ASSERT_NE(some, nullptr) << path << ": " << error;
        EXPECT_EQ(Everything(*some), shownPart(expected)) << path;
        EXPECT_EQ(Counts(*some), Counts(*direct)) << path;
    }
    // The odd elements and the invented IDs are there to compare.
    const auto tree = Dcm_DICOMDIRFromFile(odd, *std::make_unique<std::string>());
    ASSERT_NE(tree, nullptr);
    const std::vector<std::string> all = Everything(*tree);
    const auto holds = [&](const std::string& part) {
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(holds("[a <b> & \"c\" 'd'\r\nline\ttab]"));
    EXPECT_TRUE(holds("[DCMTKPAT000000]"));
    EXPECT_TRUE(holds("[M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me]"));
    EXPECT_TRUE(holds("0009,1007 OB 4 Unknown Tag & Data []"));
    // The private record reads as an image: its first text of the four record words is "IMAGE".
    EXPECT_EQ(Counts(*tree), "4/4/8/9");
    // No tree and a reason for what is no DICOMDIR.
    std::string error;
    EXPECT_EQ(Dcm_DICOMDIRFromFile(dir.File("made/IM0"), error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Dcm_DICOMDIRFromFile(dir.File("none"), error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Dcm_DICOMDIRFromFile(made, {"0010,0010", "(0010,0020)"}, error), nullptr);
    EXPECT_EQ(error, "'(0010,0020)' is not a tag");
    EXPECT_TRUE(recorder.messages.empty());
}

namespace {

// The most the bytes allocated through operator new stood above their level when the call began,
// in kilobytes, measured in a child process.
int HeapPeakKilobytes(const std::function<bool()>& call) {
    const kt::Measured m = kt::InChild([&] {
        kt::LimitedHeap heap(kt::LimitedHeap::LiveBytes{std::numeric_limits<size_t>::max() / 2});
        if (!call()) return -1;
        return static_cast<int>(heap.PeakBytes() >> 10);
    });
    return m.result;
}

}  // namespace

// The tree read of a DICOMDIR of 6,000 records, whole and for the export question's keys, holds
// about what DCMTK's parse of it holds, which is what its road is charged: each record enters the
// tree as the parse of it goes. (Made beside the whole parse and the nodes of every record, the
// tree held 1.8 times as much, 1.2 times for the question's keys.) Counted by the allocator's hooks in a
// child process each, which see the same blocks in a plain build and under the sanitizers.
TEST(DicomdirWrapperTest, TheTreeReadHoldsWhatTheParseHolds) {
    kt::TempDir dir;
    const std::string path = dir.File("DICOMDIR");
    kt::WriteLargeDicomdir(path, 6000);
    const std::vector<std::string> question = {"0010,0020", "0010,0010", "0020,000d",
                                               "0020,000e", "0004,1500", "0004,1511"};
    const int parse = HeapPeakKilobytes([&] {
        DcmFileFormat file;
        return file.loadFile(path.c_str()).good();
    });
    const int whole = HeapPeakKilobytes([&] {
        std::string error;
        const auto tree = Dcm_DICOMDIRFromFile(path, error);
        return tree && Counts(*tree) == "1/1/1/5997";
    });
    const int shown = HeapPeakKilobytes([&] {
        std::string error;
        const auto tree = Dcm_DICOMDIRFromFile(path, question, error);
        return tree && Counts(*tree) == "1/1/1/5997";
    });
    ASSERT_GT(parse, 5000);
    EXPECT_GT(whole, 0);
    EXPECT_GT(shown, 0);
    EXPECT_LE(whole, parse + parse / 10) << whole << " kB against the parse's " << parse;
    EXPECT_LE(shown, parse + parse / 10) << shown << " kB against the parse's " << parse;
}
