// DICOMDIR creation (entry 30) and its XML form (entry 29).
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>

#include "cpu_time.h"
#include "directory/qd_instance_records.h"
#include "fixtures.h"
#include "limited_heap.h"
#include "long_sequences.h"
#include "long_values.h"
#include "not_files.h"
#include "quordcmtk_test_util.h"
#include "validators.h"

namespace {
std::atomic<int> parsesOfTheImage{0};
std::string parsedPath;  // the file whose parses are counted
std::atomic<bool> countingSteps{false};
std::atomic<size_t> recordSteps{0};  // steps from a record to one of its children, while counting
std::atomic<bool> countingValueReads{false};
std::atomic<size_t> valueReads{0};  // DCMTK's reads of one value of a text by its index, while counting
}  // namespace

// DCMTK's read of one value of a text by its index counts the values from the start of the text: each
// is counted here, then taken by the library's own definition.
OFCondition DcmByteString::getOFString(OFString& stringVal, const unsigned long pos, OFBool normalize) {
    using Get = OFCondition (*)(DcmByteString*, OFString&, unsigned long, OFBool);
    static const Get library = reinterpret_cast<Get>(
        ::dlsym(RTLD_NEXT,
                "_ZN13DcmByteString11getOFStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEmb"));
    if (countingValueReads) valueReads.fetch_add(1);
    return library(this, stringVal, pos, normalize);
}

// Every step DCMTK takes from a directory record to one of its children (its own searches and walks
// of the records, and ours) is counted here, then taken by the library's own definition.
DcmDirectoryRecord* DcmDirectoryRecord::nextSub(const DcmDirectoryRecord* record) {
    using Next = DcmDirectoryRecord* (*)(DcmDirectoryRecord*, const DcmDirectoryRecord*);
    static const Next library =
        reinterpret_cast<Next>(::dlsym(RTLD_NEXT, "_ZN18DcmDirectoryRecord7nextSubEPKS_"));
    if (countingSteps) recordSteps.fetch_add(1);
    return library(this, record);
}

DcmDirectoryRecord* DcmDirectoryRecord::getSub(const unsigned long num) {
    using Get = DcmDirectoryRecord* (*)(DcmDirectoryRecord*, unsigned long);
    static const Get library = reinterpret_cast<Get>(::dlsym(RTLD_NEXT, "_ZN18DcmDirectoryRecord6getSubEm"));
    if (countingSteps) recordSteps.fetch_add(1);
    return library(this, num);
}

// Every parse DCMTK makes of a file from the file itself (not from a block of it held in memory) is
// counted here, then taken by the library's own definition. The file is the one the stream would
// read deferred values from.
OFCondition DcmFileFormat::readUntilTag(DcmInputStream& stream, const E_TransferSyntax readXfer,
                                        const E_GrpLenEncoding groupLength, const Uint32 maxReadLength,
                                        const DcmTagKey& stopParsingAtElement) {
    using Read = OFCondition (*)(DcmFileFormat*, DcmInputStream&, E_TransferSyntax, E_GrpLenEncoding, Uint32,
                                 const DcmTagKey&);
    static const Read library = reinterpret_cast<Read>(
        ::dlsym(RTLD_NEXT,
                "_ZN13DcmFileFormat12readUntilTagER14DcmInputStream16E_TransferSyntax16E_"
                "GrpLenEncodingjRK9DcmTagKey"));
    if (!parsedPath.empty() && dynamic_cast<DcmInputBufferStream*>(&stream) == nullptr) {
        const std::unique_ptr<DcmInputStreamFactory> factory(stream.newFactory());
        if (factory && factory->ident() == DFT_DcmInputFileStreamFactory) {
            const char* name =
                static_cast<DcmInputFileStreamFactory&>(*factory).getFilename().getCharPointer();
            if (name != nullptr && std::filesystem::path(name) == std::filesystem::path(parsedPath))
                parsesOfTheImage.fetch_add(1);
        }
    }
    return library(this, stream, readXfer, groupLength, maxReadLength, stopParsingAtElement);
}

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Record types of a DICOMDIR, in file order.
std::vector<std::string> RecordTypes(const std::string& path) {
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    std::vector<std::string> types;
    DcmSequenceOfItems* records = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).good() && records) {
        for (unsigned long i = 0; i < records->card(); ++i) {
            OFString type;
            records->getItem(i)->findAndGetOFString(DCM_DirectoryRecordType, type);
            types.emplace_back(type.c_str());
        }
    }
    return types;
}

TEST(QuorDcmtkDicomdirTests, CreatesAnIndexOfTheFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "PAT1" / "SER1");
    WriteDicom(dir.path() / "PAT1" / "SER1" / "IM1", CtFixture());
    WriteDicom(dir.path() / "PAT1" / "SER1" / "IM2", CtFixture());
    WriteText(dir.path() / "PAT1" / "README", "not an image");
    std::string target = dir.File("DICOMDIR");
    WriteText(target, "an old DICOMDIR that is replaced");

    EXPECT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), target), 0);
    EXPECT_EQ(RecordTypes(target),
              (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE", "STUDY", "SERIES", "IMAGE"}));
    // Running it again over a folder that now holds a DICOMDIR indexes the same images.
    EXPECT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), target), 0);
    EXPECT_EQ(RecordTypes(target).size(), 7u);
}

// A file whose header runs past the first block read is parsed once: its check, its header's values
// and the records DCMTK builds all come from that parse. It was parsed three times, then twice (once
// more by DCMTK as it indexed it), a report of 100,000 items taking seconds each.
TEST(QuorDcmtkDicomdirTests, EachFileIsParsedOnceBeforeItIsIndexed) {
    TempDir dir;
    fs::create_directories(dir.path() / "PAT1");
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0020,4000", std::string(24 * 1024, 'C')});  // Image Comments past the block
    WriteDicom(dir.path() / "PAT1" / "IM1", ct);
    parsedPath = (dir.path() / "PAT1" / "IM1").string();
    parsesOfTheImage = 0;
    EXPECT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    parsedPath.clear();
    EXPECT_EQ(RecordTypes(dir.File("DICOMDIR")),
              (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE"}));
    EXPECT_EQ(parsesOfTheImage.load(), 1);
}

TEST(QuorDcmtkDicomdirTests, FailuresLeaveNoDicomdir) {
    TempDir dir;
    EXPECT_NE(quordcmtk::CreateDicomdir(dir.File("missing"), dir.File("missing/DICOMDIR")), 0);
    WriteText(dir.File("NOTES"), "no images here");
    EXPECT_NE(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    EXPECT_FALSE(fs::exists(dir.File("DICOMDIR")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Every record that references a file, in file order: its File-ID (with '/') and whether the file
// it names holds the SOP instance the record says.
std::vector<std::pair<std::string, bool>> References(const std::string& dicomdirPath) {
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(dicomdirPath.c_str()).good());
    std::vector<std::pair<std::string, bool>> out;
    DcmSequenceOfItems* records = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || !records)
        return out;
    const fs::path folder = fs::path(dicomdirPath).parent_path();
    for (unsigned long i = 0; i < records->card(); ++i) {
        OFString id, instance;
        if (records->getItem(i)->findAndGetOFStringArray(DCM_ReferencedFileID, id).bad()) continue;
        records->getItem(i)->findAndGetOFString(DCM_ReferencedSOPInstanceUIDInFile, instance);
        std::string path = id.c_str();
        std::replace(path.begin(), path.end(), '\\', '/');
        DcmFileFormat referenced;
        OFString actual;
        bool holds = referenced.loadFile((folder / path).string().c_str()).good() &&
                     referenced.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, actual).good() &&
                     actual == instance;
        out.emplace_back(path, holds);
    }
    return out;
}

// Real folders hold names that are no File-ID ("ct_slice_001.dcm", subfolders with spaces): those
// files are indexed through conformant names beside the DICOMDIR; files that cannot be indexed are
// named with the reason, and the rest is indexed all the same.
TEST(QuorDcmtkDicomdirTests, OrdinaryFileNamesAreIndexedThroughConformantNames) {
    TempDir dir;
    for (int i = 1; i <= 3; ++i) {
        DicomFixture ct = CtFixture();
        ct.values.push_back({"0020,0013", std::to_string(i)});
        WriteDicom(dir.path() / ("ct_slice_00" + std::to_string(i) + ".dcm"), ct);
    }
    fs::copy_file(dir.path() / "ct_slice_001.dcm", dir.path() / "ct_slice_001_copy.dcm");
    fs::create_directories(dir.path() / "Series 2");
    DicomFixture mr = MrFixture();
    WriteDicom(dir.path() / "Series 2" / "mr.dcm", mr);
    DicomFixture bare = PtFixture();  // a data set without meta header: copied as a file with a meta header
    bare.withMetaHeader = false;
    bare.syntax = Syntax::kImplicitLittle;
    WriteDicom(dir.path() / "pet.dcm", bare);
    WriteDicom(dir.path() / "IM1", UsFixture());  // already a File-ID: referenced where it is
    WriteText(dir.path() / "notes.txt", "not an image");
    // A folder of the user's that happens to bear the name of ours.
    fs::create_directories(dir.path() / "KESTRANO");
    WriteDicom(dir.path() / "KESTRANO" / "IM2", XaFixture());
    const std::string target = dir.File("DICOMDIR");

    for (int run = 0; run < 2; ++run) {  // made again over its own links: the same index
        std::vector<std::string> leftOut;
        ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), target, &leftOut), 0);
        EXPECT_EQ(leftOut, (std::vector<std::string>{"ct_slice_001_copy.dcm: same SOP Instance UID as "
                                                     "ct_slice_001.dcm"}));
        std::vector<std::pair<std::string, bool>> references = References(target);
        ASSERT_EQ(references.size(), 7u);
        std::vector<std::string> ids;
        for (const auto& [id, holds] : references) {
            EXPECT_TRUE(holds) << id;
            ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"IM1", "KESTRA01/F0000001", "KESTRA01/F0000002",
                                                 "KESTRA01/F0000003", "KESTRA01/F0000004",
                                                 "KESTRA01/F0000005", "KESTRANO/IM2"}));
        // The links folder holds the links and its marker, nothing else; the user's is untouched.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "KESTRA01"), fs::directory_iterator()),
                  6);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "KESTRANO"), fs::directory_iterator()),
                  1);
    }
    // DCMTK's own reading of the DICOMDIR: one patient, each fixture its own study and series.
    DcmDicomDir dicomdir(target.c_str());
    ASSERT_TRUE(dicomdir.error().good());
    DcmDirectoryRecord& root = dicomdir.getRootRecord();
    ASSERT_EQ(root.cardSub(), 1u);
    EXPECT_EQ(root.getSub(0)->getRecordType(), ERT_Patient);
    EXPECT_EQ(root.getSub(0)->cardSub(), 7u);
    std::vector<std::string> types = RecordTypes(target);
    EXPECT_EQ(std::count(types.begin(), types.end(), "SERIES"), 7);
    EXPECT_EQ(std::count(types.begin(), types.end(), "IMAGE"), 7);
}

// A caller that made the folder's files learns what became of each: the File-ID that references it,
// or why none does (a repeated SOP instance with the file kept in its place, a DICOM file cut short,
// a file that is no DICOM, a DICOMDIR); the DICOMDIR being written is not among them.
TEST(QuorDcmtkDicomdirTests, EachFileIsToldWhatBecameOfIt) {
    TempDir dir;
    WriteDicom(dir.path() / "IM1", CtFixture());
    WriteDicom(dir.path() / "ct.dcm", MrFixture());
    fs::copy_file(dir.path() / "IM1", dir.path() / "IM3");
    WriteText(dir.File("NOTES"), "not an image");
    fs::create_directories(dir.path() / "SUB");
    WriteDicom(dir.path() / "SUB" / "IM4", UsFixture());
    WriteDicom(dir.path() / "IM5", CtFixture());  // a DICOM file cut short: no DICOM data set
    fs::resize_file(dir.path() / "IM5", fs::file_size(dir.path() / "IM5") - 8);
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.File("SUB"), dir.File("SUB/DICOMDIR")), 0);
    WriteText(dir.File("DICOMDIR"), "an old DICOMDIR that is replaced");

    std::vector<std::string> leftOut;
    std::vector<quordcmtk::DicomdirFile> files;
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR"), &leftOut, &files), 0);
    const struct {
        const char* file;
        const char* fileId;
        const char* reason;
        const char* sameAs;
    } expected[] = {
        {"IM1", "IM1", "", ""},
        {"IM3", "", "same SOP Instance UID as IM1", "IM1"},
        {"IM5", "", "it ends inside the value of element (7FE0,0010): the file is cut short or damaged", ""},
        {"NOTES", "", "it is not a DICOM file", ""},
        {"SUB/DICOMDIR", "", "it is a DICOMDIR", ""},
        {"SUB/IM4", "SUB/IM4", "", ""},
        {"ct.dcm", "KESTRANO/F0000001", "", ""},
    };
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(files[i].path, (dir.path() / expected[i].file).string());
        EXPECT_EQ(files[i].fileId, expected[i].fileId);
        EXPECT_EQ(files[i].reason, expected[i].reason);
        EXPECT_EQ(files[i].sameAs, *expected[i].sameAs ? (dir.path() / expected[i].sameAs).string() : "");
    }
    // The user's list keeps to the DICOM files left out, those DCMTK cannot read too.
    EXPECT_EQ(leftOut,
              (std::vector<std::string>{
                  "IM3: same SOP Instance UID as IM1",
                  "IM5: it ends inside the value of element (7FE0,0010): the file is cut short or damaged"}));
    std::vector<std::string> ids;
    for (const auto& [id, holds] : References(dir.File("DICOMDIR"))) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"IM1", "KESTRANO/F0000001", "SUB/IM4"}));
}

// The files a DICOMDIR references, as DCMTK reads its records (ours and pydicom's sample), and a clear
// refusal of what is no DICOMDIR it can read.
TEST(QuorDcmtkDicomdirTests, FilesADicomdirReferences) {
    TempDir dir;
    WriteDicom(dir.path() / "IM1", CtFixture());
    fs::create_directories(dir.path() / "SUB");
    WriteDicom(dir.path() / "SUB" / "IM4", MrFixture());
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    std::vector<std::string> made = {dir.File("DICOMDIR")};
    const fs::path pydicom =
        PydicomFiles().empty() ? fs::path() : PydicomFiles() / "dicomdirtests" / "DICOMDIR";
    if (pydicom.empty() || !fs::exists(pydicom)) GTEST_FAIL() << "python3-pydicom sample files not installed";
    made.push_back(pydicom.string());
    for (const std::string& dicomdir : made) {
        SCOPED_TRACE(dicomdir);
        std::vector<std::string> ids, expected;
        for (const auto& reference : References(dicomdir)) expected.push_back(reference.first);
        std::string why = "stale";
        ASSERT_TRUE(quordcmtk::DicomdirFileIds(dicomdir, ids, &why));
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(why, "");
        EXPECT_FALSE(ids.empty());
    }
    std::vector<std::string> ids;
    ASSERT_TRUE(quordcmtk::DicomdirFileIds(dir.File("DICOMDIR"), ids));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"IM1", "SUB/IM4"}));

    WriteText(dir.File("NOTES"), "not a DICOMDIR");
    const std::string whole = ReadBytes(dir.File("DICOMDIR"));
    WriteText(dir.File("CUT"), whole.substr(0, whole.size() / 2));
    const struct {
        const char* file;
        const char* why;  // the start of the reason
    } refused[] = {
        {"missing", "it "},
        {"NOTES", "it is not a DICOM file"},
        {"IM1", "it is not a DICOMDIR"},
        {"CUT", "it "},
        {"SUB", "it "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> found = {"stale"};
        std::string why;
        EXPECT_FALSE(quordcmtk::DicomdirFileIds(dir.File(c.file), found, &why));
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

// A file of a File-set has a meta header: a file that has one, and what is no DICOM data set, are copied
// byte for byte; a bare data set, in each syntax DCMTK writes one, gets a meta header naming its
// syntax and instance, its data set unchanged. What is no file is refused without being opened, and
// a copy that cannot be made says why.
TEST(QuorDcmtkDicomdirTests, CopyForFileSetGivesABareDataSetItsMetaHeader) {
    TempDir dir;
    DicomFixture withMeta = CtFixture();
    withMeta.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.path() / "withMeta.dcm", withMeta);
    WriteText(dir.File("notes.txt"), "not an image");
    for (const std::string source : {"withMeta.dcm", "notes.txt"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(quordcmtk::CopyForFileSet(dir.File(source), dir.File(source + ".copy")), "");
        EXPECT_EQ(ReadBytes(dir.File(source + ".copy")), ReadBytes(dir.File(source)));
    }

    const std::pair<Syntax, E_TransferSyntax> bare[] = {{Syntax::kImplicitLittle, EXS_LittleEndianImplicit},
                                                        {Syntax::kExplicitLittle, EXS_LittleEndianExplicit},
                                                        {Syntax::kExplicitBig, EXS_BigEndianExplicit}};
    for (const auto& [syntax, xfer] : bare) {
        SCOPED_TRACE(DcmXfer(xfer).getXferName());
        DicomFixture f = MrFixture();
        f.withMetaHeader = false;
        f.syntax = syntax;
        f.values.push_back({"0008,0008", "ORIGINAL\\PRIMARY"});
        WriteDicom(dir.path() / "bare", f);
        ASSERT_NE(ReadBytes(dir.File("bare")).compare(128, 4, "DICM"), 0);
        ASSERT_EQ(quordcmtk::CopyForFileSet(dir.File("bare"), dir.File("copy")), "");
        EXPECT_EQ(ReadBytes(dir.File("copy")).compare(128, 4, "DICM"), 0);
        DcmFileFormat source, copy;
        ASSERT_TRUE(source.loadFile(dir.File("bare").c_str()).good());
        ASSERT_TRUE(copy.loadFile(dir.File("copy").c_str()).good());
        OFString syntaxUid, instance, sopInstance;
        copy.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntaxUid);
        copy.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, instance);
        copy.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
        EXPECT_EQ(syntaxUid, DcmXfer(xfer).getXferID());
        EXPECT_EQ(instance, sopInstance);
        EXPECT_EQ(copy.getDataset()->compare(*source.getDataset()), 0);
    }

    // A copy that cannot be written says so.
    EXPECT_EQ(quordcmtk::CopyForFileSet(dir.File("withMeta.dcm"), dir.File("missing/copy")),
              "its copy cannot be made: No such file or directory");
    EXPECT_FALSE(fs::exists(dir.File("missing")));

    const NotFiles entries(dir.path().string());
    ASSERT_TRUE(entries.Ok());
    for (const auto& e : entries.Entries()) {
        SCOPED_TRACE(e.path);
        std::string why;
        EXPECT_TRUE(EndsPromptly([&] { why = quordcmtk::CopyForFileSet(e.path, dir.File("none")); },
                                 {entries.Pipe()}));
        EXPECT_EQ(why, e.reason);
        EXPECT_FALSE(fs::exists(dir.File("none")));
    }
}

TEST(QuorDcmtkDicomdirTests, XmlLayoutOfAWrittenDicomdir) {
    TempDir dir;
    fs::create_directories(dir.path() / "IMAGES");
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0008,0005", "ISO_IR 100"});
    ct.values.push_back({"0010,0010", "M\xfcller^Anna"});
    WriteDicom(dir.path() / "IMAGES" / "IM1", ct);
    // A patient whose name is written in ISO 2022 Japanese, which DCMTK's converter cannot read.
    DicomFixture jp = CtFixture();
    jp.values.push_back({"0008,0005", "\\ISO 2022 IR 87"});
    jp.values.push_back({"0010,0010", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B"});
    jp.values.push_back({"0010,0020", "JP1"});
    jp.values.push_back({"0020,000D", NewFixtureUid()});
    WriteDicom(dir.path() / "IMAGES" / "IM2", jp);
    ASSERT_EQ(quordcmtk::CreateDicomdir(dir.path().string(), dir.File("DICOMDIR")), 0);
    ASSERT_TRUE(quordcmtk::DicomdirToXml(dir.File("DICOMDIR"), dir.File("DICOMDIR.XML")));
    std::string xml = ReadBytes(dir.File("DICOMDIR.XML"));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(Count(xml, "<meta-header"), 1u);
    EXPECT_EQ(Count(xml, "<data-set"), 1u);
    EXPECT_EQ(Count(xml, "<sequence tag=\"0004,1220\""), 1u);
    EXPECT_EQ(Count(xml, "<item"), 8u);  // two patients, each with a study, a series and an image
    EXPECT_NE(xml.find("<element tag=\"0004,1430\" vr=\"CS\" vm=\"1\" len=\"8\" "
                       "name=\"DirectoryRecordType\">PATIENT</element>"),
              std::string::npos);
    EXPECT_NE(xml.find(">IMAGES\\IM1</element>"), std::string::npos);
    EXPECT_NE(xml.find("M\xc3\xbcller^Anna"), std::string::npos);
    EXPECT_NE(xml.find("Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E<"), std::string::npos)
        << xml;

    EXPECT_FALSE(quordcmtk::DicomdirToXml(dir.File("none"), dir.File("none.xml")));
    EXPECT_FALSE(fs::exists(dir.File("none.xml")));
}

TEST(QuorDcmtkDicomdirTests, PydicomDicomdirToXml) {
    std::string dicomdir =
        PydicomFiles().empty() ? "" : (PydicomFiles() / "dicomdirtests" / "DICOMDIR").string();
    if (dicomdir.empty() || !fs::exists(dicomdir))
        GTEST_FAIL() << "python3-pydicom sample files not installed";
    TempDir dir;
    ASSERT_TRUE(quordcmtk::DicomdirToXml(dicomdir, dir.File("DICOMDIR.XML")));
    std::string xml = ReadBytes(dir.File("DICOMDIR.XML"));
    std::vector<std::string> types = RecordTypes(dicomdir);
    EXPECT_EQ(Count(xml, "name=\"DirectoryRecordType\">"), types.size());
    EXPECT_EQ(Count(xml, "</item>"), types.size());
}

// A DICOMDIR of 160000 records becomes XML in time linear in their number (four times as many cost
// about four times as much): the text decoding walks each record once (reached by its position,
// each cost a walk from the first: 40000 records took 6.2 s). Image records of a type and a file
// alone keep the linear work small beside the quadratic walk's; the benchmark times 40000 full
// records.
TEST(QuorDcmtkDicomdirTests, LargeDicomdirToXmlInLinearTime) {
    TempDir dir;
    constexpr int kRecords = 40000;
    for (const int k : {1, 4}) {
        fs::create_directories(dir.path() / std::to_string(k));
        WriteLargeDicomdir(dir.path() / std::to_string(k) / "DICOMDIR", k * kRecords, true);
    }
    bool converted = false;
    std::string xmlPath;
    const double growth = kestrano::testing::FourfoldGrowth(
        [&](size_t n) {
            const fs::path folder = dir.path() / std::to_string(n / kRecords);
            xmlPath = (folder / "DICOMDIR.XML").string();
            return kestrano::testing::CpuSeconds(
                [&] { converted = quordcmtk::DicomdirToXml((folder / "DICOMDIR").string(), xmlPath); });
        },
        kRecords);
    EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
    ASSERT_TRUE(converted);
    const std::string xml = ReadBytes(xmlPath);
    EXPECT_EQ(Count(xml, "name=\"DirectoryRecordType\">"), size_t{4 * kRecords});
    EXPECT_EQ(Count(xml, "</item>"), size_t{4 * kRecords});
    EXPECT_NE(xml.find(">M\xc3\xbcller^Zo\xc3\xab</element>"), std::string::npos);
    EXPECT_NE(xml.find(">IMAGES\\IM159999</element>"), std::string::npos);
}

}  // namespace

namespace {

// Every record of a DICOMDIR as DCMTK's reading of it holds them, depth first: its depth and every
// element but the offsets that link it (which follow from the tree).
std::vector<std::string> TreeText(const std::string& path) {
    DcmDicomDir dicomdir(path.c_str());
    std::vector<std::string> out;
    if (dicomdir.error().bad()) return {std::string("DCMTK cannot read it: ") + dicomdir.error().text()};
    std::function<void(DcmDirectoryRecord&, int)> walk = [&](DcmDirectoryRecord& record, int depth) {
        for (unsigned long i = 0; i < record.cardSub(); ++i) {
            DcmDirectoryRecord& child = *record.getSub(i);
            std::string line = std::to_string(depth);
            for (unsigned long e = 0; e < child.card(); ++e) {
                DcmElement* element = child.getElement(e);
                const DcmTagKey key = element->getTag().getXTag();
                if (key == DCM_OffsetOfTheNextDirectoryRecord ||
                    key == DCM_OffsetOfReferencedLowerLevelDirectoryEntity)
                    continue;
                OFString value;
                element->getOFStringArray(value);
                line += " " + std::string(key.toString().c_str()) + "=" + value.c_str();
            }
            out.push_back(line);
            walk(child, depth + 1);
        }
    };
    walk(dicomdir.getRootRecord(), 0);
    return out;
}

// A DICOMDIR of the files below folder written by DCMTK's own interface, in invent mode, adding the
// files in path order: what CreateDicomdir wrote before it placed records itself.
void DcmtkDicomdir(const fs::path& folder, const std::string& target) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
    std::sort(files.begin(), files.end());
    DicomDirInterface dicomdir;
    dicomdir.disableBackupMode();
    dicomdir.enableInventMode();
    ASSERT_TRUE(dicomdir.createNewDicomDir(DicomDirInterface::AP_GeneralPurposeMIME, target.c_str()).good());
    for (const fs::path& file : files)
        static_cast<void>(dicomdir.addDicomFile(file.string().c_str(), folder.string().c_str()));
    ASSERT_TRUE(dicomdir.writeDicomDir().good());
}

// count files below folder/F (File-ID names, in the order they are added), of patients, studies and
// series drawn by seed: many without a Patient ID (matched by name, given an ID DCMTK invents), Study
// ID, Series Number or Instance Number, the numbers in any order, names in Latin-1, a structure set
// among the images.
void WriteFolderToIndex(const fs::path& folder, int count, unsigned seed) {
    fs::create_directories(folder / "F");
    unsigned state = seed;
    const auto draw = [&](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    const char* const names[] = {"M\xfcller^Ana", "Smith^Jo", "M\xfcller^Ana", "Doe^X"};
    const char* const ids[] = {"", "", "P2", "P3"};
    for (int i = 0; i < count; ++i) {
        const unsigned patient = draw(4), study = draw(3), series = draw(3);
        DicomFixture f = i % 17 == 5 ? RtStructFixture() : i % 3 == 0 ? MrFixture() : CtFixture();
        const std::string uid = "1.2.826.0.1.3680043.2.1125.5." + std::to_string(seed) + "." +
                                std::to_string(patient) + "." + std::to_string(study);
        f.values.insert(f.values.end(),
                        {{"0008,0005", "ISO_IR 100"},
                         {"0010,0010", names[patient]},
                         {"0010,0020", ids[patient]},
                         {"0020,000D", uid},
                         {"0020,000E", uid + "." + std::to_string(series)},
                         {"0020,0010", draw(2) ? "" : "S" + std::to_string(study)},
                         {"0020,0011", draw(3) ? std::to_string(draw(5)) : ""},
                         {"0020,0013", draw(4) ? std::to_string(static_cast<int>(draw(30)) - 5) : ""},
                         {"0008,0031", "080000"}});
        if (draw(5) == 0) f.values.insert(f.values.end(), {{"0008,0020", ""}, {"0008,0021", "20200101"}});
        char name[16];
        std::snprintf(name, sizeof name, "F%05d", i);
        WriteDicom(folder / "F" / name, f);
    }
}

}  // namespace

// The DICOMDIR holds the records DCMTK's own interface writes for the same files, every value (the
// invented ones too) and the order of every record: folders of several patients, studies and series,
// files without a Patient ID, Study ID, Series Number or Instance Number, numbers that sort records
// before others, a structure set among the images, an empty Study Date. dciodvfy finds nothing wrong.
TEST(QuorDcmtkDicomdirTests, RecordsAreThoseOfDcmtksOwnInterface) {
    ASSERT_TRUE(HaveDciodvfy()) << "dciodvfy (package dicom3tools) is not installed";
    TempDir dir;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const fs::path folder = dir.path() / std::to_string(seed);
        WriteFolderToIndex(folder, 60, seed);
        DcmtkDicomdir(folder, dir.File("DCMTKDIR"));
        ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()), 0);
        const std::vector<std::string> expected = TreeText(dir.File("DCMTKDIR"));
        EXPECT_EQ(TreeText((folder / "DICOMDIR").string()), expected);
        // What the comparison holds: invented IDs, and every file.
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const std::string& line) {
            return line.find("(0010,0020)=DCMTKPAT000000") != std::string::npos;
        }));
        EXPECT_EQ(quordcmtk::LastDicomdirWork().filesIndexed, 60u);
        EXPECT_EQ(NewDciodvfyErrors((folder / "DICOMDIR").string()), "");
    }
}

// One series of images whose names meet their numbers out of order (shuffled, or unpadded: 1, 10,
// 100, 101, ..., 11, ...), with numbers held twice, missing (invented then), unreadable ("7a") or
// negative, structure sets among them and a second series: the DICOMDIR holds the records DCMTK's
// own interface writes, in its order.
TEST(QuorDcmtkDicomdirTests, ASeriesNamedOutOfOrderHoldsDcmtksRecordsInDcmtksOrder) {
    for (const bool unpadded : {false, true}) {
        SCOPED_TRACE(unpadded ? "unpadded" : "shuffled");
        TempDir dir;
        const fs::path folder = dir.path() / "IN";
        fs::create_directories(folder);
        const int count = 300;
        std::vector<int> places(count);
        std::iota(places.begin(), places.end(), 0);
        std::shuffle(places.begin(), places.end(), std::mt19937(7));
        const std::string study = "1.2.826.0.1.3680043.2.1125.9.1";
        for (int i = 0; i < count; ++i) {
            const std::string number = i % 23 == 4   ? ""
                                       : i % 29 == 6 ? "7a"
                                       : i % 31 == 8 ? "-" + std::to_string(i)
                                       : i % 37 == 9 ? std::to_string(i)  // the number of the file before
                                                     : std::to_string(i + 1);
            DicomFixture f = i % 19 == 3 ? RtStructFixture() : CtFixture();
            f.values.insert(f.values.end(), {{"0010,0010", "Out^Of^Order"},
                                             {"0010,0020", "OOO"},
                                             {"0020,000D", study},
                                             {"0020,000E", study + (i % 5 == 0 ? ".2" : ".1")},
                                             {"0020,0011", i % 5 == 0 ? "2" : "1"},
                                             {"0020,0013", number}});
            char name[16];
            std::snprintf(name, sizeof name, unpadded ? "IM%d" : "F%05d",
                          unpadded ? i + 1 : places[static_cast<size_t>(i)]);
            WriteDicom(folder / name, f);
        }
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);  // DCMTK's interface warns of the modalities
        DcmtkDicomdir(folder, dir.File("DCMTKDIR"));
        ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()), 0);
        const std::vector<std::string> expected = TreeText(dir.File("DCMTKDIR"));
        EXPECT_EQ(expected.size(), 1u + 1u + 2u + count);
        EXPECT_EQ(TreeText((folder / "DICOMDIR").string()), expected);
    }
}

namespace {

// A file of the SOP class holding every attribute DCMTK's interface requires of the record of any
// class (its content aside), so that DCMTK refuses it for its class alone.
void WriteFileOfClass(const fs::path& path, const char* sopClass, int n) {
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    const auto put = [](DcmItem& item, const DcmTagKey& key, const std::string& value) {
        ASSERT_TRUE(item.putAndInsertString(key, value.c_str()).good());
    };
    const auto code = [&](DcmItem& item, const DcmTagKey& sequence) {
        DcmItem* entry = nullptr;
        ASSERT_TRUE(item.findOrCreateSequenceItem(sequence, entry, -2).good());
        put(*entry, DCM_CodeValue, "121181");
        put(*entry, DCM_CodingSchemeDesignator, "DCM");
        put(*entry, DCM_CodeMeaning, "Of Any Class");
    };
    const std::string root = "1.2.826.0.1.3680043.2.1125.10.";
    const std::pair<DcmTagKey, std::string> values[] = {
        {DCM_SOPClassUID, sopClass},
        {DCM_SOPInstanceUID, root + std::to_string(n + 100)},
        {DCM_PatientID, "P1"},
        {DCM_PatientName, "Of^Any^Class"},
        {DCM_StudyInstanceUID, root + "1"},
        {DCM_StudyDate, "20200101"},
        {DCM_StudyTime, "101010"},
        {DCM_StudyID, "S1"},
        {DCM_AccessionNumber, "A1"},
        {DCM_SeriesInstanceUID, root + "2"},
        {DCM_Modality, "OT"},
        {DCM_SeriesNumber, "1"},
        {DCM_InstanceNumber, std::to_string(n + 1)},
        {DCM_ContentDate, "20200101"},
        {DCM_ContentTime, "101010"},
        {DCM_InstanceCreationDate, "20200101"},
        {DCM_InstanceCreationTime, "101010"},
        {DCM_CompletionFlag, "COMPLETE"},
        {DCM_VerificationFlag, "UNVERIFIED"},
        {DCM_ContentLabel, "LABEL"},
        {DCM_ContentDescription, "D"},
        {DCM_PresentationCreationDate, "20200101"},
        {DCM_PresentationCreationTime, "101010"},
        {DCM_ContentCreatorName, "Creator^C"},
        {DCM_StructureSetLabel, "L"},
        {DCM_StructureSetDate, "20200101"},
        {DCM_StructureSetTime, "101010"},
        {DCM_RTPlanLabel, "L"},
        {DCM_RTPlanDate, "20200101"},
        {DCM_RTPlanTime, "101010"},
        {DCM_DoseSummationType, "PLAN"},
        {DCM_TreatmentDate, "20200101"},
        {DCM_TreatmentTime, "101010"},
        {DCM_RETIRED_OverlayNumber, "1"},
        {DCM_RETIRED_LUTNumber, "1"},
        {DCM_RETIRED_CurveNumber, "1"},
        {DCM_DocumentTitle, "T"},
        {DCM_MIMETypeOfEncapsulatedDocument, "application/pdf"},
        {DCM_Rows, "1"},
        {DCM_Columns, "1"},
        {DCM_NumberOfFrames, "1"},
        {DCM_ImageType, "ORIGINAL\\PRIMARY"},
        {DCM_DataPointRows, "1"},
        {DCM_DataPointColumns, "1"},
        {DCM_NumberOfPriorsReferenced, "0"},
        {DCM_HangingProtocolName, "H"},
        {DCM_HangingProtocolDescription, "H"},
        {DCM_HangingProtocolLevel, "SITE"},
        {DCM_HangingProtocolCreator, "H"},
        {DCM_HangingProtocolCreationDateTime, "20200101101010"},
        {DCM_Manufacturer, "M"},
        {DCM_ImplantName, "I"},
        {DCM_ImplantPartNumber, "1"},
        {DCM_ImplantAssemblyTemplateName, "I"},
        {DCM_ImplantAssemblyTemplateIssuer, "I"},
        {DCM_ImplantTemplateGroupName, "I"},
        {DCM_ImplantTemplateGroupIssuer, "I"},
    };
    for (const auto& [key, value] : values) put(data, key, value);
    code(data, DCM_ConceptNameCodeSequence);
    code(data, DCM_ProcedureTypeCodeSequence);
    DcmItem* series = nullptr;
    ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).good());
    put(*series, DCM_SeriesInstanceUID, root + "2");
    DcmItem* image = nullptr;
    ASSERT_TRUE(series->findOrCreateSequenceItem(DCM_ReferencedImageSequence, image, -2).good());
    put(*image, DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    put(*image, DCM_ReferencedSOPInstanceUID, root + "3");
    DcmItem* definition = nullptr;
    ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_HangingProtocolDefinitionSequence, definition, -2).good());
    put(*definition, DCM_Modality, "CT");
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// The record type of the DICOMDIR's record that references a file of the SOP class; ERT_root when none.
E_DirRecType RecordTypeOfClass(const std::string& dicomdirPath, const char* sopClass) {
    DcmDicomDir dicomdir(dicomdirPath.c_str());
    E_DirRecType found = ERT_root;
    std::function<void(DcmDirectoryRecord&)> walk = [&](DcmDirectoryRecord& record) {
        for (DcmDirectoryRecord* child = record.nextSub(nullptr); child != nullptr;
             child = record.nextSub(child)) {
            OFString uid;
            child->findAndGetOFString(DCM_ReferencedSOPClassUIDInFile, uid);
            if (uid == sopClass) found = child->getRecordType();
            walk(*child);
        }
    };
    walk(dicomdir.getRootRecord());
    return found;
}

}  // namespace

// The copy of DCMTK's SOP class table gives each class DCMTK's own interface accepts the record that
// interface gives a file of it, an image record for any class it leaves out; the classes walked are
// every storage class DCMTK knows (retired ones allowed), so that a class missing from the copy
// fails as one mapped otherwise does. A class of the copy that DCMTK refuses in the general-purpose
// profile is one of those known to be (the radiotherapy classes of the second generation, 3D
// models); an upgrade of DCMTK that maps a class otherwise fails here. Over a folder of one file of
// each class, the DICOMDIR holds the records DCMTK's interface writes (those of the root level and
// the refusals included).
TEST(QuorDcmtkDicomdirTests, SopClassTableIsDcmtks) {
    const std::set<std::string> refusedByProfile = {
        UID_EncapsulatedOBJStorage,
        UID_EncapsulatedMTLStorage,
        UID_TomotherapeuticRadiationStorage,
        UID_RoboticArmRadiationStorage,
        UID_RTRadiationRecordSetStorage,
        UID_RTRadiationSalvageRecordStorage,
        UID_TomotherapeuticRadiationRecordStorage,
        UID_CArmPhotonElectronRadiationRecordStorage,
        UID_RoboticRadiationRecordStorage,
        UID_RTRadiationSetDeliveryInstructionStorage,
        UID_RTTreatmentPreparationStorage,
    };
    // The record the copy gives each class it names.
    std::map<std::string, E_DirRecType> ours;
    for (const auto& kind : quordcmtk::detail::kInstanceRecords)
        for (const char* sopClass : kind.sopClasses) ours.emplace(sopClass, kind.type);
    // DCMTK's storage classes: those of patients (its list), and the others (whose list it does
    // not export: named here, each checked to be one); and the copy's own.
    std::vector<std::string> classes;
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        classes.push_back(dcmAllStorageSOPClassUIDs[i]);
    for (const char* nonPatient :
         {UID_ColorPaletteStorage, UID_CTDefinedProcedureProtocolStorage, UID_GenericImplantTemplateStorage,
          UID_HangingProtocolStorage, UID_ImplantAssemblyTemplateStorage, UID_ImplantTemplateGroupStorage,
          UID_ProtocolApprovalStorage, UID_XADefinedProcedureProtocolStorage}) {
        EXPECT_TRUE(dcmIsaStorageSOPClassUID(nonPatient, ESSC_NonPatient)) << nonPatient;
        classes.push_back(nonPatient);
    }
    for (const auto& [sopClass, type] : ours) classes.push_back(sopClass);
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());

    TempDir dir;
    const fs::path folder = dir.path() / "IN";
    fs::create_directories(folder);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);  // DCMTK's interface reports each class it refuses
    int n = 0, accepted = 0;
    for (const std::string& sopClass : classes) {
        SCOPED_TRACE(sopClass);
        char name[16];
        std::snprintf(name, sizeof name, "F%04d", n);
        WriteFileOfClass(folder / name, sopClass.c_str(), n++);
        DicomDirInterface dcmtk;
        dcmtk.disableBackupMode();
        dcmtk.enableInventMode();
        dcmtk.enableRetiredSOPClassSupport();
        const std::string one = dir.File("ONE");
        ASSERT_TRUE(dcmtk.createNewDicomDir(DicomDirInterface::AP_GeneralPurposeMIME, one.c_str()).good());
        const auto mapped = ours.find(sopClass);
        const OFCondition status = dcmtk.addDicomFile(name, folder.string().c_str());
        if (status.bad()) {
            if (mapped != ours.end()) {
                EXPECT_EQ(refusedByProfile.count(sopClass), 1u) << status.text();
            }
            continue;
        }
        ++accepted;
        ASSERT_TRUE(dcmtk.writeDicomDir().good());
        EXPECT_EQ(RecordTypeOfClass(one, sopClass.c_str()),
                  mapped != ours.end() ? mapped->second : ERT_Image);
    }
    // The classes of the copy DCMTK accepts, and the images.
    EXPECT_GT(accepted, 150);
    DcmtkDicomdir(folder, dir.File("DCMTKDIR"));
    ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()), 0);
    EXPECT_EQ(TreeText((folder / "DICOMDIR").string()), TreeText(dir.File("DCMTKDIR")));
}

// The keys a file's records are matched on (its Patient ID and UIDs) are read in one pass: a Patient ID
// of 16,000 values costs as many of DCMTK's reads of a value by its index as one of 1,000 (its
// normalised read asks for each value by its index, counting from the start: 32,767 values took
// 14 s). Files of the same long ID share their patient record; one whose ID differs in its last value
// has its own; the records are those DCMTK's interface writes.
TEST(QuorDcmtkDicomdirTests, KeysAreReadInOnePass) {
    std::vector<size_t> reads;
    for (const size_t values : {1000u, 16000u}) {
        SCOPED_TRACE(values);
        TempDir dir;
        const fs::path folder = dir.path() / "IN";
        fs::create_directories(folder);
        std::string id;
        for (size_t i = 0; i < values; ++i) id += i > 0 ? "\\7" : "7";
        for (const char* const name : {"A", "B", "C"}) {
            DicomFixture f = CtFixture();
            f.values.push_back({"0010,0020", name[0] == 'C' ? id + "\\8" : id});
            WriteDicom(folder / name, f);
        }
        valueReads = 0;
        countingValueReads = true;
        ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()), 0);
        countingValueReads = false;
        reads.push_back(valueReads.load());
        const std::vector<std::string> types = RecordTypes((folder / "DICOMDIR").string());
        EXPECT_EQ(std::count(types.begin(), types.end(), "PATIENT"), 2);
        if (values > 1000) continue;  // DCMTK's interface takes seconds to match the longer IDs
        DcmtkDicomdir(folder, dir.File("DCMTKDIR"));
        EXPECT_EQ(TreeText((folder / "DICOMDIR").string()), TreeText(dir.File("DCMTKDIR")));
    }
    EXPECT_EQ(reads[1], reads[0]);
}

// A file the profile refuses is left out with the reason DCMTK's interface gives it, now that its
// checks are made on the file's one parse: an SOP class the profile does not hold, a structure set
// without its label.
TEST(QuorDcmtkDicomdirTests, FilesTheProfileRefusesAreLeftOutAsDcmtkLeavesThem) {
    struct Case {
        const char* what;
        DicomFixture file;
        std::pair<const char*, const char*> value;
    };
    const Case cases[] = {
        {"unknown SOP class", CtFixture(), {"0008,0016", "1.2.826.0.1.3680043.2.1125.7.1"}},
        {"structure set without label", RtStructFixture(), {"3006,0002", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.path() / "IN";
        fs::create_directories(folder / "F");
        WriteDicom(folder / "F" / "GOOD", CtFixture());
        DicomFixture refused = c.file;
        refused.values.push_back({c.value.first, c.value.second});
        WriteDicom(folder / "F" / "REFUSED", refused);
        DicomDirInterface dcmtk;
        dcmtk.disableBackupMode();
        dcmtk.enableInventMode();
        ASSERT_TRUE(
            dcmtk.createNewDicomDir(DicomDirInterface::AP_GeneralPurposeMIME, dir.File("DCMTKDIR").c_str())
                .good());
        const OFCondition status = dcmtk.addDicomFile("F/REFUSED", folder.string().c_str());
        ASSERT_TRUE(status.bad());
        std::vector<std::string> leftOut;
        ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string(), &leftOut), 0);
        EXPECT_EQ(leftOut, std::vector<std::string>{std::string("F/REFUSED: ") + status.text()});
        EXPECT_EQ(RecordTypes((folder / "DICOMDIR").string()),
                  (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE"}));
    }
}

// A file's records are placed among those indexed before it by an index of its patient, study and
// series, and of the numbers its siblings are sorted by, and values are invented on its own branch: a
// few records looked at a file, however many came before it (DCMTK's interface looked at every record
// before it, twice: 30,000 small images took 589 s). Counted for folders of one patient without an ID:
// many studies of a few images beside one of many, every other number missing; and one series of
// images numbered from 1 whose names meet the numbers in order (padded), in random order (shuffled,
// or named by UID) or as 1, 10, 100, 101, ..., 11, ... (unpadded): there a record whose number is
// below the largest so far walked its series from the first record to find its place.
TEST(QuorDcmtkDicomdirTests, RecordsLookedAtGrowWithTheFilesAlone) {
    struct Row {
        const char* what;
        bool studies;  // many studies, numbers missing; else one series numbered 1 to count
        std::function<std::string(int number, int place)> name;  // place: a random one among the files
    };
    const auto printed = [](const char* format, int value) {
        char name[64];
        std::snprintf(name, sizeof name, format, value);
        return std::string(name);
    };
    const Row rows[] = {
        {"studies", true, [&](int number, int) { return printed("I%05d", number); }},
        {"padded", false, [&](int number, int) { return printed("IM%05d", number); }},
        {"shuffled", false, [&](int, int place) { return printed("F%05d", place); }},
        {"named by UID", false,
         [&](int, int place) {
             return printed("1.2.826.0.1.3680043.2.1125.8.%d.dcm", place * 7919 % 100003);
         }},
        {"unpadded", false, [&](int number, int) { return printed("IM%d", number); }},
    };
    TempDir dir;
    for (const Row& row : rows) {
        for (const int count : {100, 400}) {
            SCOPED_TRACE(std::string(row.what) + " " + std::to_string(count));
            const fs::path folder = dir.path() / (std::to_string(count) + row.what);
            fs::create_directories(folder);
            std::vector<int> places(count);
            std::iota(places.begin(), places.end(), 0);
            std::shuffle(places.begin(), places.end(), std::mt19937(static_cast<unsigned>(count)));
            std::set<std::string> studies;
            for (int i = 0; i < count; ++i) {
                DicomFixture f = CtFixture();
                std::string study = "1.2.826.0.1.3680043.2.1125.6." + std::to_string(count);
                if (row.studies) study += "." + std::to_string(i < count / 2 ? 0 : i / 4);
                studies.insert(study);
                const bool numbered = !row.studies || i % 2 == 1;
                f.values.insert(f.values.end(), {{"0010,0010", "Nobody^Known"},
                                                 {"0010,0020", ""},
                                                 {"0020,000D", study},
                                                 {"0020,000E", study + ".1"},
                                                 {"0020,0013", numbered ? std::to_string(i + 1) : ""}});
                WriteDicom(folder / row.name(i + 1, places[static_cast<size_t>(i)]), f);
            }
            recordSteps = 0;
            countingSteps = true;
            ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()), 0);
            countingSteps = false;
            // Steps between records, DCMTK's own searches and walks included: a few for each file.
            EXPECT_LE(recordSteps.load(), 4u * count);
            const quordcmtk::DicomdirWork work = quordcmtk::LastDicomdirWork();
            EXPECT_EQ(work.filesIndexed, static_cast<size_t>(count));
            EXPECT_LE(work.recordsVisited, 4u * count);
            EXPECT_EQ(RecordTypes((folder / "DICOMDIR").string()).size(), 1 + 2 * studies.size() + count);
        }
    }
}

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// An image of the one series the folder's images share, numbered number, its Patient ID patient.
DicomFixture SeriesImage(int number, const std::string& patient = "P1") {
    DicomFixture f = CtFixture();
    f.values.insert(f.values.end(), {{"0010,0020", patient},
                                     {"0020,000D", "1.2.826.0.1.3680043.2.1125.12"},
                                     {"0020,000E", "1.2.826.0.1.3680043.2.1125.12.1"},
                                     {"0020,0013", std::to_string(number)}});
    return f;
}

}  // namespace

// A file is weighed on its own, not the folder summed: three images each with an Image Comments of
// 120 MiB, which no record copies (each alone far under the ceiling, together past it), are all
// indexed, and none of the comments is read; the third was left out ("too long to read together").
// What a record does copy of a value the parse left in the file (a Study Description of 8,000 bytes)
// is in the DICOMDIR whole.
TEST(QuorDcmtkDicomdirTests, EachFileIsWeighedOnItsOwn) {
    TempDir dir;
    const fs::path folder = dir.path() / "IN";
    fs::create_directories(folder);
    for (int i = 1; i <= 3; ++i)
        WriteWithLongValues(folder / ("IM" + std::to_string(i)), SeriesImage(i),
                            {{0x0020, 0x4000, "UT", 120 * kMiB, {}}});
    const std::string description(8000, 'D');
    DicomFixture described = CtFixture();
    described.values.push_back({"0008,1030", description});
    WriteDicom(folder / "IM4", described);
    std::vector<std::string> leftOut;
    const std::string dicomdir = (folder / "DICOMDIR").string();
    {
        // The files' parses and the DICOMDIR, never a comment.
        LimitedHeap heap(LimitedHeap::LiveBytes{16 * kMiB});
        ASSERT_EQ(quordcmtk::CreateDicomdir(folder.string(), dicomdir, &leftOut), 0);
        EXPECT_FALSE(heap.Failed()) << heap.PeakBytes() << " bytes";
    }
    EXPECT_TRUE(leftOut.empty()) << leftOut.front();
    EXPECT_EQ(References(dicomdir).size(), 4u);
    DcmDicomDir read(dicomdir.c_str());
    OFString kept;
    DcmDirectoryRecord* patient = read.getRootRecord().getSub(1);
    ASSERT_NE(patient, nullptr);
    ASSERT_NE(patient->getSub(0), nullptr);
    EXPECT_TRUE(patient->getSub(0)->findAndGetOFString(DCM_StudyDescription, kept).good());
    EXPECT_TRUE(kept == description.c_str());
}

// Whatever fails for one file leaves that file out, named with its reason, and the others are
// indexed: the whole creation failed ("the DICOMDIR cannot be written", naming no file) for a
// Patient's Name of 95 MiB, which cannot be read as text within the ceiling, and for a Patient ID
// whose text the heap cannot hold. Its records, made before its key was read, are taken out again:
// the DICOMDIR holds the three images' records alone. With the caller's list of files, and without
// (which reads the name later, once the file's records are made).
TEST(QuorDcmtkDicomdirTests, OneFilesFailureLeavesThatFileOut) {
    const struct Case {
        const char* what;
        LongValue value;
        size_t heapBlocks;  // the largest block the heap gives, 0: any
        const char* reason;
    } cases[] = {
        {"a name of 95 MiB", {0x0010, 0x0010, "UT", 95 * kMiB, {}}, 0, "Patient Name (0010,0010)"},
        {"an ID the heap cannot hold",
         {0x0010, 0x0020, "UT", 24 * kMiB, {}},
         8 * kMiB,
         "there is not enough memory to index it"},
    };
    for (const Case& c : cases) {
        for (const bool listed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (listed ? ", files listed" : ""));
            TempDir dir;
            const fs::path folder = dir.path() / "IN";
            fs::create_directories(folder);
            for (int i = 1; i <= 3; ++i) WriteDicom(folder / ("IM" + std::to_string(i)), SeriesImage(i));
            WriteWithLongValues(folder / "ODD", SeriesImage(4, "P2"), {c.value});
            const std::string dicomdir = (folder / "DICOMDIR").string();
            std::vector<std::string> leftOut;
            std::vector<quordcmtk::DicomdirFile> files;
            short result = -1;
            {
                std::optional<LimitedHeap> heap;
                if (c.heapBlocks > 0) heap.emplace(LimitedHeap::BlocksFrom{c.heapBlocks});
                result =
                    quordcmtk::CreateDicomdir(folder.string(), dicomdir, &leftOut, listed ? &files : nullptr);
            }
            ASSERT_EQ(result, 0);
            ASSERT_EQ(leftOut.size(), 1u);
            EXPECT_EQ(leftOut[0].rfind("ODD: ", 0), 0u) << leftOut[0];
            EXPECT_NE(leftOut[0].find(c.reason), std::string::npos) << leftOut[0];
            if (listed) {
                ASSERT_EQ(files.size(), 4u);
                EXPECT_EQ(files[3].path, (folder / "ODD").string());
                EXPECT_EQ(files[3].fileId, "");
                EXPECT_EQ("ODD: " + files[3].reason, leftOut[0]);
            }
            EXPECT_EQ(RecordTypes(dicomdir),
                      (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE", "IMAGE", "IMAGE"}));
            std::vector<std::string> ids;
            for (const auto& [id, holds] : References(dicomdir)) ids.push_back(id);
            EXPECT_EQ(ids, (std::vector<std::string>{"IM1", "IM2", "IM3"}));
        }
    }
}
