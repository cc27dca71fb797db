/*
 * Checks how a matching record stores its matrix in text files and reads it back, and how it
 * converts points and keeps modality lists. The file tests write a text into a folder of their
 * own, run a load or save on it, then compare the returned flag with the matrix or with the file's
 * bytes. Two block formats are covered: <M> holds sixteen elements row by row, <TRANSROT> holds
 * three translations followed by three angles. A save appends to a file that must already exist,
 * and a refused load must leave the matrix as it was.
 */
#include <Matching/mtc_matching.h>
#include <Matching/mtc_matching_param.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class ParamFiles : public ::testing::Test {
  protected:
    // The folder is named after the running test, so tests run side by side in separate processes
    // do not meet; leftovers of an interrupted run are cleared first.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("matching_param_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode keeps "\n" and "\r\n" as given on any platform, which the line-end tests depend
    // on. The unnamed stream closes the file before the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Returns the bytes unchanged, '\r' included. For an empty file the insertion sets the string
    // stream's fail bit, but str() still gives "".
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fs::path dir;
};

// rows 0 .. 2 of a matrix as the block's twelve value lines
std::string Block(const std::vector<std::string>& values) {
    std::string s = "<M>\n";
    for (const std::string& v : values) s += v + "\n";
    return s + "</M>\n";
}

// Takes the angles in degrees with the turn about z first, the order in which a <TRANSROT> block
// lists them. ComputeFromRotTrans then builds the elements from the two triples.
std::unique_ptr<MTH_MATRIX_CHGREF> FromAngles(double rz, double ry, double rx, double tx, double ty,
                                              double tz) {
    const double r[3] = {rz, ry, rx}, t[3] = {tx, ty, tz};
    auto m = std::make_unique<MTH_MATRIX_CHGREF>(r, t);
    m->ComputeFromRotTrans();
    return m;
}

TEST_F(ParamFiles, SaveMatrixAppendsAndLoadReadsTheFirstBlock) {
    const std::string path = Write("a.txt", "keep me\nand me\n");
    MTC_MATCHING_PARAM p(nullptr);
    p.SetMatrix(FromAngles(10, 20, 30, 1.5, -2.25, 1e-20));
    ASSERT_TRUE(p.SaveMatrix(path));
    MTC_MATCHING_PARAM q(nullptr);
    q.SetMatrix(FromAngles(-40, 5, 0, 7, 8, 9));
    ASSERT_TRUE(q.SaveMatrix(path));
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u + 18u + 18u);
    EXPECT_EQ(Read(path).find('\r'), std::string::npos);
    EXPECT_EQ(lines[0], "keep me");
    EXPECT_EQ(lines[2], "<M>");
    EXPECT_EQ(lines[6], "1.5");  // (0, 3), with '.'
    EXPECT_EQ(lines[10], "-2.25");
    EXPECT_EQ(lines[14], "1e-20");
    EXPECT_EQ(lines[15], "0");
    EXPECT_EQ(lines[18], "1");
    EXPECT_EQ(lines[19], "</M>");
    EXPECT_EQ(lines[20], "<M>");

    MTC_MATCHING_PARAM r(nullptr);
    ASSERT_TRUE(r.LoadMatrix(path));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(r.GetMatrix()->Get(i, j), p.GetMatrix()->Get(i, j),
                        1e-14 * (1 + std::fabs(p.GetMatrix()->Get(i, j))))
                << i << j;
    EXPECT_EQ(r.GetMatrix()->Get(3, 3), 1.0);
}

// The file's lines end in "\r\n", so the appended block must use the same ends, and the reader
// must accept the '\r' after a tag or a number.
TEST_F(ParamFiles, SavesKeepTheFilesLineEnds) {
    const std::string path = Write("w.txt", "first\r\nsecond\r\n");
    MTC_MATCHING_PARAM p(nullptr);
    p.SetMatrix(FromAngles(0, 0, 0, 1, 2, 3));
    ASSERT_TRUE(p.SaveTransRot(path));
    EXPECT_EQ(Read(path), "first\r\nsecond\r\n<TRANSROT>\r\n1\r\n2\r\n3\r\n0\r\n0\r\n0\r\n</TRANSROT>\r\n");
    MTC_MATCHING_PARAM q(nullptr);
    ASSERT_TRUE(q.LoadTransRot(path));
    EXPECT_EQ(q.GetMatrix()->Get(2, 3), 3.0);
}

TEST_F(ParamFiles, LoadMatrixCases) {
    const std::vector<std::string> twelve = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
    // Returns a changed copy and leaves twelve intact. Index 6 is row 1, column 2, and normally
    // holds 7.
    auto with = [&](int at, const std::string& v) {
        std::vector<std::string> l = twelve;
        l[at] = v;
        return l;
    };
    auto full = [](std::vector<std::string> l) {
        for (const char* v : {"0", "0", "0", "1"}) l.push_back(v);
        return l;
    };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int at;        // element checked (row-major), -1 none
        double value;  // expected there
    };
    // An empty line still uses up its place, so the element there keeps its old value. A closing
    // tag counts even when it comes before the block: that case cuts the last five characters,
    // "</M>\n", and still loads. Without such a tag anywhere the read is refused. 1e400 is beyond
    // the range of a double and is refused like nan and inf.
    const Case cases[] = {
        {"plain", Block(full(twelve)), true, 6, 7},
        {"comma", Block(full(with(6, "-7,5"))), true, 6, -7.5},
        {"exponent", Block(full(with(6, "2.5E+3"))), true, 6, 2500},
        {"blanks kept out", Block(full(with(6, "  8.25 "))), true, 6, 8.25},
        {"empty keeps its element", Block(full(with(6, ""))), true, 6, -99},
        {"closing tag first", "</M>\nother\n" + Block(full(twelve)).substr(0, Block(full(twelve)).size() - 5),
         true, 11, 12},
        {"crlf",
         "<M>\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7.5\r\n8\r\n9\r\n10\r\n11\r\n12\r\n0\r\n0\r\n0\r\n1\r\n</"
         "M>\r\n",
         true, 6, 7.5},
        {"not a number", Block(full(with(6, "seven"))), false, 0, 0},
        {"trailing text", Block(full(with(6, "7x"))), false, 0, 0},
        {"two separators", Block(full(with(6, "1.5,5"))), false, 0, 0},
        {"nan", Block(full(with(6, "nan"))), false, 0, 0},
        {"inf", Block(full(with(6, "inf"))), false, 0, 0},
        {"overflow", Block(full(with(6, "1e400"))), false, 0, 0},
        {"short block", "<M>\n1\n2\n3\n</M>\n", false, 0, 0},
        {"no closing tag", "<M>\n" + std::string(16, '\n'), false, 0, 0},
        {"no opening tag", "</M>\n", false, 0, 0},
        {"empty file", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = Write("m.txt", c.text);
        MTC_MATCHING_PARAM p(nullptr);
        p.GetMatrix()->SetIdentity();
        // Marks element 6 with a value that no text contains, so the empty-line case can show that
        // it was kept.
        p.GetMatrix()->Set(1, 2, -99.0);
        MTH_MATRIX before = *p.GetMatrix();
        EXPECT_EQ(p.LoadMatrix(path), c.ok) << c.name;
        if (!c.ok) {
            // All sixteen elements are compared because the bad value often follows good ones:
            // "seven" comes after six valid numbers, and none of those may have reached the
            // matrix.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) EXPECT_EQ(p.GetMatrix()->Get(i, j), before.Get(i, j)) << c.name;
        } else if (c.at >= 0) {
            EXPECT_EQ(p.GetMatrix()->Get(c.at / 4, c.at % 4), c.value) << c.name;
            EXPECT_EQ(p.GetMatrix()->Get(0, 0), 1.0) << c.name;
        }
    }
    MTC_MATCHING_PARAM p(nullptr);
    EXPECT_FALSE(p.LoadMatrix((dir / "missing.txt").string()));
}

TEST_F(ParamFiles, TransRotLayoutAndRoundTrips) {
    // A matrix built from (10, 20, 30) writes those figures on lines 5 - 7.
    const std::string path = Write("t.txt", "");
    MTC_MATCHING_PARAM p(nullptr);
    p.SetMatrix(FromAngles(10, 20, 30, 1, -2, 3.5));
    ASSERT_TRUE(p.SaveTransRot(path));
    EXPECT_EQ(Read(path), "<TRANSROT>\n1\n-2\n3.5\n10\n20\n30\n</TRANSROT>\n");
    MTC_MATCHING_PARAM q(nullptr);
    ASSERT_TRUE(q.LoadTransRot(path));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(q.GetMatrix()->Get(i, j), p.GetMatrix()->Get(i, j), 1e-15) << i << j;

    // A block written by hand in the old layout reads as the constructor reads its angles: the first
    // turns about z. Reference: the rotation multiplied out by Mtc_RotationFromAngles' own formula
    // is checked elsewhere; here against MTH_MATRIX_CHGREF itself.
    const std::string hand = Write("h.txt", "x\n<TRANSROT>\n\n4\n5\n\n6\n90\n0\n0\n</TRANSROT>\n");
    MTC_MATCHING_PARAM h(nullptr);
    ASSERT_TRUE(h.LoadTransRot(hand));
    const MTH_MATRIX_CHGREF& m = *h.GetMatrix();
    // 90 degrees about z: x -> y.
    EXPECT_NEAR(m.Get(0, 0), 0, 1e-15);
    // Column 0 holds the image of the x axis, here (0, 1, 0); column 1 holds that of y, here (-1,
    // 0, 0).
    EXPECT_NEAR(m.Get(1, 0), 1, 1e-15);
    EXPECT_NEAR(m.Get(0, 1), -1, 1e-15);
    EXPECT_EQ(m.Get(0, 3), 4);
    EXPECT_EQ(m.Get(1, 3), 5);
    EXPECT_EQ(m.Get(2, 3), 6);

    // A quaternion fit (angles stored in radians, reverse order) writes angles that rebuild it.
    MTH_3D_DOUBLE a[4] = {{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {0, 0, 30}};
    // The fit gets four points and their images under a known matrix. The origin and one point on
    // each axis do not lie in one plane, so they settle the rotation without ambiguity.
    MTH_3D_DOUBLE b[4];
    auto truth = FromAngles(-35.5, 12.25, 71, 3, -4, 5);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(truth->ChangeRef(a[i], &b[i]));
    auto fit = std::make_unique<MTH_MATRIX_CHGREF>(4, a, b);
    ASSERT_TRUE(fit->ComputeFromSetsByQuaternion());
    MTC_MATCHING_PARAM f(nullptr);
    f.SetMatrix(std::move(fit));
    const std::string fitted = Write("f.txt", "");
    ASSERT_TRUE(f.SaveTransRot(fitted));
    MTC_MATCHING_PARAM g(nullptr);
    ASSERT_TRUE(g.LoadTransRot(fitted));
    // The reloaded matrix is compared with the fitted one and not with truth, so the error of the
    // fit itself does not count. The tolerance is wider than the 1e-15 above because these angles
    // do not start as short decimals.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(g.GetMatrix()->Get(i, j), f.GetMatrix()->Get(i, j), 1e-12) << i << j;
}

TEST_F(ParamFiles, LoadTransRotCases) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // Unlike in a <M> block, empty lines are skipped and use up no place, and a closing tag ahead
    // of the opening one does not count. In "too few values" the 6 stands after the closing tag,
    // so it cannot complete the five values before it.
    const Case cases[] = {
        {"plain", "<TRANSROT>\n1\n2\n3\n4\n5\n6\n</TRANSROT>\n", true},
        {"empty lines skipped", "<TRANSROT>\n\n1\n2\n\n3\n4\n5\n\n6\n</TRANSROT>\n", true},
        {"comma", "<TRANSROT>\n1,5\n2\n3\n4\n5\n6\n</TRANSROT>\n", true},
        {"closing tag first", "</TRANSROT>\n<TRANSROT>\n1\n2\n3\n4\n5\n6\n", false},
        {"too few values", "<TRANSROT>\n1\n2\n3\n4\n5\n</TRANSROT>\n6\n", false},
        {"not a number", "<TRANSROT>\n1\n2\nz\n4\n5\n6\n</TRANSROT>\n", false},
        {"no closing tag", "<TRANSROT>\n1\n2\n3\n4\n5\n6\n", false},
        {"runs out of lines", "</TRANSROT>\n<TRANSROT>\n", false},
    };
    for (const Case& c : cases) {
        const std::string path = Write("t.txt", c.text);
        MTC_MATCHING_PARAM p(nullptr);
        // The address is compared here, not the elements: a refused load must not have put a new
        // matrix object in place.
        MTH_MATRIX_CHGREF* before = p.GetMatrix();
        EXPECT_EQ(p.LoadTransRot(path), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(p.GetMatrix(), before) << c.name;
        }
    }
}

// A save adds to a file and does not create one: a path with no file is refused and must still
// have no file afterwards.
TEST_F(ParamFiles, SavesRefuseWhatCannotBeRead) {
    MTC_MATCHING_PARAM p(nullptr);
    const fs::path missing = dir / "missing.txt";
    EXPECT_FALSE(p.SaveMatrix(missing.string()));
    EXPECT_FALSE(p.SaveTransRot(missing.string()));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(p.SaveMatrix(dir.string()));  // a folder
    // A default record has no matrix: false, nothing written.
    const std::string path = Write("d.txt", "line\n");
    // The default constructor leaves the record without a matrix or a modality list, while the one
    // given nullptr has a matrix at once. Loads, saves and conversions must report failure here
    // instead of using a null pointer.
    MTC_MATCHING_PARAM d;
    EXPECT_FALSE(d.SaveMatrix(path));
    EXPECT_FALSE(d.SaveTransRot(path));
    EXPECT_FALSE(d.LoadMatrix(path));
    EXPECT_FALSE(d.LoadTransRot(path));
    EXPECT_EQ(Read(path), "line\n");
    MTH_3D_DOUBLE out(1, 2, 3);
    EXPECT_EQ(d.ConvertToReferentialMod(MTH_3D_DOUBLE(4, 5, 6), &out), 1);
    EXPECT_EQ(d.ConvertToFloatMod(MTH_3D_DOUBLE(4, 5, 6), &out), 1);
    EXPECT_EQ(out.x, 1.0);
    EXPECT_EQ(d.InsertModality(nullptr), -1);
    EXPECT_EQ(d.get_modality_list(), nullptr);
    EXPECT_FALSE(d.ModalityExist(1));
    EXPECT_EQ(d.get_CurMod(), 0);
}

TEST_F(ParamFiles, NumbersUnderACommaLocale) {
    const char* locales[] = {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR", "de_DE", "fr_FR.utf8", "de_DE.utf8"};
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool set = false;
    for (const char* l : locales)
        if (std::setlocale(LC_ALL, l) != nullptr) {
            set = true;
            break;
        }
    // Ends the test as failed, so a machine without such a locale cannot pass with nothing
    // checked.
    if (!set) GTEST_FAIL() << "no locale with a decimal comma is installed";
    std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
    const std::string path = Write("c.txt", "<TRANSROT>\n1.25\n-2,5\n3\n0\n0\n0\n</TRANSROT>\n");
    MTC_MATCHING_PARAM p(nullptr);
    // The outcome is kept and asserted after the locales are restored; an ASSERT failing here
    // would return at once and leave the comma locale to the tests that follow.
    const bool loaded = p.LoadTransRot(path);
    const std::string out = Write("o.txt", "");
    const bool saved = loaded && p.SaveTransRot(out);
    // Setting the global C++ locale to the classic one also sets the C locale to "C", so the
    // previous C locale has to be put back after it.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(p.GetMatrix()->Get(0, 3), 1.25);
    EXPECT_EQ(p.GetMatrix()->Get(1, 3), -2.5);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Read(out), "<TRANSROT>\n1.25\n-2.5\n3\n0\n0\n0\n</TRANSROT>\n");
}

TEST(MatchingParam, PointConversions) {
    MTC_MATCHING_PARAM p(nullptr);
    const double r[3] = {25, -40, 110}, t[3] = {12.5, -3, 40};
    auto m = std::make_unique<MTH_MATRIX_CHGREF>(r, t);
    m->ComputeFromRotTrans();
    p.SetMatrix(std::move(m));
    const MTH_3D_DOUBLE pts[] = {{0, 0, 0}, {100, -50, 25}, {-120.5, 80, 300}};
    for (const MTH_3D_DOUBLE& q : pts) {
        MTH_3D_DOUBLE inRef, expected, back;
        // Conversion to the reference side returns 0 on success and must agree with ChangeRef on
        // the same matrix; ConvertToFloatMod then has to undo it.
        ASSERT_EQ(p.ConvertToReferentialMod(q, &inRef), 0);
        ASSERT_TRUE(p.GetMatrix()->ChangeRef(q, &expected));
        EXPECT_NEAR(inRef.x, expected.x, 1e-12);
        EXPECT_NEAR(inRef.z, expected.z, 1e-12);
        ASSERT_EQ(p.ConvertToFloatMod(inRef, &back), 0);
        // Inverted in single precision: about 1e-7 of the coordinates' size.
        const double tol = 4e-5 * (1 + std::fabs(inRef.x) + std::fabs(inRef.y) + std::fabs(inRef.z));
        // For inRef = (12.5, -3, 40) the tolerance is 4e-5 * 56.5, about 0.0023.
        EXPECT_NEAR(back.x, q.x, tol);
        EXPECT_NEAR(back.y, q.y, tol);
        EXPECT_NEAR(back.z, q.z, tol);
    }
    // A singular matrix: out unchanged, 1.
    auto singular = std::make_unique<MTH_MATRIX_CHGREF>();
    singular->SetZero();
    p.SetMatrix(std::move(singular));
    MTH_3D_DOUBLE out(7, 8, 9);
    EXPECT_EQ(p.ConvertToFloatMod(MTH_3D_DOUBLE(1, 1, 1), &out), 1);
    EXPECT_EQ(out.x, 7.0);
    EXPECT_EQ(out.z, 9.0);
}

TEST(MatchingParam, ModalitiesAndRecords) {
    MTC_MATCHING_PARAM p(nullptr);
    struct Case {
        const char* text;
        int code;
    };
    // The match is exact: lower case, a trailing blank and an empty text all give -1.
    const Case cases[] = {{"CR", 0}, {"CT", 1}, {"MR", 2}, {"NM", 3},  {"US", 4},   {"DS", 5},
                          {"XA", 6}, {"PT", 7}, {"RT", 8}, {"ct", -1}, {"CT ", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(p.Get_Modality(c.text), c.code) << c.text;
    EXPECT_FALSE(p.ModalityExist(1));
    p.GetModalityNames()->push_back("MR");
    p.GetModalityNames()->push_back("CT");
    // Codes are matched against the names in the list: 1 stands for "CT", just added, and 3 for
    // "NM", which is not there.
    EXPECT_TRUE(p.ModalityExist(1));
    EXPECT_FALSE(p.ModalityExist(3));

    // The list holds the addresses of these stack objects. They are destroyed before p, so p must
    // neither free them nor read them as it ends.
    MTC_MODALITY_PARAM a, b;
    EXPECT_EQ(p.InsertModality(&a), 0);
    EXPECT_EQ(p.InsertModality(&b), 0);
    ASSERT_EQ(p.get_modality_list()->size(), 2u);
    EXPECT_EQ((*p.get_modality_list())[1], &b);

    EXPECT_TRUE(p.Load("name", "second"));
    EXPECT_EQ(p.getName(), "name");

    // The record hands out its own lists: what a caller adds is there.
    a.GetRegSet()->push_back("one");
    a.GetRegSet()->push_back("two");
    a.get_set_size()->push_back("512");
    EXPECT_EQ(a.get_set_size()->size(), 1u);
    a.set_set_size(3);
    EXPECT_EQ(a.get_set_size()->size(), 1u);
    // With two entries the valid indexes are 0 and 1. Removing entry 0 moves "two" to the front.
    EXPECT_FALSE(a.SuppressRegSet(2));
    EXPECT_FALSE(a.SuppressRegSet(-1));
    EXPECT_TRUE(a.SuppressRegSet(0));
    ASSERT_EQ(a.GetRegSet()->size(), 1u);
    EXPECT_EQ((*a.GetRegSet())[0], "two");
    a.setModality_nr(2);
    EXPECT_EQ(a.getModality_nr(), 2);
}

// The fuzz targets' seeds go through both readers here too, so CI runs them on every build: each
// read either fails with the matrix unchanged or gives finite elements.
TEST(MatchingParam, FuzzSeedsReadSafely) {
    const fs::path corpus = fs::path(KESTRANO_SOURCE_DIR) / "matching" / "fuzz" / "corpus";
    int seeds = 0;
    for (const char* target : {"matrix_block_fuzzer", "transrot_block_fuzzer"})
        for (const auto& entry : fs::directory_iterator(corpus / target)) {
            ++seeds;
            // Both readers get each seed, whichever folder it comes from, so text of the other
            // format is tried as well.
            for (bool matrix : {true, false}) {
                MTC_MATCHING_PARAM p(nullptr);
                p.GetMatrix()->SetIdentity();
                const MTH_MATRIX_CHGREF* before = p.GetMatrix();
                const bool ok =
                    matrix ? p.LoadMatrix(entry.path().string()) : p.LoadTransRot(entry.path().string());
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) {
                        const double v = p.GetMatrix()->Get(r, c);
                        EXPECT_TRUE(std::isfinite(v)) << entry.path();
                        if (!ok) {
                            // A refusal must keep the same object, and its elements must still be
                            // those of the identity set above.
                            EXPECT_EQ(p.GetMatrix(), before);
                            EXPECT_EQ(v, r == c ? 1.0 : 0.0) << entry.path();
                        }
                    }
            }
        }
    // Keeps the test from passing on an emptied corpus, where the loops would check nothing.
    EXPECT_GE(seeds, 6);
}

}  // namespace
