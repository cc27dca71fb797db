// The surface mesh of a volume: points, triangles with face normals, one normal per point, line
// elements, bounding box, gravity point and enclosed volume, with its material. Every volume owns
// one, empty until a surface is extracted or loaded; the 3D viewer draws it.
//
// Conventions:
// - The arrays are vectors, each carrying its own count: GetNbrOfPolygon is the length of the
//   polygon array, SetNbrOfPolygon resizes it (new triangles are (0, 0, 0) with a null normal),
//   SetPolygon replaces the array and with it the count. The same holds for points and lines.
//   So a count can never exceed its array.
// - Element accessors (GetPolygon(i), GetPoints(i), ...) do not check the index: callers stay
//   below the count.
// - Text files are written with "." as decimal separator whatever the locale, under a temporary
//   name renamed over the target when complete.
#pragma once

#include <Maths/mth_point.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// OpenGL constants of the material, kept here so that the mesh needs no OpenGL header.
constexpr unsigned int VOL_GL_POINT = 0x1B00;
constexpr unsigned int VOL_GL_LINE = 0x1B01;
constexpr unsigned int VOL_GL_FILL = 0x1B02;
constexpr unsigned int VOL_GL_FLAT = 0x1D00;
constexpr unsigned int VOL_GL_SMOOTH = 0x1D01;

// One triangle: three indices into the point array, its face normal and a reserved tail that
// nothing reads. 56 bytes, the size of its record in the volume file.
struct VOL_POLYGON {
    uint32_t vertex[3] = {0, 0, 0};
    MTH_3D_DOUBLE normal;  // (a - b) x (b - c), not normalised
    uint8_t reserved[16] = {};
};
static_assert(sizeof(VOL_POLYGON) == 56, "VOL_POLYGON is a 56-byte file record");

// A line element: stored, counted and handed out, never interpreted.
struct VOL_LINE {
    int32_t value[3] = {0, 0, 0};
};
static_assert(sizeof(VOL_LINE) == 12, "VOL_LINE is a 12-byte element");

// The material of a mesh.
class VOL_DISP_PROPERTIES {
  public:
    // Smooth shading, filled polygons, ambient (0.2, 0.2, 0.2, 1), diffuse (0.8, 0.8, 0.8, 1),
    // specular (1, 1, 1, 1), emission (0, 0, 0, 1), shininess 128.
    VOL_DISP_PROPERTIES() = default;

    unsigned int GetShadeModel() const { return shadeModel; }
    unsigned int GetRenderingMode() const { return renderingMode; }
    float GetShininess() const { return shininess; }
    // The four floats red, green, blue, alpha.
    float* GetAmbient() { return ambient; }
    float* GetDiffuse() { return diffuse; }
    float* GetSpecular() { return specular; }
    float* GetEmission() { return emission; }
    const float* GetAmbient() const { return ambient; }
    const float* GetDiffuse() const { return diffuse; }
    const float* GetSpecular() const { return specular; }
    const float* GetEmission() const { return emission; }

    void SetShadeModel(unsigned int m) { shadeModel = m; }
    void SetRenderingMode(unsigned int m) { renderingMode = m; }
    void SetShininess(float s) { shininess = s; }
    void SetAmbient(float r, float g, float b, float a) { Set(ambient, r, g, b, a); }
    void SetDiffuse(float r, float g, float b, float a) { Set(diffuse, r, g, b, a); }
    void SetSpecular(float r, float g, float b, float a) { Set(specular, r, g, b, a); }
    void SetEmission(float r, float g, float b, float a) { Set(emission, r, g, b, a); }

    // Lines become filled polygons; any other mode becomes lines.
    void InvertRenderingMode() { renderingMode = renderingMode == VOL_GL_LINE ? VOL_GL_FILL : VOL_GL_LINE; }
    // True when the diffuse alpha is below 1.
    bool IsTransparency() const { return diffuse[3] < 1.0f; }

  private:
    static void Set(float* c, float r, float g, float b, float a) {
        c[0] = r;
        c[1] = g;
        c[2] = b;
        c[3] = a;
    }

    unsigned int shadeModel = VOL_GL_SMOOTH;
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    float specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float emission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float shininess = 128.0f;
    unsigned int renderingMode = VOL_GL_FILL;
};

// The bounding box of the points (both corners (0, 0, 0) without points) and their plain mean,
// summed in double ((0, 0, 0) without points): the measures of VOL_DISP::Limits and Gravity, also
// taken by the surface extractor before its points reach a surface.
void Vol_PointsLimits(const std::vector<MTH_3D_FLOAT>& points, MTH_3D_DOUBLE* lo, MTH_3D_DOUBLE* hi);
MTH_3D_DOUBLE Vol_PointsGravity(const std::vector<MTH_3D_FLOAT>& points);

class VOL_DISP {
  public:
    // Empty mesh: no points, triangles or lines, corners and gravity point (0, 0, 0), enclosed
    // volume 0, empty file name, reserved values 0, default material.
    VOL_DISP();
    // An empty mesh that then reads one mesh block from the stream (load); it stays empty when
    // the block does not check out.
    explicit VOL_DISP(FILE* f);
    // Deep copy, material included.
    VOL_DISP(const VOL_DISP& other);
    VOL_DISP& operator=(const VOL_DISP& other);
    ~VOL_DISP();

    // ---- arrays and counts ----

    VOL_POLYGON* GetPolygon() { return polygons.data(); }
    VOL_POLYGON* GetPolygon(unsigned long i) { return &polygons[i]; }
    MTH_3D_FLOAT* GetPoints() { return points.data(); }
    MTH_3D_FLOAT* GetPoints(unsigned long i) { return &points[i]; }
    MTH_3D_DOUBLE* GetPolygonNormal(unsigned long i) { return &polygons[i].normal; }
    // Point normals exist after Normals (Build, InvertPolygons, ImportOFF).
    MTH_3D_DOUBLE* GetPointNormal(unsigned long i) { return &pointNormals[i]; }
    VOL_LINE* GetLine(unsigned long i) { return &lines[i]; }
    const VOL_POLYGON* GetPolygon() const { return polygons.data(); }
    const MTH_3D_FLOAT* GetPoints() const { return points.data(); }

    unsigned long GetNbrOfPolygon() const { return polygons.size(); }
    unsigned long GetNbrOfPoints() const { return points.size(); }
    unsigned long GetNbrOfLines() const { return lines.size(); }
    // Number of point normals: the point count after Normals, 0 before.
    unsigned long GetNbrOfPointNormals() const { return pointNormals.size(); }

    // Take the array (and its count). The point normals are not resized with the points: Build
    // recomputes them.
    void SetPolygon(std::vector<VOL_POLYGON> p) { polygons = std::move(p); }
    void SetPoints(std::vector<MTH_3D_FLOAT> p) { points = std::move(p); }
    void SetPointsPointsNormal(std::vector<MTH_3D_DOUBLE> n) { pointNormals = std::move(n); }
    void SetLines(std::vector<VOL_LINE> l) { lines = std::move(l); }
    // Resize the array, keeping its first elements.
    void SetNbrOfPolygon(unsigned long n) { polygons.resize(n); }
    void SetNbrOfPoints(unsigned long n) { points.resize(n); }
    void SetNbrOfLines(const unsigned long n) { lines.resize(n); }

    // ---- derived values ----

    MTH_3D_DOUBLE GetGravityPoint() const { return gravity; }
    MTH_3D_DOUBLE GetInferiorLimit() const { return inferior; }
    MTH_3D_DOUBLE GetSuperiorLimit() const { return superior; }
    void SetGravityPoint(MTH_3D_DOUBLE p) { gravity = p; }
    void SetInferiorLimit(MTH_3D_DOUBLE p) { inferior = p; }
    void SetSuperiorLimit(MTH_3D_DOUBLE p) { superior = p; }
    float GetVolume() const { return volume; }
    void SetVolume(float v) { volume = v; }

    // The file-name buffer (1040 bytes, zero-terminated; nothing in the system fills it).
    char* GetFileName() { return fileName; }
    const char* GetFileName() const { return fileName; }
    static constexpr size_t FileNameSize = 1040;

    VOL_DISP_PROPERTIES* GetProperties() { return properties.get(); }
    const VOL_DISP_PROPERTIES* GetProperties() const { return properties.get(); }

    // Values kept only for the volume file.
    int16_t reserved16[2] = {0, 0};
    int32_t reserved32 = 0;

    // ---- geometry ----

    // Recomputes the normals.
    void Build() { Normals(); }
    // Face normal n = (a - b) x (b - c) of every triangle, stored unnormalised; each point normal
    // is the sum of n / |n| (n itself when |n| < 0.001) over the triangles using the point, then
    // made unit length, or (1, 1, 1) when its squared length is below 0.0001 (a point used by no
    // triangle). A triangle with an index beyond the points gets a null normal and adds nothing.
    void Normals();
    // Exchanges the first and third index of every triangle, then Normals.
    void InvertPolygons();
    // Face normals to unit length (the length rounded to float first); a null normal stays null.
    void NormalisePolygonNormals();
    // Bounding box of the points; both corners (0, 0, 0) without points. Always true.
    bool Limits();
    // Mean of the points (summed in double); (0, 0, 0) without points. Always true.
    bool Gravity();
    // Largest sqrt((q + G - p)^2) over the points q, G the stored gravity point (the gravity point
    // is added, as the measure has always been computed); 0 without points.
    double MaxDist(MTH_3D_FLOAT p) const;
    // sqrt((x + G.x)^2 + (y + G.y)^2 + (z + G.z)^2), G the stored gravity point.
    double GravityDist(float x, float y, float z) const;

    // ---- files ----

    // OFF text: "OFF", "<points> <triangles> 0", one "x y z" line per point (six decimals), one
    // "3 a b c" line per triangle. False, target untouched, when the file cannot be written.
    [[nodiscard]] bool ExportOFF(const std::string& file) const;
    // Replaces the points and triangles by those of an OFF file, then Limits, Gravity and Normals;
    // lines, enclosed volume and material are kept. The file must check out whole: "OFF", three
    // integer counts (points, triangles, an ignored edge count) that the file's size can hold,
    // finite point coordinates, faces of exactly 3 vertices with indices below the point count,
    // nothing truncated; else false and the mesh is unchanged.
    [[nodiscard]] bool ImportOFF(const std::string& file);
    // One "a;b;c" line per triangle / "x;y;z" line per point (six decimals), no header. Nothing
    // is written when the file cannot be created.
    void ExportPolygonsASCII(const std::string& file) const;
    void ExportVerticesASCII(const std::string& file) const;

    // ---- the mesh block of the volume file (little endian, at the stream's position) ----
    // The reserved values, the polygon, point and line counts, enclosed volume, gravity point,
    // limits, then 56-byte polygon records (gap and tail zero), points (3 float32), point normals
    // (3 float64; (0, 0, 0) for a point without one) and the material: 96 + 56 P + 36 N + 76
    // bytes. The line elements are not written. False when a write fails.
    [[nodiscard]] bool save(FILE* f) const;
    // Reads a mesh block; false, mesh unchanged, when the stream is too short for the counts it
    // gives, a vertex index is not below the point count, or the line count is larger than the
    // bytes left could ever have held (12 per line). The line count resizes the line elements,
    // which keep their first values.
    [[nodiscard]] bool load(FILE* f);
    // Exchanges every member with other.
    void Swap(VOL_DISP& other) noexcept;

    // Parses OFF text as ImportOFF does, into the given arrays; false on any fault (the arrays are
    // then unspecified). The reader of ImportOFF, apart so that it can be fed from memory.
    [[nodiscard]] static bool ParseOFF(const std::string& text, std::vector<MTH_3D_FLOAT>& points,
                                       std::vector<VOL_POLYGON>& polygons);

  private:
    char fileName[FileNameSize] = {};
    std::vector<VOL_POLYGON> polygons;
    std::vector<MTH_3D_FLOAT> points;
    std::vector<MTH_3D_DOUBLE> pointNormals;
    std::vector<VOL_LINE> lines;
    float volume = 0.0f;
    MTH_3D_DOUBLE gravity;
    MTH_3D_DOUBLE inferior;
    MTH_3D_DOUBLE superior;
    std::unique_ptr<VOL_DISP_PROPERTIES> properties;
};
