// The surface mesh: construction, normals, bounding box, gravity point and distances.
#include <Volume/vol_disp.h>

#include <cmath>
#include <cstring>

// Holds a triangle mesh and the values derived from it, which are stored rather than computed on
// demand. Limits and Gravity read the points alone, while Normals also needs the triangles, so
// ImportOFF runs all three once new arrays are in place. The box and the mean come from free
// functions that VOL_MARCHING_CUBE also applies to its own vertices. MaxDist and GravityDist use
// the stored gravity point, so it must be current before they are called.
VOL_DISP::VOL_DISP() : properties(std::make_unique<VOL_DISP_PROPERTIES>()) {}

// The properties object is duplicated, so the two meshes never share one; other.properties must
// not be null.
VOL_DISP::VOL_DISP(const VOL_DISP& other)
    : reserved16{other.reserved16[0], other.reserved16[1]},
      reserved32(other.reserved32),
      polygons(other.polygons),
      points(other.points),
      pointNormals(other.pointNormals),
      lines(other.lines),
      volume(other.volume),
      gravity(other.gravity),
      inferior(other.inferior),
      superior(other.superior),
      properties(std::make_unique<VOL_DISP_PROPERTIES>(*other.properties)) {
    std::memcpy(fileName, other.fileName, FileNameSize);
}

VOL_DISP& VOL_DISP::operator=(const VOL_DISP& other) {
    if (this == &other) return *this;
    // Everything that can fail to allocate happens in this copy, so an exception leaves the target
    // unchanged.
    VOL_DISP copy(other);
    std::memcpy(fileName, copy.fileName, FileNameSize);
    reserved16[0] = copy.reserved16[0];
    reserved16[1] = copy.reserved16[1];
    reserved32 = copy.reserved32;
    polygons = std::move(copy.polygons);
    points = std::move(copy.points);
    pointNormals = std::move(copy.pointNormals);
    lines = std::move(copy.lines);
    volume = copy.volume;
    gravity = copy.gravity;
    inferior = copy.inferior;
    superior = copy.superior;
    properties = std::move(copy.properties);
    return *this;
}

VOL_DISP::~VOL_DISP() = default;

void VOL_DISP::Normals() {
    pointNormals.assign(points.size(), MTH_3D_DOUBLE());
    const size_t n = points.size();
    for (VOL_POLYGON& t : polygons) {
        // A triangle naming a missing point gets a null normal and adds nothing to the sums;
        // without this test, both points and pointNormals would be indexed out of range.
        if (t.vertex[0] >= n || t.vertex[1] >= n || t.vertex[2] >= n) {
            t.normal = MTH_3D_DOUBLE();
            continue;
        }
        const MTH_3D_FLOAT& a = points[t.vertex[0]];
        const MTH_3D_FLOAT& b = points[t.vertex[1]];
        const MTH_3D_FLOAT& c = points[t.vertex[2]];
        // (a - b) x (b - c) in double from the float coordinates.
        const double abx = static_cast<double>(a.x) - b.x, aby = static_cast<double>(a.y) - b.y,
                     abz = static_cast<double>(a.z) - b.z;
        const double bcx = static_cast<double>(b.x) - c.x, bcy = static_cast<double>(b.y) - c.y,
                     bcz = static_cast<double>(b.z) - c.z;
        MTH_3D_DOUBLE normal(aby * bcz - abz * bcy, abz * bcx - abx * bcz, abx * bcy - aby * bcx);
        // The polygon keeps the raw cross product, whose length is twice the triangle's area.
        t.normal = normal;
        const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        // Unit vectors make large and small triangles weigh the same at a shared point. A cross
        // product shorter than 0.001 is added unscaled, which avoids dividing by almost zero.
        if (length >= 0.001) normal.Set3DCoord(normal.x / length, normal.y / length, normal.z / length);
        for (uint32_t v : t.vertex) {
            MTH_3D_DOUBLE& s = pointNormals[v];
            s.Set3DCoord(s.x + normal.x, s.y + normal.y, s.z + normal.z);
        }
    }
    for (MTH_3D_DOUBLE& s : pointNormals) {
        const double q = s.x * s.x + s.y * s.y + s.z * s.z;
        // q is a squared length, so the limit is a sum 0.01 long. Points without triangles, or
        // whose normals cancel out, take the fallback.
        if (q >= 0.0001) {
            const double r = std::sqrt(q);
            s.Set3DCoord(s.x / r, s.y / r, s.z / r);
        } else {
            s.Set3DCoord(1.0, 1.0, 1.0);
        }
    }
}

void VOL_DISP::InvertPolygons() {
    // Reversing the corner order, (0, 1, 2) to (2, 1, 0), flips the sign of the cross product that
    // Normals then recomputes.
    for (VOL_POLYGON& t : polygons) std::swap(t.vertex[0], t.vertex[2]);
    Normals();
}

void VOL_DISP::NormalisePolygonNormals() {
    for (VOL_POLYGON& t : polygons) {
        MTH_3D_DOUBLE& n = t.normal;
        const double length = static_cast<float>(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z));
        if (length == 0.0) continue;  // a null normal has no direction to keep
        n.Set3DCoord(n.x / length, n.y / length, n.z / length);
    }
}

void Vol_PointsLimits(const std::vector<MTH_3D_FLOAT>& points, MTH_3D_DOUBLE* lo, MTH_3D_DOUBLE* hi) {
    MTH_3D_DOUBLE l, h;
    if (!points.empty()) {
        // Starting from a real point matters: starting at zero would give a mesh lying wholly at x
        // > 5 a lower limit of 0.
        l.Set3DCoord(points[0].x, points[0].y, points[0].z);
        h = l;
        for (const MTH_3D_FLOAT& p : points) {
            if (p.x < l.x) l.x = p.x;
            if (p.y < l.y) l.y = p.y;
            if (p.z < l.z) l.z = p.z;
            if (p.x > h.x) h.x = p.x;
            if (p.y > h.y) h.y = p.y;
            if (p.z > h.z) h.z = p.z;
        }
    }
    *lo = l;
    *hi = h;
}

// The plain mean of the points, not weighted by area: crowded regions pull it towards them.
MTH_3D_DOUBLE Vol_PointsGravity(const std::vector<MTH_3D_FLOAT>& points) {
    MTH_3D_DOUBLE g;
    if (!points.empty()) {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (const MTH_3D_FLOAT& p : points) {
            sx += p.x;
            sy += p.y;
            sz += p.z;
        }
        const double n = static_cast<double>(points.size());
        g.Set3DCoord(sx / n, sy / n, sz / n);
    }
    return g;
}

bool VOL_DISP::Limits() {
    Vol_PointsLimits(points, &inferior, &superior);
    return true;
}

bool VOL_DISP::Gravity() {
    SetGravityPoint(Vol_PointsGravity(points));
    return true;
}

double VOL_DISP::MaxDist(MTH_3D_FLOAT p) const {
    double best = 0.0;
    for (const MTH_3D_FLOAT& q : points) {
        // Gravity is added to each point first: gravity (1, 0, 0), point (2, 0, 0) and p at the
        // origin give 3.
        const double dx = q.x + gravity.x - p.x;
        const double dy = q.y + gravity.y - p.y;
        const double dz = q.z + gravity.z - p.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d > best) best = d;
    }
    return best;
}

// Distance from the origin to the shifted position: (2, 4, 0) with gravity (1, 0, 0) gives 5.
double VOL_DISP::GravityDist(float x, float y, float z) const {
    const double dx = x + gravity.x;
    const double dy = y + gravity.y;
    const double dz = z + gravity.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
