// The surface mesh: normals, limits, gravity point, material and its text files.
#include <Volume/vol_disp.h>
#include <sys/stat.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include "volume_test_util.h"

namespace {

// The order of the corners matters: it sets the side to which the normal points, so (0, 1, 2) and
// (2, 1, 0) are opposite faces.
VOL_POLYGON Triangle(uint32_t a, uint32_t b, uint32_t c) {
    VOL_POLYGON t;
    t.vertex[0] = a;
    t.vertex[1] = b;
    t.vertex[2] = c;
    return t;
}

// The triangle (0,0,0), (1,0,0), (0,1,0) and a point (5, 5, 5) that no triangle uses.
VOL_DISP TriangleAndLonePoint() {
    VOL_DISP mesh;
    mesh.SetPoints(
        {MTH_3D_FLOAT(0, 0, 0), MTH_3D_FLOAT(1, 0, 0), MTH_3D_FLOAT(0, 1, 0), MTH_3D_FLOAT(5, 5, 5)});
    mesh.SetPolygon({Triangle(0, 1, 2)});
    // Build comes after both arrays are set, because the normals the tests read are computed from
    // them.
    mesh.Build();
    return mesh;
}

// Binary mode keeps line ends as written, so exports can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is completely on
// disk before a test imports it. An existing file is replaced.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs f with a comma as the locale's decimal separator when the machine has such a locale.
template <typename F>
void WithCommaLocale(F f) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the query
    // returned.
    const std::string saved = previous ? previous : "C";
    // French is tried first, then German. If neither is installed the numeric locale stays as it
    // was and f runs under it.
    if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    f();
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace

// The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), which each corner takes
// over. A point without triangles has nothing to sum and gets (1, 1, 1).
TEST(VolDisp, NormalsOfATriangleAndOfALonePoint) {
    VOL_DISP mesh = TriangleAndLonePoint();
    EXPECT_EQ(*mesh.GetPolygonNormal(0), MTH_3D_DOUBLE(0, 0, 1));
    for (unsigned long i = 0; i < 3; ++i) EXPECT_EQ(*mesh.GetPointNormal(i), MTH_3D_DOUBLE(0, 0, 1)) << i;
    EXPECT_EQ(*mesh.GetPointNormal(3), MTH_3D_DOUBLE(1, 1, 1));

    // Inverting swaps the first and last corner and leaves the middle one; the polygon and point
    // normals must turn with it, without another Build from the test.
    mesh.InvertPolygons();
    EXPECT_EQ(mesh.GetPolygon(0)->vertex[0], 2u);
    EXPECT_EQ(mesh.GetPolygon(0)->vertex[1], 1u);
    EXPECT_EQ(mesh.GetPolygon(0)->vertex[2], 0u);
    EXPECT_EQ(*mesh.GetPolygonNormal(0), MTH_3D_DOUBLE(0, 0, -1));
    for (unsigned long i = 0; i < 3; ++i) EXPECT_EQ(*mesh.GetPointNormal(i), MTH_3D_DOUBLE(0, 0, -1)) << i;
}

// Polygon normals keep the raw length of the cross product until NormalisePolygonNormals is
// called, whereas point normals are made unit length during Build.
TEST(VolDisp, NormalsOfTinyLargeAndBrokenTriangles) {
    VOL_DISP mesh;
    // A triangle of side 0.01 (normal length 1e-4, added as it is) sharing point 0 with one of
    // side 2 (normal length 4, added as a unit vector); a triangle naming a missing point adds
    // nothing and gets a null normal.
    mesh.SetPoints({MTH_3D_FLOAT(0, 0, 0), MTH_3D_FLOAT(0.01f, 0, 0), MTH_3D_FLOAT(0, 0.01f, 0),
                    MTH_3D_FLOAT(2, 0, 0), MTH_3D_FLOAT(0, 0, 2)});
    mesh.SetPolygon({Triangle(0, 1, 2), Triangle(0, 3, 4), Triangle(0, 1, 9)});
    mesh.Build();
    EXPECT_NEAR(mesh.GetPolygonNormal(0)->z, 1e-4, 1e-9);
    // Edges (2, 0, 0) and (0, 0, 2) give the cross product (0, -4, 0), so this normal points to -y
    // with length 4.
    EXPECT_NEAR(mesh.GetPolygonNormal(1)->y, -4.0, 1e-12);
    EXPECT_EQ(*mesh.GetPolygonNormal(2), MTH_3D_DOUBLE());
    // Point 0: (0, 0, 1e-4) + (0, -1, 0), made unit length.
    const MTH_3D_DOUBLE n0 = *mesh.GetPointNormal(0);
    // The sum (0, -1, 1e-4) is longer than 1 by about 5e-9, which is why a tolerance of 1e-8
    // suffices for the unit vector.
    EXPECT_NEAR(n0.y, -1.0, 1e-8);
    EXPECT_NEAR(n0.z, 1e-4, 1e-8);
    // Points 1 and 2 only have the tiny triangle, whose normal is too short to give a direction.
    EXPECT_EQ(*mesh.GetPointNormal(1), MTH_3D_DOUBLE(1, 1, 1));
    EXPECT_EQ(*mesh.GetPointNormal(3), MTH_3D_DOUBLE(0, -1, 0));

    // Here the tiny triangle's normal of length 1e-4 does become a unit vector, although the same
    // length was too short to give points 1 and 2 a direction.
    mesh.NormalisePolygonNormals();
    EXPECT_NEAR(mesh.GetPolygonNormal(0)->z, 1.0, 1e-6);
    EXPECT_NEAR(mesh.GetPolygonNormal(1)->y, -1.0, 1e-12);
    EXPECT_EQ(*mesh.GetPolygonNormal(2), MTH_3D_DOUBLE());  // a null normal stays null
}

TEST(VolDisp, LimitsGravityAndDistances) {
    // Without points the measures still succeed and are zero, so callers need no special case for
    // an empty mesh.
    VOL_DISP empty;
    EXPECT_TRUE(empty.Limits());
    EXPECT_TRUE(empty.Gravity());
    EXPECT_EQ(empty.GetInferiorLimit(), MTH_3D_DOUBLE());
    EXPECT_EQ(empty.GetSuperiorLimit(), MTH_3D_DOUBLE());
    EXPECT_EQ(empty.GetGravityPoint(), MTH_3D_DOUBLE());
    EXPECT_EQ(empty.MaxDist(MTH_3D_FLOAT(1, 2, 3)), 0.0);

    VOL_DISP mesh;
    mesh.SetPoints({MTH_3D_FLOAT(1, -2, 3), MTH_3D_FLOAT(-1, 4, 0), MTH_3D_FLOAT(3, 1, -3)});
    // Limits and Gravity run before their results are read, and Gravity also before the distances,
    // which use its point. The gravity point is the plain mean of the points: ((1 - 1 + 3) / 3,
    // (-2 + 4 + 1) / 3, 0) = (1, 1, 0).
    mesh.Limits();
    mesh.Gravity();
    EXPECT_EQ(mesh.GetInferiorLimit(), MTH_3D_DOUBLE(-1, -2, -3));
    EXPECT_EQ(mesh.GetSuperiorLimit(), MTH_3D_DOUBLE(3, 4, 3));
    EXPECT_EQ(mesh.GetGravityPoint(), MTH_3D_DOUBLE(1, 1, 0));
    // Both measures add the gravity point G = (1, 1, 0) to their operands.
    // |(2, -1, 3)|, |(0, 5, 0)| and |(4, 2, -3)|: the largest is sqrt(29).
    EXPECT_DOUBLE_EQ(mesh.MaxDist(MTH_3D_FLOAT(0, 0, 0)), std::sqrt(29.0));
    // (2, -1, 0) + (1, 1, 0) = (3, 0, 0), whose length is 3.
    EXPECT_DOUBLE_EQ(mesh.GravityDist(2, -1, 0), 3.0);
}

// Fixes the material a new mesh starts with, then the switch of rendering mode and the test for
// transparency.
TEST(VolDisp, Material) {
    VOL_DISP mesh;
    VOL_DISP_PROPERTIES* m = mesh.GetProperties();
    EXPECT_EQ(m->GetShadeModel(), VOL_GL_SMOOTH);
    EXPECT_EQ(m->GetRenderingMode(), VOL_GL_FILL);
    EXPECT_EQ(m->GetShininess(), 128.0f);
    // The getters return a pointer to four floats; they are copied into a vector to compare red,
    // green, blue and alpha at once.
    EXPECT_EQ(std::vector<float>(m->GetAmbient(), m->GetAmbient() + 4),
              (std::vector<float>{0.2f, 0.2f, 0.2f, 1.0f}));
    EXPECT_EQ(std::vector<float>(m->GetDiffuse(), m->GetDiffuse() + 4),
              (std::vector<float>{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(std::vector<float>(m->GetSpecular(), m->GetSpecular() + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(std::vector<float>(m->GetEmission(), m->GetEmission() + 4), (std::vector<float>{0, 0, 0, 1}));

    struct Case {
        unsigned int mode, inverted;
    };
    // Inverting is not its own reverse for points: a point mode goes to lines, and a second call
    // would go on to filled faces.
    const Case cases[] = {
        {VOL_GL_POINT, VOL_GL_LINE}, {VOL_GL_LINE, VOL_GL_FILL}, {VOL_GL_FILL, VOL_GL_LINE}};
    for (const Case& c : cases) {
        m->SetRenderingMode(c.mode);
        m->InvertRenderingMode();
        EXPECT_EQ(m->GetRenderingMode(), c.inverted) << c.mode;
    }
    // Transparency follows the alpha of the diffuse colour: opaque at the initial 1.0, transparent
    // once it is 0.5.
    EXPECT_FALSE(m->IsTransparency());
    m->SetDiffuse(0.1f, 0.2f, 0.3f, 0.5f);
    EXPECT_TRUE(m->IsTransparency());
    EXPECT_EQ(m->GetDiffuse()[2], 0.3f);
}

TEST(VolDisp, CountsFollowTheirArrays) {
    VOL_DISP mesh = TriangleAndLonePoint();
    EXPECT_EQ(mesh.GetNbrOfPoints(), 4u);
    // Growing from one polygon to three keeps the first and adds polygons whose corners are 0.
    // Shrinking the lines from five to two below cuts the end off.
    mesh.SetNbrOfPolygon(3);
    EXPECT_EQ(mesh.GetNbrOfPolygon(), 3u);
    EXPECT_EQ(mesh.GetPolygon(0)->vertex[2], 2u);
    EXPECT_EQ(mesh.GetPolygon(2)->vertex[0], 0u);
    mesh.SetLines(std::vector<VOL_LINE>(5));
    EXPECT_EQ(mesh.GetNbrOfLines(), 5u);
    mesh.SetNbrOfLines(2);
    EXPECT_EQ(mesh.GetNbrOfLines(), 2u);
    // The copy must take the changed counts and not those of the arrays first set.
    const VOL_DISP copy(mesh);
    EXPECT_EQ(copy.GetNbrOfPolygon(), 3u);
    EXPECT_EQ(copy.GetNbrOfLines(), 2u);
}

// The fixture for the tests that touch the disk; Path turns a file name into a path in the test's
// scratch folder.
class VolDispFiles : public ScratchFolder {};

TEST_F(VolDispFiles, EmptyMeshExportsTwoLines) {
    const VOL_DISP mesh;
    ASSERT_TRUE(mesh.ExportOFF(Path("empty.off")));
    EXPECT_EQ(ReadText(Path("empty.off")), "OFF\n0 0 0\n");
    // A folder that does not exist makes the export fail with false.
    EXPECT_FALSE(mesh.ExportOFF(Path("no_such_folder/empty.off")));
}

TEST_F(VolDispFiles, OffAndListsUseAPointWhateverTheLocale) {
    VOL_DISP mesh;
    mesh.SetPoints({MTH_3D_FLOAT(0.5f, -1.25f, 3), MTH_3D_FLOAT(1, 0, 0), MTH_3D_FLOAT(0, 1, 0)});
    mesh.SetPolygon({Triangle(0, 1, 2)});
    // The ASSERT inside the lambda leaves the lambda alone, so WithCommaLocale still restores the
    // numeric locale when an export fails.
    WithCommaLocale([&] {
        ASSERT_TRUE(mesh.ExportOFF(Path("m.off")));
        mesh.ExportPolygonsASCII(Path("polygons.txt"));
        mesh.ExportVerticesASCII(Path("vertices.txt"));
    });
    // The counts line is points, faces and a 0 for edges, and each face starts with its corner
    // count 3. With the locale's comma the first coordinate would read 0,500000.
    EXPECT_EQ(
        ReadText(Path("m.off")),
        "OFF\n3 1 0\n0.500000 -1.250000 3.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n"
        "3 0 1 2\n");
    EXPECT_EQ(ReadText(Path("polygons.txt")), "0;1;2\n");
    EXPECT_EQ(ReadText(Path("vertices.txt")),
              "0.500000;-1.250000;3.000000\n1.000000;0.000000;0.000000\n"
              "0.000000;1.000000;0.000000\n");
    // This export returns nothing to check, so the test makes sure that it did not create the
    // missing folder.
    mesh.ExportVerticesASCII(Path("no_such_folder/v.txt"));
    EXPECT_FALSE(std::filesystem::exists(Path("no_such_folder")));
}

TEST_F(VolDispFiles, OffRoundTripComputesLimitsGravityAndNormals) {
    VOL_DISP mesh = TriangleAndLonePoint();
    mesh.SetVolume(12.5f);
    mesh.SetLines(std::vector<VOL_LINE>(2));
    ASSERT_TRUE(mesh.ExportOFF(Path("m.off")));
    VOL_DISP back;
    // The target gets its own volume, lines and shininess first, different from the source's
    // volume and line count, so values that leaked in from the import would be noticed.
    back.SetVolume(3.0f);
    back.SetLines(std::vector<VOL_LINE>(1));
    back.GetProperties()->SetShininess(7.0f);
    ASSERT_TRUE(back.ImportOFF(Path("m.off")));
    ASSERT_EQ(back.GetNbrOfPoints(), 4u);
    ASSERT_EQ(back.GetNbrOfPolygon(), 1u);
    for (unsigned long i = 0; i < 4; ++i) EXPECT_EQ(*back.GetPoints(i), *mesh.GetPoints(i));
    EXPECT_EQ(back.GetPolygon(0)->vertex[1], 1u);
    EXPECT_EQ(*back.GetPolygonNormal(0), MTH_3D_DOUBLE(0, 0, 1));
    EXPECT_EQ(*back.GetPointNormal(3), MTH_3D_DOUBLE(1, 1, 1));
    EXPECT_EQ(back.GetSuperiorLimit(), MTH_3D_DOUBLE(5, 5, 5));
    // The lone point counts in the mean: (0 + 1 + 0 + 5) / 4 = 1.5 for x and y, and 5 / 4 = 1.25
    // for z. The import computes this without a call to Gravity here.
    EXPECT_EQ(back.GetGravityPoint(), MTH_3D_DOUBLE(1.5, 1.5, 1.25));
    // What an OFF file does not carry is kept.
    EXPECT_EQ(back.GetVolume(), 3.0f);
    EXPECT_EQ(back.GetNbrOfLines(), 1u);
    EXPECT_EQ(back.GetProperties()->GetShininess(), 7.0f);
}

TEST_F(VolDispFiles, OffCountsLineIgnoresTheEdgeCount) {
    // The third count says 5 edges, whatever the faces need. It has to be present, as the case
    // without it below is refused, but its value has no effect.
    WriteText(Path("m.off"), "OFF\n4 2 5\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 1 2\n3 0 2 3\n");
    VOL_DISP mesh;
    ASSERT_TRUE(mesh.ImportOFF(Path("m.off")));
    EXPECT_EQ(mesh.GetNbrOfPoints(), 4u);
    EXPECT_EQ(mesh.GetNbrOfPolygon(), 2u);
    EXPECT_EQ(mesh.GetPolygon(1)->vertex[2], 3u);
}

TEST_F(VolDispFiles, BadOffFilesLeaveTheMeshUnchanged) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Two billion points fit in 32 bits, so that case has to be refused because the file is too
    // short, while 99999999999 does not fit at all. 1e99 is beyond a float and would become
    // infinite. With three points the valid indices are 0 to 2, so 3 is one too far.
    const Case cases[] = {
        {"empty file", ""},
        {"no keyword", "4 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"other keyword", "COFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"keyword only", "OFF\n"},
        {"no edge count", "OFF\n3 1\n"},
        {"negative point count", "OFF\n-3 1 0\n0 0 0\n"},
        {"negative face count", "OFF\n3 -1 0\n0 0 0\n1 0 0\n0 1 0\n"},
        {"counts beyond the file", "OFF\n2000000000 2000000000 0\n0 0 0\n"},
        {"count beyond 32 bits", "OFF\n99999999999 0 0\n"},
        {"truncated points", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1\n"},
        {"truncated faces", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1\n"},
        {"a quad", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"},
        {"index at the point count", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n"},
        {"negative index", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n"},
        {"letters for a coordinate", "OFF\n3 1 0\n0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n"},
        {"a comma for a point", "OFF\n3 1 0\n0 0 0\n1,5 0 0\n0 1 0\n3 0 1 2\n"},
        {"NaN coordinate", "OFF\n3 1 0\n0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n"},
        {"infinite coordinate", "OFF\n3 1 0\n0 0 0\n1e99 0 0\n0 1 0\n3 0 1 2\n"},
        {"a fraction for an index", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n"},
        {"two signs", "OFF\n3 1 0\n0 0 0\n+-1 0 0\n0 1 0\n3 0 1 2\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh mesh with its measures computed, so that a partly applied
        // import shows in the points, normals or limits and one failure does not spoil the next
        // case.
        VOL_DISP mesh = TriangleAndLonePoint();
        mesh.Limits();
        mesh.Gravity();
        WriteText(Path("bad.off"), c.text);
        EXPECT_FALSE(mesh.ImportOFF(Path("bad.off"))) << c.what;
        EXPECT_EQ(mesh.GetNbrOfPoints(), 4u) << c.what;
        EXPECT_EQ(mesh.GetNbrOfPolygon(), 1u) << c.what;
        EXPECT_EQ(*mesh.GetPoints(3), MTH_3D_FLOAT(5, 5, 5)) << c.what;
        EXPECT_EQ(*mesh.GetPointNormal(0), MTH_3D_DOUBLE(0, 0, 1)) << c.what;
        EXPECT_EQ(mesh.GetSuperiorLimit(), MTH_3D_DOUBLE(5, 5, 5)) << c.what;
    }
    VOL_DISP mesh = TriangleAndLonePoint();
    EXPECT_FALSE(mesh.ImportOFF(Path("missing.off")));
    EXPECT_EQ(mesh.GetNbrOfPoints(), 4u);
    // A pipe with no writer is refused unopened (opening it would wait for ever), as a folder.
    ASSERT_EQ(::mkfifo(Path("pipe.off").c_str(), 0600), 0);
    EXPECT_FALSE(mesh.ImportOFF(Path("pipe.off")));
    EXPECT_FALSE(mesh.ImportOFF(Path("")));
    EXPECT_EQ(mesh.GetNbrOfPoints(), 4u);

    // Signs and exponents that C's number reading takes are taken.
    WriteText(Path("ok.off"), "OFF 3 1 0 +1 -0 1e-1\t0 1 0\r\n0 0 2.5E0 3 0 +1 2");
    // Spaces, tabs and line ends separate the numbers alike: the counts may follow the keyword on
    // its line, a carriage return is skipped and the last index may end the file without a
    // newline.
    ASSERT_TRUE(mesh.ImportOFF(Path("ok.off")));
    EXPECT_EQ(*mesh.GetPoints(0), MTH_3D_FLOAT(1, 0, 0.1f));
    EXPECT_EQ(mesh.GetPoints(2)->z, 2.5f);
}
