// MTH_MATRIX storage, element access, copies and the two file forms.
#include <Maths/mth_matrix.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MatrixFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kestrano_matrix_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that stopped before TearDown leaves its files behind. They must go first, because
        // the round-trip test counts directory entries.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }

    // Binary mode keeps the bytes untranslated on every platform. A file that cannot be opened
    // gives an empty vector, as an empty file does.
    static std::vector<unsigned char> ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Appends the lowest byte first whatever the host order. Going through uint32_t makes the
    // shifts well defined for negative values: -2 becomes FE FF FF FF.
    static void PutInt32(std::vector<unsigned char>& b, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }

    fs::path dir;
};

// The type is left to the caller because it varies among matrices without storage: 0 after default
// construction, -1 after Desallocate.
void ExpectNoStorage(const MTH_MATRIX& m, int status) {
    EXPECT_FALSE(m.IsAllocated());
    EXPECT_EQ(m.GetNbRows(), -1);
    EXPECT_EQ(m.GetNbCols(), -1);
    EXPECT_EQ(m.GetEDataAddress(), nullptr);
    EXPECT_EQ(m.GetFDataAddress(), nullptr);
    EXPECT_EQ(m.GetStatusError(), status);
}

TEST(MatrixStorage, Construction) {
    MTH_MATRIX d;
    ExpectNoStorage(d, MTH_STATUS_OK);
    EXPECT_EQ(d.GetType(), 0);
    d.Desallocate();
    EXPECT_EQ(d.GetType(), -1);

    const MTH_MATRIX a(3, 2, 0);
    EXPECT_TRUE(a.IsAllocated());
    EXPECT_EQ(a.GetNbRows(), 3);
    EXPECT_EQ(a.GetNbCols(), 2);
    EXPECT_EQ(a.GetType(), 0);
    EXPECT_NE(a.GetEDataAddress(), nullptr);
    EXPECT_EQ(a.GetFDataAddress(), nullptr);
    EXPECT_EQ(a.GetStatusError(), 0);

    const MTH_MATRIX badType(3, 2, 5);
    ExpectNoStorage(badType, MTH_STATUS_TYPE);
    EXPECT_EQ(badType.GetType(), -1);
    // The type is valid here, so the negative count alone causes the failure, and it is reported
    // as an allocation error.
    const MTH_MATRIX negative(-1, 2, 0);
    ExpectNoStorage(negative, MTH_STATUS_ALLOCATION);

    // Zero rows still count as allocated, with a non-null address; only negative counts are
    // refused.
    const MTH_MATRIX empty(0, 4, 1);
    EXPECT_TRUE(empty.IsAllocated());
    EXPECT_EQ(empty.GetType(), 1);
    EXPECT_EQ(empty.GetNbRows(), 0);
    EXPECT_NE(empty.GetFDataAddress(), nullptr);

    // Allocate replaces storage and type; Desallocate clears the status.
    MTH_MATRIX m(2, 2, 0);
    // Reading outside the 2x2 range is just a way to leave a status that Allocate then has to
    // clear.
    m.Get(5, 5);
    EXPECT_EQ(m.GetStatusError(), MTH_STATUS_INDEX);
    m.Allocate(4, 1, 1);
    EXPECT_EQ(m.GetStatusError(), 0);
    EXPECT_EQ(m.GetType(), 1);
    EXPECT_EQ(m.GetEDataAddress(), nullptr);
    // Sets the status again, so that the Desallocate check does not pass on an already clean
    // matrix.
    m.Get(9, 0);
    m.Desallocate();
    ExpectNoStorage(m, MTH_STATUS_OK);
    m.Allocate(2, 2, 3);
    ExpectNoStorage(m, MTH_STATUS_TYPE);
}

TEST(MatrixStorage, ElementAccessAndStickyStatus) {
    MTH_MATRIX m(3, 2, 0);
    m.Set(2, 1, 7.5);
    EXPECT_EQ(m.Get(2, 1), 7.5);
    // Elements are stored row by row: (2, 1) with two columns lies at 2 * 2 + 1 = 5.
    EXPECT_EQ(m.GetEDataAddress()[5], 7.5);
    struct Index {
        int r, c;
    };
    // One step past and one step before each dimension. Every case needs fresh matrices, since a
    // status left by the previous case would hide a missing one.
    for (const Index ix : {Index{3, 0}, Index{0, 2}, Index{-1, 0}, Index{0, -1}}) {
        MTH_MATRIX t(3, 2, 0);
        t.SetZero();
        EXPECT_EQ(t.Get(ix.r, ix.c), 0.0);
        EXPECT_EQ(t.GetStatusError(), MTH_STATUS_INDEX);
        MTH_MATRIX u(3, 2, 0);
        u.SetZero();
        u.Set(ix.r, ix.c, 1.0);
        EXPECT_EQ(u.GetStatusError(), MTH_STATUS_INDEX);
        // No element may change. (0, 2) is the telling case: its flat offset 2 is inside the
        // storage and belongs to (1, 0), so rows and columns have to be checked separately.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_EQ(u.Get(r, c), 0.0);
    }
    // The status stays after later successful accesses.
    m.Get(3, 0);
    m.Get(0, 0);
    m.Set(0, 0, 1.0);
    EXPECT_EQ(m.GetStatusError(), MTH_STATUS_INDEX);

    // Without storage, nothing happens and no status is set.
    MTH_MATRIX none;
    none.Set(0, 0, 1.0);
    EXPECT_EQ(none.Get(0, 0), 0.0);
    EXPECT_EQ(none.GetStatusError(), 0);

    // Float storage converts on the way in and widens on the way out.
    MTH_MATRIX f(1, 2, 1);
    f.Set(0, 0, 0.1);
    f.Set(0, 1, 0.25f);
    EXPECT_EQ(f.Get(0, 0), static_cast<double>(0.1f));
    EXPECT_EQ(f.GetFDataAddress()[1], 0.25f);
    MTH_MATRIX d(1, 1, 0);
    // A double matrix keeps the rounding the float value already had; it does not become 0.1
    // again.
    d.Set(0, 0, 0.1f);
    EXPECT_EQ(d.Get(0, 0), static_cast<double>(0.1f));
}

TEST(MatrixStorage, Filling) {
    // Neither matrix is square, so the ones must follow row == column: flat offsets 0 and 4 with
    // three columns, 0 and 3 with two. The last row of the tall one stays zero.
    MTH_MATRIX wide(2, 3, 0), tall(3, 2, 1);
    wide.SetIdentity();
    tall.SetIdentity();
    const double wideExpected[] = {1, 0, 0, 0, 1, 0};
    const double tallExpected[] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(wide.GetEDataAddress()[i], wideExpected[i]);
        EXPECT_EQ(tall.GetFDataAddress()[i], static_cast<float>(tallExpected[i]));
    }

    const double v[7] = {1, 2, 3, 4, 5, 6, 7};
    MTH_MATRIX m(2, 3, 0);
    m.SetZero();
    // Five values for six elements are refused as a whole: (0, 0) keeps its zero although v[0] is
    // 1.
    m.SetVector(v, 5);
    EXPECT_EQ(m.GetStatusError(), MTH_STATUS_SIZE);
    EXPECT_EQ(m.Get(0, 0), 0.0);
    MTH_MATRIX n(2, 3, 0);
    // Too many values are accepted. The first six are used, so (1, 2) gets v[5] = 6 and the 7 is
    // ignored.
    n.SetVector(v, 7);
    EXPECT_EQ(n.GetStatusError(), 0);
    EXPECT_EQ(n.Get(1, 2), 6.0);
    n.SetVector(nullptr, 7);
    EXPECT_EQ(n.GetStatusError(), MTH_STATUS_NULL_ARRAY);
    MTH_MATRIX nf(1, 2, 1);
    nf.SetVector(v, 2);
    EXPECT_EQ(nf.Get(0, 1), 2.0);

    MTH_MATRIX diag(3, 3, 0);
    // Unlike SetVector, a short array is fine here: the third diagonal element and the elements
    // off the diagonal read zero.
    diag.SetDiagVector(v, 2);
    EXPECT_EQ(diag.Get(0, 0), 1.0);
    EXPECT_EQ(diag.Get(1, 1), 2.0);
    EXPECT_EQ(diag.Get(2, 2), 0.0);
    EXPECT_EQ(diag.Get(0, 1), 0.0);
    MTH_MATRIX diagNull(2, 2, 0);
    diagNull.SetIdentity();
    diagNull.SetDiagVector(nullptr, 2);
    EXPECT_EQ(diagNull.GetStatusError(), MTH_STATUS_NULL_ARRAY);
    EXPECT_EQ(diagNull.Get(0, 0), 1.0);
}

TEST(MatrixStorage, CopiesAndMoves) {
    MTH_MATRIX src(2, 2, 1);
    const double v[4] = {1, 2, 3, 4};
    src.SetVector(v, 4);
    src.Get(9, 9);  // status 2 on the source

    // Copy construction starts with a clean status, whereas the copy assignment further down takes
    // the source's status over.
    const MTH_MATRIX copy(src);
    EXPECT_EQ(copy.GetStatusError(), 0);
    EXPECT_EQ(copy.GetType(), 1);
    // Different addresses show that the copy owns its elements.
    EXPECT_NE(copy.GetFDataAddress(), src.GetFDataAddress());
    EXPECT_EQ(copy.Get(1, 0), 3.0);

    MTH_MATRIX assigned(5, 5, 0);
    // Size and type follow the source as well: a 5x5 double matrix becomes a 2x2 float one.
    assigned = src;
    EXPECT_EQ(assigned.GetStatusError(), MTH_STATUS_INDEX);  // the source's code comes along
    EXPECT_EQ(assigned.GetType(), 1);
    EXPECT_EQ(assigned.GetNbRows(), 2);
    EXPECT_EQ(assigned.Get(1, 1), 4.0);
    // Self-assignment must not release the storage before reading from it.
    assigned = assigned;
    EXPECT_EQ(assigned.Get(1, 1), 4.0);

    // Copy-assigning a matrix without storage keeps this one and records 3.
    MTH_MATRIX keep(1, 1, 0);
    keep.Set(0, 0, 9.0);
    const MTH_MATRIX none;
    keep = none;
    EXPECT_EQ(keep.GetStatusError(), MTH_STATUS_NULL_ARRAY);
    EXPECT_EQ(keep.Get(0, 0), 9.0);
    // A new object has no old contents to keep, so the same source gives another status here than
    // in the assignment above.
    const MTH_MATRIX copyOfNone(none);
    ExpectNoStorage(copyOfNone, MTH_STATUS_ALLOCATION);

    // A moved-in failed result replaces the old contents, so stale elements cannot pass for it.
    MTH_MATRIX target(2, 2, 0);
    target.SetIdentity();
    // The sizes do not match, so the sum is a temporary without storage. Moving it in replaces the
    // identity, where copy-assigning such a matrix would have kept it.
    target = MTH_MATRIX(2, 3, 0) + MTH_MATRIX(3, 2, 0);
    ExpectNoStorage(target, MTH_STATUS_SIZE);
    MTH_MATRIX moved(std::move(assigned));
    EXPECT_EQ(moved.Get(1, 1), 4.0);
    EXPECT_FALSE(assigned.IsAllocated());  // NOLINT(bugprone-use-after-move)
}

TEST_F(MatrixFiles, BinaryRoundTripIsByteExactForBothTypes) {
    MTH_MATRIX d(2, 2, 0);
    // 1e-300 fits a double but is too small for a float, so any detour through single precision
    // would show.
    const double dv[4] = {1.5, -2.25, 1e-300, 3.0};
    d.SetVector(dv, 4);
    d.Save(Path("d.mat"));
    EXPECT_EQ(d.GetStatusError(), 0);
    const std::vector<unsigned char> bytes = ReadAll(Path("d.mat"));
    // 12 header bytes plus 4 * 8 element bytes.
    ASSERT_EQ(bytes.size(), 44u);
    // The expected image is built by hand: rows, columns and type, then the elements row by row,
    // each with its lowest byte first. Shifting the copied bit pattern keeps this independent of
    // the host's byte order.
    std::vector<unsigned char> expected;
    PutInt32(expected, 2);
    PutInt32(expected, 2);
    PutInt32(expected, 0);
    for (double x : dv) {
        uint64_t u;
        std::memcpy(&u, &x, 8);
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    EXPECT_EQ(bytes, expected);
    const MTH_MATRIX back(Path("d.mat"));
    EXPECT_EQ(back.GetStatusError(), 0);
    EXPECT_EQ(back.GetType(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.GetEDataAddress()[i], dv[i]);

    MTH_MATRIX f(2, 2, 1);
    f.SetVector(dv, 4);
    f.Save(Path("f.mat"));
    EXPECT_EQ(ReadAll(Path("f.mat")).size(), 28u);
    const MTH_MATRIX fback(Path("f.mat"));
    EXPECT_EQ(fback.GetType(), 1);
    // Compared with f and not with dv, as 1e-300 became zero when it was stored as a float.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fback.GetFDataAddress()[i], f.GetFDataAddress()[i]);
    fback.Save(Path("f2.mat"));
    EXPECT_EQ(ReadAll(Path("f2.mat")), ReadAll(Path("f.mat")));

    // A matrix without storage writes its 12-byte header only; nothing is left but the target.
    MTH_MATRIX none;
    none.Save(Path("none.mat"));
    EXPECT_EQ(ReadAll(Path("none.mat")).size(), 12u);
    // The four are d.mat, f.mat, f2.mat and none.mat; a leftover working file would make five. The
    // count has to come before zero.mat is saved.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
    MTH_MATRIX zeroRows(0, 3, 0);
    zeroRows.Save(Path("zero.mat"));
    const MTH_MATRIX zeroBack(Path("zero.mat"));
    EXPECT_TRUE(zeroBack.IsAllocated());
    EXPECT_EQ(zeroBack.GetNbCols(), 3);
}

TEST_F(MatrixFiles, BadFilesGiveTheirStatusAndNoStorage) {
    ExpectNoStorage(MTH_MATRIX(Path("missing.mat")), MTH_STATUS_FILE_OPEN);

    struct Case {
        const char* what;
        // These go into the header as they stand, while elementBytes sets the real length of what
        // follows, so the two can disagree.
        int32_t rows, cols, type;
        size_t elementBytes;
        int status;
    };
    // Type 7 comes with the 32 bytes four doubles need, so only the type is wrong. 24 bytes hold
    // three doubles and 16 hold four floats. The huge header announces 2^60 elements, or 2^63
    // bytes, one more than a signed 64-bit size can hold; it must end as a file error, not an
    // allocation error.
    const Case cases[] = {
        {"type 7", 2, 2, 7, 32, MTH_STATUS_TYPE},
        {"one element short", 2, 2, 0, 24, MTH_STATUS_FILE_OPEN},
        {"floats announced as doubles", 2, 2, 0, 16, MTH_STATUS_FILE_OPEN},
        {"huge header", 1 << 30, 1 << 30, 0, 8, MTH_STATUS_FILE_OPEN},
        {"negative count", -2, 2, 0, 0, MTH_STATUS_ALLOCATION},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b;
        PutInt32(b, c.rows);
        PutInt32(b, c.cols);
        PutInt32(b, c.type);
        b.resize(b.size() + c.elementBytes, 0x3f);
        WriteAll(Path("bad.mat"), b);
        const MTH_MATRIX m(Path("bad.mat"));
        // The checks sit in a shared helper, so the trace is what tells which case failed.
        SCOPED_TRACE(c.what);
        ExpectNoStorage(m, c.status);
    }
    // A header cut short.
    WriteAll(Path("short.mat"), {2, 0, 0, 0, 2, 0});
    // Six bytes hold the row count and only half of the column count.
    ExpectNoStorage(MTH_MATRIX(Path("short.mat")), MTH_STATUS_FILE_OPEN);
}

TEST_F(MatrixFiles, WritingToAnImpossiblePlaceGivesStatus12AndKeepsTheMatrix) {
    MTH_MATRIX m(1, 1, 0);
    m.Set(0, 0, 2.0);
    m.Save(Path("no_such_folder/m.mat"));
    EXPECT_EQ(m.GetStatusError(), MTH_STATUS_FILE_CREATE);
    EXPECT_EQ(m.Get(0, 0), 2.0);
    // A fresh matrix is needed because m already carries the status that SaveASCII is expected to
    // set.
    MTH_MATRIX t(1, 1, 0);
    t.SaveASCII(Path("no_such_folder/m.txt"));
    EXPECT_EQ(t.GetStatusError(), MTH_STATUS_FILE_CREATE);
}

TEST_F(MatrixFiles, TextFormIsSinglePrecisionWithPointAndTabs) {
    // Numbers keep "." whatever the locale the program runs in.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // first.
    const std::string saved = previous ? previous : "C";
    const bool haveComma = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr ||
                           std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    MTH_MATRIX m(2, 2, 0);
    // At six decimals 123456.7890625 lies exactly halfway and the expected text takes the even
    // digit, ...062. Printed as a double it would end in 789000, so this value proves the
    // conversion to float.
    const double v[4] = {1, -0.5, 0.1, 123456.789};
    m.SetVector(v, 4);
    m.SaveASCII(Path("m.txt"));
    // Restored before any check, so a failure cannot leave a comma locale to later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const std::vector<unsigned char> bytes = ReadAll(Path("m.txt"));
    const std::string text(bytes.begin(), bytes.end());
    // 123456.789 comes out as its nearest float, 123456.7890625.
    EXPECT_EQ(text, "1.000000\t-0.500000\t\n0.100000\t123456.789062\t\n")
        << (haveComma ? "" : "(C locale only)");
    MTH_MATRIX none;
    none.SaveASCII(Path("none.txt"));
    EXPECT_TRUE(ReadAll(Path("none.txt")).empty());
}

}  // namespace
