// Points of Maths: the 2D and 3D coordinates (double, float and integer) that every deliverable
// exchanges. Plain value classes holding nothing but their coordinates, so an array of points is a
// contiguous array of coordinates.
#pragma once

// Coordinate holders. Both template arguments are the coordinate type in every instance; the
// constructor sets every coordinate to zero.
template <typename T, typename U = T>
class MTH_2DCOORD {
  public:
    T x;
    T y;

    MTH_2DCOORD() : x(0), y(0) {}

    void Set2DCoord(T nx, T ny) {
        x = nx;
        y = ny;
    }
    T GetX() const { return x; }
    T GetY() const { return y; }
    void SetX(T v) { x = v; }
    void SetY(T v) { y = v; }
};

template <typename T, typename U = T>
class MTH_3DCOORD {
  public:
    T x;
    T y;
    T z;

    MTH_3DCOORD() : x(0), y(0), z(0) {}

    void Set3DCoord(T nx, T ny, T nz) {
        x = nx;
        y = ny;
        z = nz;
    }
    T GetX() const { return x; }
    T GetY() const { return y; }
    T GetZ() const { return z; }
    void SetX(T v) { x = v; }
    void SetY(T v) { y = v; }
    void SetZ(T v) { z = v; }
};

// Patient positions in millimetres, mesh vertices, image positions.
class MTH_3D_DOUBLE : public MTH_3DCOORD<double, double> {
  public:
    MTH_3D_DOUBLE() = default;
    MTH_3D_DOUBLE(double nx, double ny, double nz) { Set3DCoord(nx, ny, nz); }
    MTH_3D_DOUBLE(const MTH_3D_DOUBLE&) = default;
    MTH_3D_DOUBLE& operator=(const MTH_3D_DOUBLE&) = default;

    // Exact comparison: no tolerance, a NaN coordinate makes it false.
    bool operator==(const MTH_3D_DOUBLE& p) const { return x == p.x && y == p.y && z == p.z; }

    // Euclidean distance to p.
    double Distance(MTH_3D_DOUBLE p) const;
    // Distance to p reduced by (d1 - d2), never below zero (NaN passes through).
    double Distance_hyp(MTH_3D_DOUBLE p, double d1, double d2) const;
};

// Mesh points and 3D viewer coordinates.
class MTH_3D_FLOAT : public MTH_3DCOORD<float, float> {
  public:
    MTH_3D_FLOAT() = default;
    MTH_3D_FLOAT(float nx, float ny, float nz) { Set3DCoord(nx, ny, nz); }
    MTH_3D_FLOAT(const MTH_3D_FLOAT&) = default;
    MTH_3D_FLOAT& operator=(const MTH_3D_FLOAT&) = default;

    bool operator==(const MTH_3D_FLOAT& p) const { return x == p.x && y == p.y && z == p.z; }

    // Differences and their squares rounded to float, summed and rooted in double.
    double Distance(MTH_3D_FLOAT p) const;
};

// Voxel indices and box corners.
class MTH_3D_INTEGER : public MTH_3DCOORD<int, int> {
  public:
    MTH_3D_INTEGER() = default;
    MTH_3D_INTEGER(int nx, int ny, int nz) { Set3DCoord(nx, ny, nz); }
    MTH_3D_INTEGER(const MTH_3D_INTEGER&) = default;
    MTH_3D_INTEGER& operator=(const MTH_3D_INTEGER&) = default;

    bool operator==(const MTH_3D_INTEGER& p) const { return x == p.x && y == p.y && z == p.z; }

    // Square root of the integer sum of squared differences, truncated toward zero.
    int Distance(MTH_3D_INTEGER p) const;
};

// Image-plane positions and control points of drawn objects.
class MTH_2D_DOUBLE : public MTH_2DCOORD<double, double> {
  public:
    MTH_2D_DOUBLE() = default;
    MTH_2D_DOUBLE(double nx, double ny) { Set2DCoord(nx, ny); }
    MTH_2D_DOUBLE(const MTH_2D_DOUBLE&) = default;
    MTH_2D_DOUBLE& operator=(const MTH_2D_DOUBLE&) = default;

    bool operator==(const MTH_2D_DOUBLE& p) const { return x == p.x && y == p.y; }

    double Distance(MTH_2D_DOUBLE p) const;
};

// Curve samples and profile ends.
class MTH_2D_FLOAT : public MTH_2DCOORD<float, float> {
  public:
    MTH_2D_FLOAT() = default;
    MTH_2D_FLOAT(float nx, float ny) { Set2DCoord(nx, ny); }
    MTH_2D_FLOAT(const MTH_2D_FLOAT&) = default;
    MTH_2D_FLOAT& operator=(const MTH_2D_FLOAT&) = default;

    bool operator==(const MTH_2D_FLOAT& p) const { return x == p.x && y == p.y; }

    double Distance(MTH_2D_FLOAT p) const;
};

// Pixel positions and image sizes (width in x, height in y).
class MTH_2D_INTEGER : public MTH_2DCOORD<int, int> {
  public:
    MTH_2D_INTEGER() = default;
    MTH_2D_INTEGER(int nx, int ny) { Set2DCoord(nx, ny); }
    MTH_2D_INTEGER(const MTH_2D_INTEGER&) = default;
    MTH_2D_INTEGER& operator=(const MTH_2D_INTEGER&) = default;

    bool operator==(const MTH_2D_INTEGER& p) const { return x == p.x && y == p.y; }

    int Distance(MTH_2D_INTEGER p) const;
};
