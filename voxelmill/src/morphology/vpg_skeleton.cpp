/*
 * Derives distance maps, medial voxels, thinned skeletons, junctions and end points from a volume
 * of object voxels. Apply runs the operation chosen by Tools; the scans stay on interior voxels,
 * whose 26 neighbours all exist, so neighbours can be read without bounds tests. Thinning in DOHT
 * gets its removal order from a chamfer map made by a second VPG_SKELETON, then deletes voxels
 * from VolOut while Is_Deletable agrees. The topology tests share two 3 x 3 x 3 cubes, and
 * Is_Simple also keeps its two labellings as members, so tests on one object must not overlap.
 */
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_skeleton.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <tuple>

namespace {

constexpr int kObject = VPG_OBJECT;

// The six face positions of a 3 x 3 x 3 cube.
bool IsFacePosition(const MTH_3D_INTEGER& p) {
    // The distances from the centre (1, 1, 1) sum to 1 only on a face: (1, 1, 0) gives 1, the edge
    // position (0, 0, 1) gives 2, and the centre gives 0.
    return std::abs(p.x - 1) + std::abs(p.y - 1) + std::abs(p.z - 1) == 1;
}

std::unique_ptr<VOL_STRUCT> NewCube() {
    auto cube = std::make_unique<VOL_STRUCT>(3u, 3u, 3u);
    cube->data->Init(0);
    return cube;
}

// Labels a 3 x 3 x 3 cube; a cube is too small for a progress window to mean anything.
std::unique_ptr<VPG_CONNEXITY_PROCESSING> CubeLabelling(VOL_STRUCT* cube, int value, int code) {
    auto l = std::make_unique<VPG_CONNEXITY_PROCESSING>(cube, value);
    l->SetTools(code);
    l->SetWaitBar(false);
    return l;
}

}  // namespace

// ---- point lists ----

void VPG_POINT_LIST::push_back(const VPG_POINT& p) {
    Points.push_back(p);
    // The same position may be added several times; Counts holds how often it occurs, so Contains
    // stays right until the last copy is erased.
    ++Counts[Key(p.x, p.y, p.z)];
}

bool VPG_POINT_LIST::Contains(int x, int y, int z) const {
    return Counts.find(Key(x, y, z)) != Counts.end();
}

int VPG_POINT_LIST::IndexOf(int x, int y, int z) const {
    // The count lookup settles the common miss quickly; only a position known to be present pays
    // for the linear scan, which finds its earliest copy.
    if (!Contains(x, y, z)) return -1;
    for (size_t i = 0; i < Points.size(); ++i)
        if (Points[i].x == x && Points[i].y == y && Points[i].z == z) return static_cast<int>(i);
    return -1;
}

void VPG_POINT_LIST::EraseAt(size_t i) {
    if (i >= Points.size()) return;
    const VPG_POINT& p = Points[i];
    auto it = Counts.find(Key(p.x, p.y, p.z));
    // The count is updated before the point is erased, because p refers into Points and would no
    // longer name this point afterwards.
    if (it != Counts.end() && --it->second == 0) Counts.erase(it);
    Points.erase(Points.begin() + static_cast<long>(i));
}

bool VPG_POINT_LIST::EraseFirst(int x, int y, int z) {
    const int i = IndexOf(x, y, z);
    if (i < 0) return false;
    EraseAt(static_cast<size_t>(i));
    return true;
}

// ---- construction ----

VPG_SKELETON::VPG_SKELETON(VOL_STRUCT* in) {
    VolIn = in;
    SetDefaultParameters();
}

VPG_SKELETON::VPG_SKELETON(VOL_STRUCT* in, VOL_STRUCT* voi) : VPG_SKELETON(in) {
    Voi = voi;
}

VPG_SKELETON::~VPG_SKELETON() = default;

void VPG_SKELETON::SetDefaultParameters() {
    Tools = 7;
    SetDefinedFilter(16);
    Cube_fore.reset();
    Cube_back.reset();
    Connexity_fore.reset();
    Connexity_back.reset();
    NbComp_fore = 0;
    NbComp_back = 0;
}

bool VPG_SKELETON::Apply() {
    switch (Tools) {
        case 29: return Chanfrein(0);
        case 30: return CarteChanfrein(0);
        case 37: return DOHT();
        case 42: return Junction();
        case 43: return Dijkstra();
        case 44: return EDT();
        case 45: return AxeMedian();
        default: return false;
    }
}

// ---- voxel access ----

bool VPG_SKELETON::CheckVolumes() const {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    return true;
}

bool VPG_SKELETON::IsInterior(int x, int y, int z) const {
    // Accepts voxels at least one step away from each side. Coordinates are compared as signed
    // numbers, so a dimension below 3 has no interior instead of wrapping around.
    if (!Vpg_HasVoxels(VolIn)) return false;
    const VOL_DATA& d = *VolIn->data;
    return x >= 1 && y >= 1 && z >= 1 && x <= int(d.GetXSize()) - 2 && y <= int(d.GetYSize()) - 2 &&
           z <= int(d.GetZSize()) - 2;
}

int VPG_SKELETON::In(int x, int y, int z) const {
    return VolIn && VolIn->data ? VolIn->data->GetValue(x, y, z) : 0;
}

int VPG_SKELETON::Out(int x, int y, int z) const {
    return VolOut && VolOut->data ? VolOut->data->GetValue(x, y, z) : 0;
}

void VPG_SKELETON::SetOut(int x, int y, int z, int v) {
    if (VolOut && VolOut->data) VolOut->data->SetValue(x, y, z, v);
}

size_t VPG_SKELETON::Index(int x, int y, int z) const {
    // x runs fastest, then y, then z. The sizes come from VolIn but the index also serves arrays
    // laid out like VolOut, which is valid once CheckVolumes has passed.
    const VOL_DATA& d = *VolIn->data;
    return size_t(x) + size_t(d.GetXSize()) * (size_t(y) + size_t(d.GetYSize()) * size_t(z));
}

void VPG_SKELETON::StepCosts(int w[27]) const {
    // Position 13 is the centre of the 27 and costs nothing. Without a Filter every step costs 0.
    for (int k = 0; k < 27; ++k)
        w[k] = k == 13 || !Filter ? 0 : static_cast<int>(Filter->GetDataFilterValue(k));
}

// ---- chamfer maps ----

namespace {

// One chamfer pass at interior voxel i of a volume of rows X and planes X Y, reading a.
inline int16_t ChamferAt(const int16_t* a, size_t i, const long off[27], const int w[27]) {
    // The result is the smallest of the voxel itself, kObject and each neighbour plus its step
    // cost. A neighbour of 4 at cost 3 offers 7, which replaces a 9 but not a 5. A pass can
    // therefore lower a value but never raise it.
    int m = kObject;
    for (int k = 0; k < 27; ++k) {
        if (k == 13) continue;
        m = std::min(m, w[k] + a[i + off[k]]);
    }
    return static_cast<int16_t>(std::min<int>(a[i], m));
}

void Offsets(long X, long Y, long off[27]) {
    // The order matches StepCosts, so off[k] and w[k] describe the same neighbour. With X = Y =
    // 10, the step (1, 0, -1) is k = 5 and has offset 1 - 100 = -99.
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                off[9 * (dz + 1) + 3 * (dy + 1) + (dx + 1)] = dx + X * (dy + Y * dz);
}

}  // namespace

bool VPG_SKELETON::Chanfrein(int mode) {
    // Both modes do the same single pass. The border of VolOut is left as it was.
    if (mode != 0 && mode != 1) return false;
    if (!CheckVolumes()) return false;
    const VOL_DATA& d = *VolIn->data;
    const long X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    int w[27];
    StepCosts(w);
    long off[27];
    Offsets(X, Y, off);
    const int16_t* a = d.GetIDataAddress();
    int16_t* b = VolOut->data->GetIDataAddress();
    // A pass reads only VolIn, which may be VolOut itself: collect, then write.
    std::vector<int16_t> result(d.GetNbOfVoxels());
    for (long z = 1; z < Z - 1; ++z)
        for (long y = 1; y < Y - 1; ++y)
            for (long x = 1; x < X - 1; ++x) {
                const size_t i = size_t(x + X * (y + Y * z));
                result[i] = ChamferAt(a, i, off, w);
            }
    for (long z = 1; z < Z - 1; ++z)
        for (long y = 1; y < Y - 1; ++y)
            for (long x = 1; x < X - 1; ++x) {
                const size_t i = size_t(x + X * (y + Y * z));
                b[i] = result[i];
            }
    return true;
}

bool VPG_SKELETON::CarteChanfrein(int mode) {
    if (mode != 0) return false;
    if (!CheckVolumes()) return false;
    const VOL_DATA& d = *VolIn->data;
    const long X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const size_t N = d.GetNbOfVoxels();
    int w[27];
    StepCosts(w);
    long off[27];
    Offsets(X, Y, off);

    // Passes until nothing changes. A pass can change a voxel only when the voxel or one of its
    // neighbours changed in the pass before, so after the first pass only the neighbourhoods of
    // the last changes are recomputed; every pass still reads the previous pass only.
    std::vector<int16_t> a(d.GetIDataAddress(), d.GetIDataAddress() + N);
    // Starts from VolOut so that its border values survive the swap below and the final copy back.
    std::vector<int16_t> b(VolOut->data->GetIDataAddress(), VolOut->data->GetIDataAddress() + N);
    for (long z = 1; z < Z - 1; ++z)
        for (long y = 1; y < Y - 1; ++y)
            for (long x = 1; x < X - 1; ++x) {
                const size_t i = size_t(x + X * (y + Y * z));
                b[i] = ChamferAt(a.data(), i, off, w);
            }
    std::vector<size_t> changed;
    // Looks at the whole volume, not only the interior: where the borders of VolIn and VolOut
    // differ, later passes read the VolOut values, so the neighbours of those voxels must be
    // computed again.
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i]) changed.push_back(i);
    a.swap(b);
    // Frees a whole volume of values before the stamps are allocated.
    b.clear();
    b.shrink_to_fit();

    // stamp[i] holds the last pass that listed voxel i, so a voxel beside several changes is
    // queued once per pass. Passes count from 1 because 0 means not yet listed.
    std::vector<uint32_t> stamp(N, 0);
    uint32_t pass = 0;
    std::vector<size_t> candidates;
    std::vector<std::pair<size_t, int16_t>> updates;
    while (!changed.empty()) {
        ++pass;
        candidates.clear();
        for (size_t c : changed)
            for (int k = 0; k < 27; ++k) {
                // Splits the index back into coordinates and steps to neighbour k. With X = Y =
                // 10, c = 123 is (3, 2, 1); k = 5 leads to (4, 2, 0), which is dropped because z
                // is below 1.
                const long xi = long(c % size_t(X)) + (k % 3) - 1;
                const long yi = long((c / size_t(X)) % size_t(Y)) + (k / 3) % 3 - 1;
                const long zi = long(c / (size_t(X) * Y)) + k / 9 - 1;
                if (xi < 1 || yi < 1 || zi < 1 || xi >= X - 1 || yi >= Y - 1 || zi >= Z - 1) continue;
                const size_t i = size_t(xi + X * (yi + Y * zi));
                if (stamp[i] == pass) continue;
                stamp[i] = pass;
                candidates.push_back(i);
            }
        // New values are held back until all candidates are computed; writing them at once would
        // let one candidate see another's value from the same pass.
        updates.clear();
        for (size_t i : candidates) {
            const int16_t v = ChamferAt(a.data(), i, off, w);
            if (v != a[i]) updates.emplace_back(i, v);
        }
        changed.clear();
        for (const auto& u : updates) {
            a[u.first] = u.second;
            changed.push_back(u.first);
        }
    }
    std::memcpy(VolOut->data->GetIDataAddress(), a.data(), N * sizeof(int16_t));
    return true;
}

// ---- Euclidean map ----

bool VPG_SKELETON::EDT() {
    if (!CheckVolumes()) return false;
    const VOL_DATA& d = *VolIn->data;
    VOL_DATA& o = *VolOut->data;
    const long X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int16_t* in = d.GetIDataAddress();
    int16_t* out = o.GetIDataAddress();
    long n = 0;
    for (long z = 1; z < Z - 1; ++z)
        for (long y = 1; y < Y - 1; ++y)
            for (long x = 1; x < X - 1; ++x) {
                const size_t i = size_t(x + X * (y + Y * z));
                // Voxels of the interior start with their input value; those equal to kObject
                // count as not yet measured.
                out[i] = in[i];
                n += in[i] == kObject;
            }

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Map distance computing");
    // The cap keeps the bar's range within an int; the position moves at five times the voxel
    // count and is held at the maximum.
    bar.SetNbOfSteps(static_cast<int>(std::min<long>(n, 0x7fffffff / 5)));
    long processed = 0;
    char text[64];
    auto at = [&](long x, long y, long z) { return in[size_t(x + X * (y + Y * z))]; };
    for (long r = 1;; ++r) {
        long assigned = 0;
        // Only centres whose cube of radius r fits in the volume are tried, so the shell never
        // leaves it and the range shrinks as r grows.
        for (long z = r; z <= Z - 1 - r; ++z) {
            long inSlice = 0;
            for (long y = r; y <= Y - 1 - r; ++y)
                for (long x = r; x <= X - 1 - r; ++x) {
                    const size_t i = size_t(x + X * (y + Y * z));
                    if (in[i] != kObject || out[i] != kObject) continue;
                    // The voxel was left by every smaller cube, which held no background: only the
                    // shell at radius r can hold one.
                    float best = 32761.0f;
                    bool found = false;
                    for (long dz = -r; dz <= r; ++dz)
                        for (long dy = -r; dy <= r; ++dy) {
                            const bool fullRow = dz == -r || dz == r || dy == -r || dy == r;
                            // Outer rows are walked in full, while inner rows touch the shell only
                            // at dx = -r and dx = r. For r = 2 that is 98 positions instead of the
                            // 125 of the full cube.
                            const long step = fullRow ? 1 : 2 * r;
                            for (long dx = -r; dx <= r; dx += step) {
                                if (at(x + dx, y + dy, z + dz) != 0) continue;
                                found = true;
                                const float d2 = float(dx * dx + dy * dy + dz * dz);
                                if (d2 < best) best = d2;
                            }
                        }
                    if (!found) continue;
                    // The stored value is the distance to the nearest background voxel on the
                    // first shell that holds one.
                    o.SetValueReal(size_t(x), size_t(y), size_t(z), std::sqrt(best));
                    ++processed;
                    ++inSlice;
                }
            // Progress once per slice, not per voxel.
            if (inSlice > 0) {
                std::snprintf(text, sizeof text, "%ld voxels processed", processed);
                bar.SetAction(text);
                bar.SetPosition(static_cast<int>(std::min<long>(5 * processed, bar.GetMaximum())));
                assigned += inSlice;
            }
        }
        // The search ends at the first radius that measures nothing, which also happens once no
        // cube fits. Object voxels not reached by then keep kObject.
        if (assigned == 0) break;
    }
    return true;
}

// ---- medial axis ----

bool VPG_SKELETON::AxeMedian() {
    if (!CheckVolumes()) return false;
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    // The distance map may be VolOut itself: decide from a copy.
    std::vector<int16_t> in(d.GetIDataAddress(), d.GetIDataAddress() + d.GetNbOfVoxels());
    VolOut->data->Init(0);
    auto at = [&](int x, int y, int z) {
        return in[size_t(x) + size_t(X) * (size_t(y) + size_t(Y) * size_t(z))];
    };
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x) {
                const int v = at(x, y, z);
                if (v <= 0) continue;
                bool max = true;
                for (int dz = -1; dz <= 1 && max; ++dz)
                    for (int dy = -1; dy <= 1 && max; ++dy)
                        for (int dx = -1; dx <= 1 && max; ++dx)
                            if ((dx || dy || dz) && at(x + dx, y + dy, z + dz) > v) max = false;
                if (max) SetOut(x, y, z, kObject);
            }
    return true;
}

// ---- point tests ----

bool VPG_SKELETON::Is_Exterior(int x, int y, int z) {
    if (Out(x, y, z) != kObject) return false;
    // A face neighbour must be exactly 0 to count as background; any other value does not expose
    // the voxel.
    return Out(x, y, z - 1) == 0 || Out(x, y - 1, z) == 0 || Out(x - 1, y, z) == 0 || Out(x + 1, y, z) == 0 ||
           Out(x, y + 1, z) == 0 || Out(x, y, z + 1) == 0;
}

bool VPG_SKELETON::Is_End_Point(int x, int y, int z) {
    if (Out(x, y, z) != kObject) return false;
    int zeros = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy || dz) && Out(x + dx, y + dy, z + dz) == 0) ++zeros;
    // 25 zeros among 26 neighbours leave exactly one that is set. A lone voxel has 26 zeros and is
    // not an end point.
    return zeros == 25;
}

// Copies the neighbourhood of an object voxel into both cubes. For any other voxel the cubes are
// created if needed but keep their earlier contents, so callers must not use the labels then.
void VPG_SKELETON::FillCubes(const VOL_STRUCT& vol, int x, int y, int z) {
    const VOL_DATA& d = *vol.data;
    const bool object = d.GetValue(x, y, z) == kObject;
    if (!Cube_fore) Cube_fore = NewCube();
    if (object) {
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    Cube_fore->data->SetValue(dx + 1, dy + 1, dz + 1, d.GetValue(x + dx, y + dy, z + dz));
        // The centre is cleared so that the object neighbours are grouped without being joined
        // through the tested voxel.
        Cube_fore->data->SetValue(1, 1, 1, 0);
    }
    // The eight corners get -3 once and are skipped by every refill, so a labelling of the value 0
    // never takes them as background. This leaves 18 neighbours around the centre, which holds the
    // object value.
    if (!Cube_back) {
        Cube_back = std::make_unique<VOL_STRUCT>(Cube_fore.get());
        for (int k = 0; k <= 2; k += 2)
            for (int j = 0; j <= 2; j += 2)
                for (int i = 0; i <= 2; i += 2) Cube_back->data->SetValue(i, j, k, -3);
    }
    if (object) {
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (Cube_back->data->GetValue(dx + 1, dy + 1, dz + 1) != -3)
                        Cube_back->data->SetValue(dx + 1, dy + 1, dz + 1, d.GetValue(x + dx, y + dy, z + dz));
    }
}

int VPG_SKELETON::CountFore(const VPG_CONNEXITY_PROCESSING& fore) {
    const auto* list = fore.GetComponents();
    return list ? static_cast<int>(list->size()) : 0;
}

int VPG_SKELETON::CountBack(const VPG_CONNEXITY_PROCESSING& back) {
    const auto* list = back.GetComponents();
    if (!list) return 0;
    int n = 0;
    for (const VPG_CONNECTED_COMPONENT& c : *list) {
        const MTH_3D_INTEGER* r = c.GetResidents();
        // Background groups count only if they touch a face position; one face resident is enough,
        // hence the break.
        for (int i = 0; i < c.GetNbResidents(); ++i)
            if (IsFacePosition(r[i])) {
                ++n;
                break;
            }
    }
    return n;
}

bool VPG_SKELETON::Is_Simple(int x, int y, int z) {
    if (!VolOut || !VolOut->data) return false;
    FillCubes(*VolOut, x, y, z);
    // The labellings are kept between tests and re-run on the refilled cubes.
    if (!Connexity_fore) Connexity_fore = CubeLabelling(Cube_fore.get(), kObject, 10);
    if (!Connexity_back) Connexity_back = CubeLabelling(Cube_back.get(), 0, 16);
    // A voxel that is not object counts as simple; NbComp_fore and NbComp_back keep their previous
    // values.
    if (Out(x, y, z) != kObject) return true;
    if (!Connexity_fore->Apply() || !Connexity_fore->GetComponents()) {
        Vpg_Message("Connexity_fore null");
        return false;
    }
    NbComp_fore = CountFore(*Connexity_fore);
    if (!Connexity_back->Apply() || !Connexity_back->GetComponents()) {
        Vpg_Message("Connexity_back null");
        return false;
    }
    NbComp_back = CountBack(*Connexity_back);
    // Removal keeps the topology when the object neighbours form one group and one background
    // group touches a face. A voxel in the middle of a straight line has two object groups, so it
    // stays.
    return NbComp_fore == 1 && NbComp_back == 1;
}

bool VPG_SKELETON::Is_Deletable(int x, int y, int z) {
    // An end point usually passes Is_Simple, since its single neighbour forms one group. Without
    // this test, lines would be eaten away from their tips.
    if (Is_End_Point(x, y, z)) return false;
    return Is_Simple(x, y, z);
}

bool VPG_SKELETON::Is_Junction(int x, int y, int z) {
    if (!VolIn || !VolIn->data) return false;
    FillCubes(*VolIn, x, y, z);
    auto fore = CubeLabelling(Cube_fore.get(), kObject, 10);
    auto back = CubeLabelling(Cube_back.get(), 0, 16);
    if (In(x, y, z) != kObject) return false;
    // A cube without a voxel of the value labels nothing (0) and counts no component, as it should.
    NbComp_fore = fore->Apply() ? CountFore(*fore) : 0;
    NbComp_back = back->Apply() ? CountBack(*back) : 0;
    // A junction joins three or more separate object groups within one background group. Unlike
    // Is_Simple, this reads VolIn.
    return NbComp_fore >= 3 && NbComp_back == 1;
}

// ---- thinning ----

bool VPG_SKELETON::DOHT() {
    // VolOut must already hold the object to thin: voxels are tested and cleared there, while
    // VolIn only supplies the distances.
    if (!CheckVolumes()) return false;
    RadiusVolume = std::make_unique<VOL_STRUCT>(VolIn);
    {
        VPG_SKELETON map(VolIn);
        map.SetDefinedFilter(21);
        map.SetVolOut(RadiusVolume.get());
        map.SetTools(30);
        if (!map.Apply()) return false;
    }
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const VOL_DATA& r = *RadiusVolume->data;
    // 0 means not queued, 1 queued, and 255 refused. Refused voxels are not queued again, even if
    // later removals change their neighbourhood.
    std::vector<uint8_t> mark(d.GetNbOfVoxels(), 0);

    // Smallest key first, then first queued: one heap instead of a sort after every removal.
    using Entry = std::tuple<int, uint64_t, int, int, int>;  // key, arrival, x, y, z
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    uint64_t arrival = 0;
    auto push = [&](int x, int y, int z) {
        // Arrival numbers are unique, so equal distances leave in the order they came and the
        // coordinates never decide. For keys 3, 4, 3 the two 3s go first, in arrival order.
        queue.emplace(r.GetValue(x, y, z), arrival++, x, y, z);
        mark[Index(x, y, z)] = 1;
    };
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x)
                if (Out(x, y, z) == kObject && Is_Exterior(x, y, z)) push(x, y, z);
    while (!queue.empty()) {
        // The entry is copied, because pop destroys the one at the top.
        const auto [key, order, x, y, z] = queue.top();
        (void)key;
        (void)order;
        queue.pop();
        mark[Index(x, y, z)] = 0;
        // Tested again at removal time, since earlier removals may have changed the neighbourhood
        // after the voxel was queued.
        if (!Is_Deletable(x, y, z)) {
            mark[Index(x, y, z)] = 255;
            continue;
        }
        // A cleared voxel is no longer object and cannot be queued again, and a refused one is
        // marked, so the queue runs empty.
        SetOut(x, y, z, 0);
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy && !dz) continue;
                    const int qx = x + dx, qy = y + dy, qz = z + dz;
                    // IsInterior comes first: it keeps out voxels whose own neighbourhood would
                    // leave the volume when they are tested.
                    if (!IsInterior(qx, qy, qz) || Out(qx, qy, qz) != kObject || mark[Index(qx, qy, qz)] != 0)
                        continue;
                    push(qx, qy, qz);
                }
    }
    return true;
}

// ---- junctions and lists ----

bool VPG_SKELETON::Junction() {
    if (!CheckVolumes()) return false;
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x) {
                // Voxels that are not object in VolIn are not written, so VolOut keeps what it
                // held there.
                if (In(x, y, z) != kObject) continue;
                SetOut(x, y, z, Is_Junction(x, y, z) ? kObject : 0);
            }
    return true;
}

namespace {

int ObjectNeighbours(const VOL_DATA& d, int x, int y, int z) {
    int n = 0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy || dz) && d.GetValue(x + dx, y + dy, z + dz) == kObject) ++n;
    return n;
}

}  // namespace

bool VPG_SKELETON::ListEndPoint() {
    if (!Vpg_HasVoxels(VolIn)) return false;
    EndPointList = std::make_unique<VPG_POINT_LIST>();
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x)
                if (d.GetValue(x, y, z) == kObject && ObjectNeighbours(d, x, y, z) == 1)
                    EndPointList->push_back(x, y, z);
    return true;
}

bool VPG_SKELETON::ListJunction() {
    if (!Vpg_HasVoxels(VolIn)) return false;
    JunctionList = std::make_unique<VPG_POINT_LIST>();
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x)
                if (d.GetValue(x, y, z) == kObject && ObjectNeighbours(d, x, y, z) > 2)
                    JunctionList->push_back(x, y, z);
    return true;
}

namespace {

std::unique_ptr<VPG_POINT_LIST> CopyPoints(const VPG_POINT_LIST* list) {
    if (!list) return nullptr;
    auto copy = std::make_unique<VPG_POINT_LIST>();
    // Adding the points one by one also rebuilds the position counts of the new list.
    for (const VPG_POINT& p : *list) copy->push_back(p.x, p.y, p.z);
    return copy;
}

}  // namespace

std::unique_ptr<VPG_POINT_LIST> GetEndPointList(VOL_STRUCT* vol) {
    VPG_SKELETON s(vol);
    if (!s.ListEndPoint()) return nullptr;
    // The list belongs to the local object and disappears with it, so the caller gets a copy. Null
    // means the volume had no voxels; an empty list means no end point was found.
    return CopyPoints(s._EndPointList());
}

std::unique_ptr<VPG_POINT_LIST> GetJunctionList(VOL_STRUCT* vol) {
    VPG_SKELETON s(vol);
    if (!s.ListJunction()) return nullptr;
    return CopyPoints(s._JunctionList());
}

// ---- radius volume ----

VOL_STRUCT* VPG_SKELETON::GetRadiusVolume(VOL_STRUCT* vol) {
    if (!Vpg_HasVoxels(vol)) return nullptr;
    RadiusVolume = std::make_unique<VOL_STRUCT>(vol);
    // EDT works on the members, so they are pointed at vol and its copy for the call and restored
    // afterwards. Tools is not restored and stays at 44.
    VOL_STRUCT* in = VolIn;
    VOL_STRUCT* out = VolOut;
    VolIn = vol;
    VolOut = RadiusVolume.get();
    Tools = 44;
    const bool mapped = EDT();  // refused only when the copy got no voxels
    VolIn = in;
    VolOut = out;
    if (!mapped) RadiusVolume.reset();
    // The volume stays owned by this object; the pointer is valid until the next call, a run of
    // DOHT or the object's end.
    return RadiusVolume.get();
}

bool VPG_SKELETON::ExtractSkel() {
    if (!Vpg_HasVoxels(VolOut)) return false;
    VolOut->data->Init(kObject);
    return true;
}
