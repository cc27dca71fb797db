// The iso-surface extractor: turns the voxels of a volume into the triangle surface (VOL_DISP) that
// the volume owns, by marching cubes, together with the enclosed volume, the bounding box and the
// centre of the surface. VOL_STRUCT::Build_Display is its usual caller: construct on a volume, call
// Execute once, delete.
//
// Conventions:
// - Voxel units: voxel (i, j, k) of the buffer sits at (i, j, k). Millimetres: patient coordinates,
//   upperLeft + (i vx) axes[0] + (j vy) axes[1] + (k vz) axes[2].
// - A corner is inside when its sample minus the level is 0 or more. The sampling box is
//   s <= p <= size - s on each axis (s the cube size): everything outside it reads as value 0, so a
//   body touching the border of the volume still gets a closed surface, and with a level of 0 or
//   below the outside of the box counts as inside.
// - Triangles P, Q, R have their normal (Q - P) x (R - P) toward the inside (the voxels at or above
//   the level).
// - Numbering: vertices in the order the sweep (x fastest, then y, then z; edges 0 to 11 within a
//   cube) first meets their edge; a crossing exactly on a cube corner (t 0 or 1) is one vertex for
//   every edge through that corner. Triangles in sweep order, then in the order of the case's row.
// - The extractor never owns the volume, its header, voxels or surface: they must outlive it.
#pragma once

#include <Maths/mth_point.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_disp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VOL_STRUCT;
struct VOL_HEADER;

// One edge of the cube: its two corners and the unit step from the first to the second.
struct VOL_MC_EDGE {
    int first;
    int second;
    int direction[3];
};

class VOL_MARCHING_CUBE {
  public:
    // An extractor with no volume: every step answers false and Execute does nothing.
    VOL_MARCHING_CUBE();
    // Captures the volume, its header, its voxel buffer and its sizes. A cube size below 1 is taken
    // as 1 (the sweep advances by it). A null volume gives the same as the default constructor; a
    // volume without header or voxels leaves those members null.
    VOL_MARCHING_CUBE(VOL_STRUCT* volume, short cubeSize, bool fuzzy, float level);
    // Frees what the extractor still owns (the voxel-unit vertices, the sizes, a remaining wait
    // bar); the polygons and mm vertices handed to the surface are the surface's.
    ~VOL_MARCHING_CUBE();
    VOL_MARCHING_CUBE(const VOL_MARCHING_CUBE&) = delete;
    VOL_MARCHING_CUBE& operator=(const VOL_MARCHING_CUBE&) = delete;

    // A real cube size as the short the constructor takes: truncated toward zero, below 1 (NaN
    // included) taken as 1, above 32767 as 32767.
    static short CubeSizeFromReal(float size);

    // The progress window "Marching Cube in progress" with six steps; Volume, MarchingCube, Coord,
    // Limits and Gravity in that order, each after its step text; a step that answers false shows
    // its message (error kind, caption "Error") and the run goes on. Then the counts, the mm
    // vertices and the polygons go to the volume's surface (the arrays move there), and the window
    // is closed. A volume without surface gets an empty one first. Nothing at all without a volume,
    // header or voxels.
    void Execute();

    // Enclosed volume: the number of voxels whose value is at least the integer level (no-value
    // voxels included) times vx vy vz, in double, stored in the surface as a float. False without
    // voxels, header or surface.
    [[nodiscard]] bool Volume();
    // The sweep of cubes: fills the voxel-unit vertices, the polygons and both counts. False
    // without voxels (nothing then), for a size of 2^24 voxels or more along an axis, or when the
    // mesh cannot be held (memory, or 2^32 - 1 vertices or more): both lists are then empty.
    [[nodiscard]] bool MarchingCube();
    // The mm vertices from the voxel-unit ones, in double, stored as floats; order and count kept.
    // False without header or when the array cannot be had (the mm vertices are then empty).
    [[nodiscard]] bool Coord();
    // The bounding box of the mm vertices into the surface; (0, 0, 0) twice without vertices.
    // False without surface.
    [[nodiscard]] bool Limits();
    // The plain mean of the mm vertices into the surface; (0, 0, 0) without vertices. False
    // without surface.
    [[nodiscard]] bool Gravity();

    // The sample at (x, y, z) minus the level: inside the sampling box, the voxel at the
    // coordinates rounded half away from zero; outside it, -level. Needs the voxels (-level
    // without them).
    double ImplicitSurface(double x, double y, double z) const;
    // The fraction of the way from p to q at which target lies: (target - p) / (q - p), 0.5 when
    // q equals p.
    static float GetOffset(float p, float q, float target);

    // ---- the constant tables (vol_marching_cube_tables.cpp) ----
    static const int CornerOffsets[8][3];
    static const VOL_MC_EDGE Edges[12];
    // Bit e set exactly when the corners of edge e differ in the case.
    static const int EdgeMasks[256];
    // Up to five triangles per case as triples of edge numbers, -1 after the last.
    static const int Triangles[256][16];

    // ---- the members, in the order of their meaning ----
    float cubeSize = 1.0f;                     // edge of one sampling cube, in voxels (1 or more)
    std::vector<MTH_3D_DOUBLE> voxelVertices;  // mesh vertices in voxel units
    const int16_t* voxels = nullptr;           // the volume's voxel buffer, x fastest (not owned)
    std::unique_ptr<MTH_3D_INTEGER> sizes;     // X, Y, Z at construction
    bool fuzzy = false;                        // stored only: it changes nothing
    float level = 0.0f;                        // iso-level, in stored voxel values
    std::unique_ptr<TSTD_WAIT_BAR> waitBar;    // the progress window of a running Execute
    VOL_STRUCT* volume = nullptr;              // not owned
    VOL_HEADER* header = nullptr;              // the volume's header, not owned
    size_t pointCount = 0;
    size_t polygonCount = 0;
    std::vector<VOL_POLYGON> polygons;     // moved to the surface by Execute
    std::vector<MTH_3D_FLOAT> mmVertices;  // mesh vertices in mm, moved to the surface by Execute
    // The level truncated toward zero (kept within -40000 .. 40000, beyond any voxel; a NaN level
    // counts no voxel), used by Volume.
    int integerLevel = 0;
};
