// The volume file (header, mesh block, voxel block) and the raw voxel files: exact layout, round
// trips, and damaged files that must leave the volume as it was.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "volume_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector, not an error, so callers compare the size or
// content before they index into the result.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening the stream truncates a file that is already there, so a test can write its damaged copy
// over the one it has just read. The stream closes on return, which puts the bytes in the file
// before the next reader opens it.
void WriteBytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Overwrites four bytes in place, low byte first, and doesn't grow the vector: at + 4 must not
// pass the end. 70000 is 0x00011170 and goes in as 70 11 01 00.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the expected bytes by shifts, so the comparison doesn't depend on the byte order of the
// machine. The cast to unsigned comes before the shift: -5 becomes FB FF FF FF.
Bytes Le32(std::initializer_list<int32_t> values) {
    Bytes b;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return b;
}

// The golden volume: 2 x 2 x 1, voxels -5, 7, 32000, -32768, fuzzy with precision 10000, every
// text set (the institution filling its width), an empty surface.
std::unique_ptr<VOL_STRUCT> Golden() {
    auto v = std::make_unique<VOL_STRUCT>(2, 2, 1);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 2;
    h->voxelSize.Set3DCoord(0.5, 0.75, 3.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 0, -1);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    // The norm is a member of its own beside x, y and z. It is given a value here because
    // SameHeaderBytes compares it after the round trip.
    h->axes[1].norm = 1.0;
    h->upperLeft.Set3DCoord(-10.5, 20.25, 7);
    h->lowerRight.Set3DCoord(11, -4, 9.5);
    h->fuzzy = true;
    h->seriesNumber = -3;
    Vol_SetHeaderText(h->acquisitionDate, "2026.12.14");
    Vol_SetHeaderText(h->acquisitionTime, "13:45:00");
    Vol_SetHeaderText(h->modalityText, "MR");
    Vol_SetHeaderText(h->manufacturer, "ACME");
    Vol_SetHeaderText(h->institution, "Hopital General de la Riviere 12");  // 32 bytes, no terminator
    Vol_SetHeaderText(h->patientName, "DOE^JANE");
    Vol_SetHeaderText(h->patientId, "P-0042");
    Vol_SetHeaderText(h->patientBirthDate, "1970.01.02");
    Vol_SetHeaderText(h->patientSex, "F");
    // The values take in a small negative, a small positive and the lowest int16, so both sign
    // extension and the lower end of the range go through the file.
    int16_t* d = v->data->GetIDataAddress();
    d[0] = -5;
    d[1] = 7;
    d[2] = 32000;
    d[3] = -32768;
    // The limits are set by hand to match the four voxels above; the layout test expects these two
    // numbers straight after the voxels.
    v->data->SetMin(-32768);
    v->data->SetMax(32000);
    v->data->SetPrecision(10000.0f);
    return v;
}

// Two triangles over four points, with point normals, a material and two line elements.
void AddMesh(VOL_DISP& m) {
    m.SetPoints(
        {MTH_3D_FLOAT(0, 0, 0), MTH_3D_FLOAT(1, 0, 0), MTH_3D_FLOAT(0, 1, 0), MTH_3D_FLOAT(1, 1, 0.5f)});
    VOL_POLYGON a, b;
    a.vertex[1] = 1;
    a.vertex[2] = 2;
    b.vertex[0] = 1;
    b.vertex[1] = 3;
    b.vertex[2] = 2;
    m.SetPolygon({a, b});
    m.Build();
    m.Limits();
    m.Gravity();
    // 12.5 isn't worked out from the two triangles. A loader that recomputed the volume instead of
    // reading it would be caught by the round trip.
    m.SetVolume(12.5f);
    m.reserved16[0] = 3;
    m.reserved16[1] = -4;
    m.reserved32 = 77;
    m.SetLines({VOL_LINE{{1, 2, 3}}, VOL_LINE{{4, 5, 6}}});
    // Four different components, so that a swapped or dropped one would show; the round trip looks
    // at the last, 0.4.
    m.GetProperties()->SetDiffuse(0.1f, 0.2f, 0.3f, 0.4f);
    m.GetProperties()->SetShadeModel(VOL_GL_FLAT);
    m.GetProperties()->SetShininess(17.0f);
    m.GetProperties()->SetRenderingMode(VOL_GL_LINE);
}

// Numbers are compared by value and texts over their full width. String functions wouldn't do, as
// the institution fills its 32 bytes with no terminator. Of the axes and corners, chosen
// coordinates stand for the whole vector, so a new header field has to be added here to be
// covered.
bool SameHeaderBytes(const VOL_HEADER& a, const VOL_HEADER& b) {
    return std::memcmp(&a.plan, &b.plan, sizeof a.plan) == 0 && a.voxelSize.x == b.voxelSize.x &&
           a.voxelSize.y == b.voxelSize.y && a.voxelSize.z == b.voxelSize.z && a.axes[0].x == b.axes[0].x &&
           a.axes[1].z == b.axes[1].z && a.axes[1].norm == b.axes[1].norm &&
           a.axes[2].norm == b.axes[2].norm && a.upperLeft.x == b.upperLeft.x &&
           a.upperLeft.y == b.upperLeft.y && a.lowerRight.z == b.lowerRight.z && a.fuzzy == b.fuzzy &&
           a.seriesNumber == b.seriesNumber && std::memcmp(a.acquisitionDate, b.acquisitionDate, 12) == 0 &&
           std::memcmp(a.acquisitionTime, b.acquisitionTime, 16) == 0 &&
           std::memcmp(a.modalityText, b.modalityText, 4) == 0 &&
           std::memcmp(a.manufacturer, b.manufacturer, 16) == 0 &&
           std::memcmp(a.institution, b.institution, 32) == 0 &&
           std::memcmp(a.patientName, b.patientName, 24) == 0 &&
           std::memcmp(a.patientId, b.patientId, 16) == 0 &&
           std::memcmp(a.patientBirthDate, b.patientBirthDate, 12) == 0 &&
           std::memcmp(a.patientSex, b.patientSex, 4) == 0;
}

// Path() gives names inside the scratch folder. The save test counts the entries of that folder,
// so it has to be empty when a test starts.
class VolFile : public ScratchFolder {};

TEST_F(VolFile, GoldenFileHasTheExactLayout) {
    auto v = Golden();
    ASSERT_TRUE(v->Save(Path("g.3dv").c_str()));
    const Bytes b = ReadBytes(Path("g.3dv"));
    // 523 = 311 for the header + 96 for the fixed part of the mesh + 76 for the material + 40 for
    // the voxel block. The empty surface adds no polygon or point records. The 40 are 12 for the
    // sizes, 16 for four voxels, 8 for the limits and 4 for the precision.
    ASSERT_EQ(b.size(), 523u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Le32({2}));                    // plan
    // 172 = 4 for the plan + 24 for the voxel size + 96 for three axes of four doubles + 48 for
    // the two corners. The fields are packed: the flag takes one byte and the series number
    // follows at the odd offset 173.
    EXPECT_EQ(b[172], 1);                                                     // fuzzy
    EXPECT_EQ(Bytes(b.begin() + 173, b.begin() + 175), (Bytes{0xFD, 0xFF}));  // series -3
    // 223 = 175 + 12 + 16 + 4 + 16: the date, time, modality and manufacturer texts come before it
    // at their full widths, however short their content is.
    EXPECT_EQ(std::string(b.begin() + 223, b.begin() + 255), "Hopital General de la Riviere 12");
    EXPECT_EQ(std::string(b.begin() + 255, b.begin() + 263), "DOE^JANE");
    EXPECT_EQ(Bytes(b.begin() + 263, b.begin() + 279), Bytes(16, 0));  // zeros after the name
    EXPECT_EQ(Bytes(b.begin() + 311, b.begin() + 327), Bytes(16, 0));  // reserved, P, N, lines, volume
    // With no polygons or points the material starts at 311 + 96 = 407. The shade model lies 64
    // bytes into it and the rendering mode 72, four bytes each. These are the values of a surface
    // nobody has changed.
    EXPECT_EQ(Bytes(b.begin() + 311 + 96 + 64, b.begin() + 311 + 96 + 68), Le32({0x1D01}));  // smooth
    EXPECT_EQ(Bytes(b.begin() + 311 + 96 + 72, b.begin() + 311 + 96 + 76), Le32({0x1B02}));  // fill
    // The voxel block starts at 407 + 76 = 483 with X, Y and Z.
    EXPECT_EQ(Bytes(b.begin() + 483, b.begin() + 495), Le32({2, 2, 1}));
    // A voxel is an int16 in memory but takes four bytes in the file, sign-extended, so -5 has FF
    // in its upper two bytes.
    EXPECT_EQ(Bytes(b.begin() + 495, b.begin() + 499), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}));
    // Minimum and maximum follow the voxels, in the same four-byte form.
    EXPECT_EQ(Bytes(b.begin() + 495, b.begin() + 519), Le32({-5, 7, 32000, -32768, -32768, 32000}));
    // The precision is stored as a float: 10000 is 0x461C4000, low byte first.
    EXPECT_EQ(Bytes(b.begin() + 519, b.end()), (Bytes{0x00, 0x40, 0x1C, 0x46}));
}

TEST_F(VolFile, SaveThenLoadIntoAShellReproducesTheVolume) {
    auto v = Golden();
    AddMesh(*v->surface);
    // The modality isn't part of the file. It is set to 7 here so that the 0 found in the loaded
    // shell below proves that.
    v->SetModality(7);
    ASSERT_TRUE(v->Save(Path("m.3dv").c_str()));
    // A polygon record takes 56 bytes and a point record 36, so the sum is 311 + 96 + 112 + 144 +
    // 76 + 40 = 779. The two line elements add nothing.
    EXPECT_EQ(ReadBytes(Path("m.3dv")).size(), 311u + 96 + 2 * 56 + 4 * 36 + 76 + 24 + 16);

    // A default-built volume has no header, data or surface; Load has to create the three. The
    // recorder then shows that a good file raises no message.
    VOL_STRUCT shell;
    StdRecordingDialogHandler recorder;
    ASSERT_TRUE(shell.Load(Path("m.3dv").c_str()));
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(shell.handle, 0);
    EXPECT_EQ(shell.modality, 0);
    ASSERT_TRUE(shell.header && shell.data && shell.surface);
    EXPECT_TRUE(SameHeaderBytes(*shell.header, *v->header));
    EXPECT_EQ(Voxels(*shell.data), Voxels(*v->data));
    EXPECT_EQ(shell.data->GetMin(), -32768);
    EXPECT_EQ(shell.data->GetMax(), 32000);
    EXPECT_EQ(shell.data->GetPrecision(), 10000.0f);

    VOL_DISP& a = *shell.surface;
    VOL_DISP& b = *v->surface;
    ASSERT_EQ(a.GetNbrOfPolygon(), 2u);
    ASSERT_EQ(a.GetNbrOfPoints(), 4u);
    ASSERT_EQ(a.GetNbrOfPointNormals(), 4u);
    for (unsigned long i = 0; i < 2; ++i) {
        // 12 bytes are the three four-byte vertex indices of a triangle.
        EXPECT_EQ(std::memcmp(a.GetPolygon(i)->vertex, b.GetPolygon(i)->vertex, 12), 0);
        EXPECT_EQ(a.GetPolygonNormal(i)->z, b.GetPolygonNormal(i)->z);
    }
    for (unsigned long i = 0; i < 4; ++i) {
        EXPECT_EQ(a.GetPoints(i)->z, b.GetPoints(i)->z);
        EXPECT_EQ(a.GetPointNormal(i)->x, b.GetPointNormal(i)->x);
        EXPECT_EQ(a.GetPointNormal(i)->z, b.GetPointNormal(i)->z);
    }
    EXPECT_EQ(a.GetVolume(), 12.5f);
    // The fourth point of AddMesh is the highest, at z = 0.5.
    EXPECT_EQ(a.GetSuperiorLimit().z, 0.5);
    EXPECT_EQ(a.GetGravityPoint().x, b.GetGravityPoint().x);
    EXPECT_EQ(a.reserved16[1], -4);
    EXPECT_EQ(a.reserved32, 77);
    EXPECT_EQ(a.GetNbrOfLines(), 2u);  // the count survives; the elements are not stored
    // The line was {4, 5, 6} when it was saved. After the load there are as many elements as the
    // count says, but they hold zeros.
    EXPECT_EQ(a.GetLine(1)->value[0], 0);
    EXPECT_EQ(a.GetProperties()->GetDiffuse()[3], 0.4f);
    EXPECT_EQ(a.GetProperties()->GetShadeModel(), VOL_GL_FLAT);
    EXPECT_EQ(a.GetProperties()->GetShininess(), 17.0f);
    EXPECT_EQ(a.GetProperties()->GetRenderingMode(), VOL_GL_LINE);

    // Loading into a built volume keeps its identity, name and modality, and its parts' addresses.
    VOL_STRUCT other(5, 1, 1);
    other.SetName("kept");
    other.SetModality(3);
    // Load must refill the existing VOL_DATA and not replace it, so a pointer a caller holds to it
    // stays good even though the size changes from 5 x 1 x 1 to 2 x 2 x 1.
    VOL_DATA* store = other.data.get();
    ASSERT_TRUE(other.Load(Path("m.3dv").c_str()));
    EXPECT_EQ(other.data.get(), store);
    EXPECT_EQ(other.GetName(), "kept");
    EXPECT_EQ(other.GetModality(), 3);
    EXPECT_EQ(Voxels(*other.data), Voxels(*v->data));
}

TEST_F(VolFile, BlocksReadAndWriteAtTheStreamPosition) {
    VOL_DISP mesh;
    AddMesh(mesh);
    // The six values 0, -1, -2, 100, 99 and 98 all differ, so a mix-up of rows and columns would
    // show.
    VOL_DATA data = FilledData(3, 2, 1, [](int i, int j, int) { return 100 * j - i; });
    FILE* f = std::fopen(Path("blocks").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Three bytes ahead of the blocks, so a block that went back to the start of the file, or
    // relied on an aligned position, would fail.
    std::fputs("xyz", f);
    ASSERT_TRUE(mesh.save(f));
    ASSERT_TRUE(data.save(f));
    // C requires a seek or a flush between writing and reading on the same stream, so this does
    // more than go back to the first block.
    std::fseek(f, 3, SEEK_SET);
    // Reading the mesh has to stop exactly at its end, because the voxel block is read next from
    // wherever the stream stands.
    VOL_DISP read(f);
    EXPECT_EQ(read.GetNbrOfPolygon(), 2u);
    EXPECT_EQ(read.GetNbrOfLines(), 2u);
    VOL_DATA readData(1, 1, 1);
    ASSERT_TRUE(readData.load(f));
    EXPECT_EQ(Voxels(readData), Voxels(data));
    EXPECT_EQ(readData.GetXSize(), 3u);
    // Not at a block: both refuse and keep what they hold.
    std::fseek(f, 0, SEEK_SET);
    // Read three bytes early, the top byte of the polygon count is the low byte of the real one,
    // 2. That makes at least 33554432 polygons, far more than the file can hold.
    EXPECT_FALSE(read.load(f));
    EXPECT_EQ(read.GetNbrOfPoints(), 4u);
    std::fseek(f, 1, SEEK_SET);
    EXPECT_FALSE(readData.load(f));
    EXPECT_EQ(Voxels(readData), Voxels(data));
    std::fclose(f);
}

TEST_F(VolFile, OutOfRangeVoxelsSaturateWithOneWarning) {
    auto v = Golden();
    ASSERT_TRUE(v->Save(Path("s.3dv").c_str()));
    Bytes b = ReadBytes(Path("s.3dv"));
    // The mesh of the golden volume is empty, so voxels 0 and 1 are at 495 and 499. The cast turns
    // -70000 into the two's complement bytes that the file would hold.
    PutU32(b, 495, 70000);
    PutU32(b, 499, static_cast<uint32_t>(-70000));
    WriteBytes(Path("s.3dv"), b);
    VOL_STRUCT shell;
    StdRecordingDialogHandler recorder;
    ASSERT_TRUE(shell.Load(Path("s.3dv").c_str()));
    // Too large a value becomes VOL_MAX_VALUE, too small a one -32768, and the two untouched
    // voxels stay as they are. Load still succeeds.
    EXPECT_EQ(Voxels(*shell.data), (std::vector<int>{VOL_MAX_VALUE, -32768, 32000, -32768}));
    // Two voxels were out of range, yet there is one message for the file, and it names the path.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_NE(recorder.messages[0].text.find(Path("s.3dv")), std::string::npos);
}

TEST_F(VolFile, DamagedFilesAreRefusedAndLeaveTheVolumeUnchanged) {
    auto v = Golden();
    AddMesh(*v->surface);
    ASSERT_TRUE(v->Save(Path("ok.3dv").c_str()));
    const Bytes good = ReadBytes(Path("ok.3dv"));
    // Start of the mesh block and of the voxel block, 311 and 739, from which the cases below
    // count. If a record changes size, these sums have to follow.
    const size_t mesh = 311, voxels = 311 + 96 + 2 * 56 + 4 * 36 + 76;
    ASSERT_EQ(good.size(), voxels + 40);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The cuts fall in successive parts of the file; the other cases keep the length and falsify a
    // count, or add one byte. A whole volume must end exactly at the end of the file. N =
    // 0x40000000 is a trap for 32-bit sums: 2^30 points of 36 bytes are 9 x 2^32 bytes, which
    // would come out as 0. The vertex case raises an index of the second triangle from 3 to 4, one
    // past the last of four points.
    const std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"cut in the header", [](Bytes& b) { b.resize(200); }},
        {"cut in the mesh counts", [&](Bytes& b) { b.resize(mesh + 10); }},
        {"cut in the polygons", [&](Bytes& b) { b.resize(mesh + 96 + 60); }},
        {"cut in the material", [&](Bytes& b) { b.resize(voxels - 3); }},
        {"cut in the voxel sizes", [&](Bytes& b) { b.resize(voxels + 6); }},
        {"cut in the voxels", [&](Bytes& b) { b.resize(voxels + 20); }},
        {"cut before the precision", [&](Bytes& b) { b.resize(b.size() - 2); }},
        {"trailing bytes", [](Bytes& b) { b.push_back(0); }},
        {"P too large", [&](Bytes& b) { PutU32(b, mesh + 4, 3); }},
        {"P huge", [&](Bytes& b) { PutU32(b, mesh + 4, 0xFFFFFFFF); }},
        {"N huge", [&](Bytes& b) { PutU32(b, mesh + 8, 0x40000000); }},
        {"line count huge", [&](Bytes& b) { PutU32(b, mesh + 12, 0xFFFFFFFF); }},
        {"vertex index = N", [&](Bytes& b) { PutU32(b, mesh + 96 + 56 + 4, 4); }},
        {"X larger", [&](Bytes& b) { PutU32(b, voxels, 3); }},
        {"XYZ huge",
         [&](Bytes& b) {
             PutU32(b, voxels, 0xFFFFFFFF);
             PutU32(b, voxels + 4, 0xFFFFFFFF);
             PutU32(b, voxels + 8, 0x10);
         }},
        {"XYZ product wraps to 4 in 32 bits",
         [&](Bytes& b) {
             PutU32(b, voxels, 0x10000);
             PutU32(b, voxels + 4, 0x10000);
             PutU32(b, voxels + 8, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh copy, so the damage of one case doesn't carry over into the next.
        Bytes b = good;
        c.damage(b);
        WriteBytes(Path("bad.3dv"), b);
        // The target differs from the file in size, plan, voxels, maximum and surface volume, so a
        // load that stored a part before finding the damage would be seen in the checks below.
        VOL_STRUCT target(3, 1, 1);
        target.GetHeaderAddress()->plan = 9;
        target.data->GetIDataAddress()[1] = 44;
        target.data->SetMax(44);
        AddMesh(*target.surface);
        target.surface->SetVolume(-1.0f);
        StdRecordingDialogHandler recorder;
        EXPECT_FALSE(target.Load(Path("bad.3dv").c_str()));
        // Counted before the shell below tries the same file, since that load runs under the same
        // recorder.
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_NE(recorder.messages[0].text.find(Path("bad.3dv")), std::string::npos);
        EXPECT_EQ(target.GetPlan(), 9);
        EXPECT_EQ(Voxels(*target.data), (std::vector<int>{0, 44, 0}));
        EXPECT_EQ(target.data->GetMax(), 44);
        EXPECT_EQ(target.surface->GetVolume(), -1.0f);
        EXPECT_EQ(target.surface->GetNbrOfLines(), 2u);

        // With nothing to keep, a refused load must leave the shell without parts, not with some
        // of them built.
        VOL_STRUCT shell;
        EXPECT_FALSE(shell.Load(Path("bad.3dv").c_str()));
        EXPECT_FALSE(shell.header || shell.data || shell.surface);
    }
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.Load(Path("missing.3dv").c_str()));
}

TEST_F(VolFile, SaveNeedsAWholeVolumeAndAWritablePlaceAndKeepsTheOldFileOnFailure) {
    VOL_STRUCT shell;
    // The missing parts are noticed before the file is created, so no empty file is left behind.
    EXPECT_FALSE(shell.Save(Path("a.3dv").c_str()));
    EXPECT_FALSE(std::filesystem::exists(Path("a.3dv")));
    auto v = Golden();
    EXPECT_FALSE(v->Save(Path("no/such/folder/a.3dv").c_str()));
    WriteBytes(Path("old.3dv"), Bytes{1, 2, 3});
    // old.3dv is a file, not a folder, so nothing can be created beneath it. Its three bytes must
    // still be there afterwards.
    EXPECT_FALSE(v->Save((Path("old.3dv") + "/x").c_str()));
    EXPECT_EQ(ReadBytes(Path("old.3dv")), (Bytes{1, 2, 3}));
    ASSERT_TRUE(v->Save(Path("old.3dv").c_str()));
    EXPECT_EQ(ReadBytes(Path("old.3dv")).size(), 523u);
    // One entry, the saved file itself: neither the failed saves nor the good one may leave a
    // temporary file in the folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// ---- raw voxel files ----

class RawFile : public ScratchFolder {};

TEST_F(RawFile, ExportWritesInt32AndTheOffsetImportReadsItBack) {
    VOL_STRUCT v(2, 3, 4);
    // Runs from -12000 to 11000 in steps of 1000, within int16, so nothing saturates. The first
    // and last voxels are then replaced.
    for (size_t i = 0; i < 24; ++i) v.data->GetIDataAddress()[i] = static_cast<int16_t>(i * 1000 - 12000);
    v.data->GetIDataAddress()[0] = -1;
    v.data->GetIDataAddress()[23] = 32761;  // a no-value mark survives
    ASSERT_TRUE(v.ExportToRawData(Path("vol").c_str()));
    // The export adds the three sizes and the format to the name it is given, and the import has
    // to be told the resulting name. 24 voxels of four bytes make 96.
    const std::string file = Path("vol_SX2_SY3_SZ4_int_format.raw");
    const Bytes b = ReadBytes(file);
    ASSERT_EQ(b.size(), 96u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    VOL_STRUCT w(2, 3, 4);
    w.SetModality(7);
    w.GetHeaderAddress()->plan = 3;
    // 5 isn't the maximum of the imported voxels. Finding it again below shows that this form of
    // the import replaces the voxels alone and doesn't recompute the limits.
    w.data->SetMax(5);
    ASSERT_TRUE(w.ImportFromRawData(file.c_str(), 2, 3, 4, 0, "int"));
    EXPECT_EQ(Voxels(*w.data), Voxels(*v.data));
    EXPECT_EQ(w.GetModality(), 7);
    EXPECT_EQ(w.GetPlan(), 3);
    EXPECT_EQ(w.data->GetMax(), 5);

    // Offset 100: 100 bytes skipped.
    Bytes withHead(100 + b.size(), 0xAB);  // filled in place: GCC 12 -O2 misreads an insert's reallocation
    std::copy(b.begin(), b.end(), withHead.begin() + 100);
    WriteBytes(Path("head.raw"), withHead);
    VOL_STRUCT o(2, 3, 4);
    // A null type reads four-byte integers, the same as "int" above.
    ASSERT_TRUE(o.ImportFromRawData(Path("head.raw").c_str(), 2, 3, 4, 100, nullptr));
    EXPECT_EQ(Voxels(*o.data), Voxels(*v.data));

    VOL_STRUCT none;
    EXPECT_FALSE(none.ExportToRawData(Path("none").c_str()));
}

TEST_F(RawFile, ByteImportReadsSlicesColumnsAndRowsFromTheLast) {
    WriteBytes(Path("b.raw"), Bytes{10, 20, 30, 40});
    VOL_STRUCT v(2, 2, 1);
    ASSERT_TRUE(v.ImportFromRawData(Path("b.raw").c_str(), 2, 2, 1));
    // In this form y runs fastest, then x, then z, and each runs from its last index down: the
    // first byte lands in the far corner (1, 1, 0) and the last in (0, 0, 0).
    EXPECT_EQ(v.data->GetValue(1, 1, 0), 10);
    EXPECT_EQ(v.data->GetValue(1, 0, 0), 20);
    EXPECT_EQ(v.data->GetValue(0, 1, 0), 30);
    EXPECT_EQ(v.data->GetValue(0, 0, 0), 40);
    // Unlike the offset form, which keeps the header and modality, this one sets the modality to 2
    // and fills in header texts.
    EXPECT_EQ(v.GetModality(), 2);
    EXPECT_STREQ(v.GetHeaderAddress()->institution, "Tovrel");

    // 3 x 2 x 2: byte ((z-1-k) x + (x-1-i)) y + (y-1-j) holds voxel (i, j, k).
    Bytes b(12);
    // Values from 200 to 211 would turn negative if the bytes were read as signed. Byte 0 is voxel
    // (2, 1, 1), and voxel (0, 0, 0) is byte (1 x 3 + 2) x 2 + 1 = 11, so it holds 211.
    for (size_t n = 0; n < 12; ++n) b[n] = static_cast<uint8_t>(200 + n);
    WriteBytes(Path("c.raw"), b);
    VOL_STRUCT c(3, 2, 2);
    ASSERT_TRUE(c.ImportFromRawData(Path("c.raw").c_str(), 3, 2, 2));
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(c.data->GetValue(i, j, k), 200 + ((1 - k) * 3 + (2 - i)) * 2 + (1 - j));
}

TEST_F(RawFile, WidthImportsAndTheHeadersTheySet) {
    // Width 2 with directions: row 0 gets the first three values; 65535 reads as -1.
    WriteBytes(Path("w2.raw"), Bytes{1, 0, 2, 0, 0xFF, 0xFF, 4, 0, 5, 1, 6, 0});
    VOL_STRUCT v(3, 2, 1);
    // Three numbers to an axis: x runs along (0, 1, 0), y along (-1, 0, 0) and z along (0, 0, 1).
    const double directions[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(
        v.ImportFromRawData(Path("w2.raw").c_str(), 3, 2, 1, 0.5f, 2.0f, 3.0f, 10, 20, 30, directions, 2));
    // Here x runs fastest and from the first index, the reverse of the byte form. The bytes 5, 1
    // give 5 + 256 = 261.
    EXPECT_EQ(Voxels(*v.data), (std::vector<int>{1, 2, -1, 4, 261, 6}));
    const VOL_HEADER& h = *v.GetHeaderAddress();
    EXPECT_EQ(h.plan, 1);
    EXPECT_EQ(h.voxelSize.y, 2.0);
    EXPECT_EQ(h.axes[1].x, -1.0);
    EXPECT_EQ(h.upperLeft.z, 30.0);
    // (10, 20, 30) + 1.5 (0, 1, 0) + 4 (-1, 0, 0) + 3 (0, 0, 1)
    EXPECT_DOUBLE_EQ(h.lowerRight.x, 6.0);
    EXPECT_DOUBLE_EQ(h.lowerRight.y, 21.5);
    EXPECT_DOUBLE_EQ(h.lowerRight.z, 33.0);
    EXPECT_EQ(v.GetModality(), 2);
    EXPECT_STREQ(h.patientName, "ANONYMOUS");
    EXPECT_STREQ(h.acquisitionTime, "00:00:00");

    // Width 1 leaves the upper byte 0; (path, width) gives lowerRight (X, Y, Z) and keeps the modality.
    Bytes b(64 * 64 * 10, 0xF0);
    WriteBytes(Path("w1.raw"), b);
    VOL_STRUCT big(64, 64, 10);
    big.SetModality(1);
    ASSERT_TRUE(big.ImportFromRawData(Path("w1.raw").c_str(), 1u));
    // 0xF0 reads as 240, not -16: width 1 is unsigned here.
    EXPECT_EQ(big.data->GetValue(63, 63, 9), 0xF0);
    EXPECT_EQ(big.GetHeaderAddress()->lowerRight.x, 64.0);
    EXPECT_EQ(big.GetHeaderAddress()->lowerRight.z, 10.0);
    EXPECT_EQ(big.GetModality(), 1);
    EXPECT_EQ(big.GetHeaderAddress()->voxelSize.x, 1.0);

    // Widths 3 and 4 are signed and saturate with one warning.
    WriteBytes(Path("w3.raw"), Bytes{0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01});  // -1, 70000
    VOL_STRUCT t(2, 1, 1);
    StdRecordingDialogHandler recorder;
    ASSERT_TRUE(t.ImportFromRawData(Path("w3.raw").c_str(), 3u));
    EXPECT_EQ(Voxels(*t.data), (std::vector<int>{-1, VOL_MAX_VALUE}));
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(RawFile, BadImportsAreRefusedAndLeaveTheVolumeUnchanged) {
    WriteBytes(Path("8.raw"), Bytes(8, 1));
    WriteBytes(Path("empty.raw"), Bytes());
    const double directions[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<bool(VOL_STRUCT&)> import;
    };
    // The store has 4 voxels and the file 8 bytes, so several sizes agree with one and not the
    // other: 2 x 2 x 2 at one byte matches the file but not the store, and width 4 matches the
    // store but needs 16 bytes.
    const std::vector<Case> cases = {
        {"missing file", [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("none.raw").c_str(), 2u); }},
        {"width 0", [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 0u); }},
        {"width 5", [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 5u); }},
        {"short for width 4", [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 4u); }},
        {"empty file", [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("empty.raw").c_str(), 1u); }},
        {"bytes: sizes not the store's",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 2); }},
        {"bytes: negative size",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), -2, 2, 1); }},
        {"directions: larger sizes",
         [&](VOL_STRUCT& v) {
             return v.ImportFromRawData(Path("8.raw").c_str(), 4, 2, 1, 1, 1, 1, 0, 0, 0, directions, 1);
         }},
        {"directions: width 7",
         [&](VOL_STRUCT& v) {
             return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 1, 1, 1, 0, 0, 0, directions, 7);
         }},
        {"directions: no directions",
         [&](VOL_STRUCT& v) {
             return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 1, 1, 1, 0, 0, 0, nullptr, 1);
         }},
        {"offset: short",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 0, ""); }},
        {"offset beyond the file",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 9, ""); }},
        {"negative offset",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, -4, ""); }},
        {"argb",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 0, "argb"); }},
        {"argb u short",
         [&](VOL_STRUCT& v) {
             return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 0, "argb u short");
         }},
        {"short for doubles",
         [&](VOL_STRUCT& v) { return v.ImportFromRawData(Path("8.raw").c_str(), 2, 2, 1, 0, "double"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOL_STRUCT v(2, 2, 1);
        v.data->GetIDataAddress()[3] = 9;
        v.GetHeaderAddress()->plan = 3;
        StdRecordingDialogHandler recorder;
        EXPECT_FALSE(c.import(v));
        EXPECT_EQ(Voxels(*v.data), (std::vector<int>{0, 0, 0, 9}));
        EXPECT_EQ(v.GetPlan(), 3);
        // The byte and directions forms set the modality to 2 when they succeed, so a 0 here shows
        // that they check before they change anything.
        EXPECT_EQ(v.GetModality(), 0);
    }
    // A shell has no voxel store to take the values, so the import is refused although the file
    // itself can be read.
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.ImportFromRawData(Path("8.raw").c_str(), 1u));
}

// A pipe with no writer and a folder are refused at once by the volume file and raw readers
// (opening the pipe would wait for ever), and so are sizes whose voxel count wraps round in 64 bits
// (2097152 x 2097152 x 4194304 is 2^64) against a file of one byte.
TEST_F(RawFile, PipesFoldersAndWrappingSizesAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(Path("folder"));
    WriteBytes(Path("one.raw"), Bytes{7});
    for (const char* name : {"pipe", "folder"}) {
        SCOPED_TRACE(name);
        const std::string file = Path(name);
        VOL_STRUCT shell;
        EXPECT_FALSE(shell.Load(file.c_str()));
        EXPECT_FALSE(shell.header || shell.data);
        VOL_STRUCT v(2, 2, 1);
        EXPECT_FALSE(v.ImportFromRawData(file.c_str(), 1u));
        EXPECT_FALSE(v.ImportFromRawData(file.c_str(), 2, 2, 1));
        EXPECT_FALSE(v.ImportFromRawData(file.c_str(), 2, 2, 1, 0, "byte"));
        EXPECT_FALSE(Vol_CheckRawFile(file.c_str(), 0, 0, 0, 0, "byte"));
    }
    // Created after the loop, so the two messages counted below come from the two oversized
    // checks; the check that succeeds adds none.
    StdRecordingDialogHandler recorder;
    EXPECT_TRUE(Vol_CheckRawFile(Path("one.raw").c_str(), 1, 1, 1, 0, "byte"));
    EXPECT_FALSE(Vol_CheckRawFile(Path("one.raw").c_str(), 2097152, 2097152, 4194304, 0, "byte"));
    // 2^16 x 2^16 x 2^20 = 2^52 voxels of four bytes are 2^54 bytes. That doesn't wrap in 64 bits,
    // so this one is refused by its plain length.
    EXPECT_FALSE(Vol_CheckRawFile(Path("one.raw").c_str(), 65536, 65536, 65536 * 16, 0, "int"));
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_NE(recorder.messages[0].text.find("fichier trop court"), std::string::npos);
}

// The offset import reads the type its text names: width, sign, reals truncated, and the voxel
// range saturated with one warning.
TEST_F(RawFile, OffsetImportHonoursTheVoxelType) {
    // Writes the low width bytes of a value, low byte first, so one helper serves the 2, 4 and 8
    // byte types. f32 and f64 hand it the bit pattern of a real, not its rounded value.
    auto le = [](std::initializer_list<uint64_t> values, size_t width) {
        Bytes b;
        for (uint64_t v : values)
            for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    };
    auto f32 = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return uint64_t{u};
    };
    auto f64 = [](double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return u;
    };
    struct Case {
        const char* type;
        Bytes file;
        std::vector<int> voxels;
        bool warned;
    };
    // Values up to 32767 are kept as they are; from 32768 on they become 32760. Reals are cut
    // towards zero before that test, so 32767.9 gives 32767. "long" takes four bytes. The text
    // "unisgned int" must stay spelled like this: read as "int", its first value would be -1, not
    // 32760.
    const std::vector<Case> cases = {
        {"bool", Bytes{0, 1, 1, 0}, {0, 1, 1, 0}, false},
        {"byte", Bytes{0xFF, 0x80, 0x7F, 3}, {-1, -128, 127, 3}, false},
        {"unsigned byte", Bytes{0xFF, 0x80, 0x7F, 3}, {255, 128, 127, 3}, false},
        {"short", le({0xFFFF, 0x8000, 0x7FFF, 5}, 2), {-1, -32768, 32767, 5}, false},
        {"unsigned short", le({65535, 32768, 32767, 5}, 2), {32760, 32760, 32767, 5}, true},
        {"int", le({0xFFFFFFFF, 70000, 0xFFFEEEEE, 6}, 4), {-1, 32760, -32768, 6}, true},
        {"long", le({0xFFFFFFFE, 1, 2, 3}, 4), {-2, 1, 2, 3}, false},
        {"unisgned int", le({0xFFFFFFFF, 1, 2, 3}, 4), {32760, 1, 2, 3}, true},
        {"float", le({f32(1.7f), f32(-1.7f), f32(1e9f), f32(0.2f)}, 4), {1, -1, 32760, 0}, true},
        {"double", le({f64(-2.5), f64(2.9), f64(-40000.0), f64(32767.9)}, 8), {-2, 2, -32768, 32767}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The odd offset puts the wider values at unaligned places in the file, and the 0xEE
        // filler would show up in the voxels if the offset were ignored.
        Bytes file(3 + c.file.size(), 0xEE);  // an offset of 3 bytes, then the values
        std::copy(c.file.begin(), c.file.end(), file.begin() + 3);
        WriteBytes(Path("typed.raw"), file);
        VOL_STRUCT v(2, 2, 1);
        StdRecordingDialogHandler recorder;
        ASSERT_TRUE(v.ImportFromRawData(Path("typed.raw").c_str(), 2, 2, 1, 3, c.type));
        EXPECT_EQ(Voxels(*v.data), c.voxels);
        // One warning for the import, not one per voxel: "unsigned short" saturates two values and
        // still gives one.
        EXPECT_EQ(recorder.messages.size(), c.warned ? 1u : 0u);
    }
}

}  // namespace
