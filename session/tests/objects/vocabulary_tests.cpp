// The tree vocabulary of the XML document (one script checked against the saved file, refusals,
// counters that are not integers) and the image roles.
#include <Session/std_xml.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <clocale>
#include <pugixml.hpp>
#include <string>

#include "session_support.h"
#include "xml_test_util.h"

using namespace kestrano::testing;

// Drives STD_XML through its node calls and compares the saved XML, or what a second object reads
// from it, with the expected tree. The shared state is the current node: some calls create a child
// and others select an existing one, while the attribute calls act on whichever node is current,
// so the order of calls matters. The constructor that takes an image list makes a writing
// document; the one with only folder and name loads a file for reading. The last test covers the
// roles stored on IMAGE elements.
TEST(SessionVocabulary, ScriptBuildsTheTree) {
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    // A comma locale must not reach the reals.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Where de_DE is not installed the locale stays as it was and the test still runs; the flag
    // only tells a failure message which case applied.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    {
        STD_XML xml(folder, "v.xml", "", "", nullptr);
        EXPECT_EQ(xml.SetNode(4), nullptr);
        EXPECT_FALSE(xml.SetCurrentNode(2, 0));
        EXPECT_FALSE(xml.SetStructureNode());  // no APPLICATION yet
        ASSERT_TRUE(xml.SetPatientNode("P1"));
        // With a std::string value, a name that PATIENT lacks is refused, while the existing id is
        // changed. The float, double, int and literal values further down do add new attributes.
        EXPECT_FALSE(xml.SetAttributeCurrentNode("name", std::string("Doe")));
        EXPECT_TRUE(xml.SetAttributeCurrentNode("id", std::string("P2")));
        ASSERT_TRUE(xml.SetApplicationNode("t", "n", "c"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(xml.SetStructureNode());
        ASSERT_TRUE(xml.SetStructureNodeToCurrentNode(1));
        ASSERT_TRUE(xml.SetImagesNamesNode());
        EXPECT_FALSE(xml.SetImagesNamesNode());  // IMAGESNAMES is current now
        ASSERT_TRUE(xml.SetStructureNodeToCurrentNode(1));
        ASSERT_TRUE(xml.SetImagesNamesNode());  // a second one under the same structure
        // There is no structure 7, yet the failed call has already moved up from IMAGESNAMES to
        // APPLICATION, as the next read shows.
        EXPECT_FALSE(xml.SetStructureNodeToCurrentNode(7));
        std::string value;
        ASSERT_TRUE(xml.GetAttributeCurrentNode("type", &value));  // APPLICATION stayed current
        EXPECT_EQ(value, "t");
        ASSERT_TRUE(xml.SetTreeSkeletonNodeToCurrentNode(7) == false);
        ASSERT_TRUE(xml.SetImagesNamesNodeToCurrentNode(1));
        // Two calls, one element: the expected tree has a single ELECTRODES, and both ELECTRODE
        // nodes are counted in it.
        ASSERT_TRUE(xml.SetElectrodesNode());
        ASSERT_TRUE(xml.SetElectrodesNode());
        ASSERT_TRUE(xml.SetElectrodeNode());
        ASSERT_TRUE(xml.SetElectrodeNode());
        ASSERT_TRUE(xml.SetElectrodeNodeToCurrentNode(0));
        // Must be saved as "2.5" even under the comma locale, where printf-style formatting would
        // give "2,5".
        ASSERT_TRUE(xml.SetAttributeCurrentNode("f", 2.5f));
        ASSERT_TRUE(xml.SetAttributeCurrentNode("d", 2.5));
        ASSERT_TRUE(xml.SetAttributeCurrentNode("i", 7));
        ASSERT_TRUE(xml.SetComponentNode());
        EXPECT_FALSE(xml.SetBranchNodeToCurrentNode(0));
        ASSERT_TRUE(xml.SetBranchNode());
        ASSERT_TRUE(xml.SetBranchNode());  // climbs from branch 0 to its component
        // Branches are looked up inside a component, so component 0 is selected again before its
        // branch 1.
        ASSERT_TRUE(xml.SetComponentNodeToCurrentNode(0));
        ASSERT_TRUE(xml.SetBranchNodeToCurrentNode(1));
        EXPECT_FALSE(xml.GetAttributeCurrentNode("missing", &value));
        // SetNode returns a node without making it current, and the two refusals after it do not
        // move the current node either.
        EXPECT_NE(xml.SetNode(1), nullptr);
        EXPECT_FALSE(xml.SetCurrentNode(2, 0));
        EXPECT_EQ(xml.SetNode(4), nullptr);
        EXPECT_TRUE(xml.SetAttributeCurrentNode("s", "text"));  // the branch stayed current
    }                                                           // the destructor writes the tree
    // Restored only after the writer is destroyed, so that saving also runs under the comma
    // locale.
    std::setlocale(LC_ALL, previous.c_str());
    // Each element reads NAME[attributes]{children}. Parents hold the counters and children are
    // numbered from 0: numStructures=3 goes with STRUCTURE num 0, 1 and 2.
    EXPECT_EQ(FileSignature(dir.File("v.xml")),
              "PATIENT[id=P2]{APPLICATION[type=t,name=n,comment=c,numStructures=3,nbComponent=1]{"
              "STRUCTURE[num=0]{}STRUCTURE[num=1]{IMAGESNAMES[]{}IMAGESNAMES[]{}}STRUCTURE[num=2]{}"
              "ELECTRODES[numElectrodes=2]{ELECTRODE[num=0,f=2.5,d=2.5,i=7]{}ELECTRODE[num=1]{}}"
              "COMPONENT[num=0,nbBranch=2]{BRANCH[num=0]{}BRANCH[num=1,s=text]{}}}}")
        << (comma ? "under de_DE" : "de_DE not installed");

    // A reading object: no writing document, but the loaded tree can be walked.
    STD_XML reader(dir.path().string(), "v.xml");
    EXPECT_FALSE(reader.SetPatientNode("X"));
    ASSERT_TRUE(reader.SetPatientNodeToCurrentNode());
    std::string id;
    ASSERT_TRUE(reader.GetAttributeCurrentNode("id", &id));
    EXPECT_EQ(id, "P2");
    ASSERT_TRUE(reader.SetStructureNodeToCurrentNode(2));
}

TEST(SessionVocabulary, CountersThatAreNotIntegersAddNothing) {
    TempDir dir;
    // Both the counter and the child's own number are unreadable, so the one STRUCTURE present
    // cannot be selected by index.
    WriteText(dir.File("bad.xml"),
              "<PATIENT id=\"P\"><APPLICATION numStructures=\"x\"><STRUCTURE num=\"y\"/>"
              "</APPLICATION></PATIENT>");
    STD_XML reader(dir.path().string(), "bad.xml");
    EXPECT_FALSE(reader.SetStructureNodeToCurrentNode(0));
    EXPECT_FALSE(reader.SetCurrentNode(3, 0));

    STD_XML xml(dir.path().string() + "/", "w.xml", "", "", nullptr);
    EXPECT_FALSE(xml.SetApplicationNode("t", "n", "c"));  // no PATIENT yet
    ASSERT_TRUE(xml.SetPatientNode("P"));
    ASSERT_TRUE(xml.SetApplicationNode("t", "n", "c"));
    // Spoils the counter on purpose: without a number to give the new child, SetStructureNode must
    // refuse.
    ASSERT_TRUE(xml.SetAttributeCurrentNode("numStructures", std::string("x")));
    EXPECT_FALSE(xml.SetStructureNode());
    EXPECT_EQ(xml.SetNode(3), nullptr);
    ASSERT_TRUE(xml.SetApplicationNodeToCurrentNode());
    // The next number comes from the counter, not from the children present: with 2 stored and no
    // STRUCTURE in the tree, the new one gets num 2.
    ASSERT_TRUE(xml.SetAttributeCurrentNode("numStructures", 2));
    ASSERT_TRUE(xml.SetStructureNode());
    std::string num;
    ASSERT_TRUE(xml.GetAttributeCurrentNode("num", &num));
    EXPECT_EQ(num, "2");
}

TEST(SessionImageRoles, SetAndLookUp) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    WriteText(dir.File("r.xml"),
              "<PATIENT id=\"P\"><APPLICATION name=\"SESSION\"><IMAGE name=\"a.dcm\"/><IMAGE name=\"b.dcm\"/>"
              "<IMAGE name=\"a.dcm\" fonction=\"late\"/><OTHER name=\"c.dcm\" fonction=\"mask\"/>"
              "<IMAGE name=\"c.dcm\" fonction=\"mask\"/><IMAGE name=\"d.dcm\" fonction=\"mask\"/>"
              "</APPLICATION></PATIENT>");
    STD_XML reader(folder, "r.xml");
    struct Case {
        int mode;
        const char* key;
        bool ok;
        const char* result;
    };
    // Mode 0 finds the role of an image name, mode 1 the image of a role; mode 2 is refused. They
    // are not inverses here: "late" leads to the third IMAGE, a.dcm, but a.dcm stops at the first
    // IMAGE, which has no role.
    const Case cases[] = {
        {0, "b.dcm", false, "0"},    // no role
        {0, "z.dcm", false, "0"},    // unknown image
        {0, "a.dcm", false, "0"},    // the first of two of that name answers
        {1, "mask", true, "c.dcm"},  // one role twice: the first IMAGE
        {1, "late", true, "a.dcm"}, {1, "none", false, "0"}, {2, "a.dcm", false, "0"},
    };
    for (const Case& c : cases) {
        // The starting text proves that a failed search overwrites the result with "0".
        std::string result = "unchanged";
        EXPECT_EQ(reader.Search(c.mode, c.key, &result), c.ok) << c.mode << c.key;
        EXPECT_EQ(result, c.result) << c.mode << c.key;
    }

    // Set on a writing document after Save: the file already holds the role.
    std::vector<DCM_STRUCT*> images;
    DCM_STRUCT first(4, 4, nullptr), second(4, 4, nullptr);
    // Listing first twice puts two IMAGE elements of the same name into the file, needed for the
    // check that one role is written.
    images = {&first, &second, &first};
    STD_XML writer(folder, "w.xml", "P", "", &images);
    ASSERT_TRUE(writer.Save());
    std::string out;
    EXPECT_FALSE(writer.GetFonctionOfImage(first.GetName(), &out));  // no reading document
    EXPECT_EQ(out, "0");
    EXPECT_FALSE(writer.SetImageFonction("z.dcm", "late"));
    ASSERT_TRUE(writer.SetImageFonction(first.GetName(), "early"));
    // A second role for the same image replaces "early"; it is not added beside it.
    ASSERT_TRUE(writer.SetImageFonction(first.GetName(), "late"));
    STD_XML back(folder, "w.xml");
    EXPECT_TRUE(back.GetFonctionOfImage(first.GetName(), &out));
    EXPECT_EQ(out, "late");
    EXPECT_TRUE(back.GetImageOfFonction("late", &out));
    EXPECT_EQ(out, first.GetName());
    EXPECT_FALSE(back.GetFonctionOfImage(second.GetName(), &out));
    // Only the first IMAGE of that name took the role.
    EXPECT_EQ(ReadFile(dir.File("w.xml")).find("fonction"), ReadFile(dir.File("w.xml")).rfind("fonction"));
    // An object opened for reading refuses to set a role, even for an image it has found.
    EXPECT_FALSE(back.SetImageFonction(first.GetName(), "x"));
}
