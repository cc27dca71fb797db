/*
 * Finds the connected components of the voxels equal to Value and removes components by size.
 * Labelling flood-fills the input volume and stores one record per component, with its voxel
 * coordinates, in Components; Keep then copies the input to the output and overwrites the rejected
 * components there. Apply chooses the step from Tools, so removal takes two calls on the same
 * object, first with a labelling code and then with a removal code. SliceBySlice is independent of
 * Components: it passes each plane to the 2D class and gathers the results.
 */
#include <Dicom/dcm_struct.h>
#include <Pixelmill/ipg_connexity_processing.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_connexity_processing.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* kMaxReached = "Nombre de composante max atteint!";
constexpr const char* kProgressTitle = "Recherche des composantes connexes";
// The 2D class erases and fills with its own marker; volumes use 32761 for the same role.
constexpr int32_t kPlaneMarker = DCM_BINARY_VALUE;

// Point of the fill; also the record's coordinate type, so a component is one copy.
struct Voxel {
    int x, y, z;
};
// Only the size is checked here. The order x, y, z must match as well, because Labelling fills the
// records with memcpy.
static_assert(sizeof(Voxel) == sizeof(MTH_3D_INTEGER), "a fill point copies into a record's coordinate");

}  // namespace

// A count of zero or less allocates no coordinates.
VPG_CONNECTED_COMPONENT::VPG_CONNECTED_COMPONENT(int n, int label) : Label(label) {
    if (n > 0) {
        Residents = std::make_unique<MTH_3D_INTEGER[]>(static_cast<size_t>(n));
        NbResidents = n;
    }
}

VPG_CONNEXITY_PROCESSING::VPG_CONNEXITY_PROCESSING(VOL_STRUCT* volume, int value) : Value(value) {
    VolIn = volume;
    SetDefaultParameters();
}

// Delegating first means that Voi is assigned after SetDefaultParameters has run.
VPG_CONNEXITY_PROCESSING::VPG_CONNEXITY_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi, int value)
    : VPG_CONNEXITY_PROCESSING(volume, value) {
    Voi = voi;
}

VPG_CONNEXITY_PROCESSING::~VPG_CONNEXITY_PROCESSING() = default;

// Returns 1 on success and 0 on failure or for an unlisted code. Codes 17, 28 and 32 work on the
// components left by an earlier labelling call.
int VPG_CONNEXITY_PROCESSING::Apply() {
    switch (Tools) {
        case 10:
        case 16:
        case 29: SetNeighbourhood(Tools); return Labelling();
        case 17:
        case 28:
        case 32: return Keep();
        case 18: return SliceBySlice();
        default: return 0;
    }
}

// Code 16 gives the 6 face neighbours and code 29 gives 18, the corners being left out; any other
// code gives all 26. Labelling sizes its offset array for that maximum.
void VPG_CONNEXITY_PROCESSING::SetNeighbourhood(int code) {
    NbNeighbours = 0;
    auto add = [this](int dx, int dy, int dz) {
        OffsetX[NbNeighbours] = dx;
        OffsetY[NbNeighbours] = dy;
        OffsetZ[NbNeighbours] = dz;
        ++NbNeighbours;
    };
    if (code == 16) {
        add(1, 0, 0), add(0, 1, 0), add(-1, 0, 0), add(0, -1, 0), add(0, 0, -1), add(0, 0, 1);
        return;
    }
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // The sum is 1 for a face, 2 for an edge and 3 for a corner neighbour: 27 cells
                // less the centre make 26, and less the 8 corners make 18.
                const int manhattan = std::abs(dx) + std::abs(dy) + std::abs(dz);
                if (manhattan == 0 || (code == 29 && manhattan == 3)) continue;
                add(dx, dy, dz);
            }
}

// Returns 1 when at least one component was stored. The old list is dropped before the search, so
// a volume without matching voxels leaves no components of a former run behind.
int VPG_CONNEXITY_PROCESSING::Labelling() {
    if (!Vpg_HasVoxels(VolIn)) return 0;
    Components.reset();

    const VOL_DATA& data = *VolIn->data;
    const long X = data.GetXSize(), Y = data.GetYSize(), Z = data.GetZSize();
    const size_t N = data.GetNbOfVoxels();
    const int16_t* in = data.GetIDataAddress();
    // One byte per voxel: 1 while the voxel holds the value and has no label yet. The fill reads
    // only this mask, a sixth of the bytes of the voxels and a 32-bit label together.
    std::vector<uint8_t> pending;
    std::vector<Voxel> work;
    try {
        pending.resize(N);
        Components = std::make_unique<ComponentList>();
    } catch (const std::bad_alloc&) {
        Components.reset();
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    const int value = Value;
    // Number of matching voxels, and so the exact upper bound of the fill queue, since a voxel
    // enters it at most once.
    size_t count = 0;
    for (size_t i = 0; i < N; ++i) {
        pending[i] = in[i] == value;
        count += pending[i];
    }
    if (count == 0) {
        Components.reset();
        return 0;
    }

    long linear[26];
    // Steps in the flat array that match the coordinate offsets: with X = 100 and Y = 50, the
    // offset (-1, 1, 1) becomes -1 + 100 * (1 + 50) = 5099.
    for (int n = 0; n < NbNeighbours; ++n) linear[n] = OffsetX[n] + X * (OffsetY[n] + Y * OffsetZ[n]);

    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (WaitBar) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle(kProgressTitle);
        bar->SetNbOfSteps(static_cast<int>(Z));
    }
    long barZ = 0;
    uint8_t* mask = pending.data();

    try {
        work.resize(count);
        // The seed never moves back, because voxels behind it are already cleared in the mask.
        // Labels therefore follow the memory order of each component's first voxel.
        size_t seed = 0;
        for (;;) {
            while (seed < N && !mask[seed]) ++seed;
            if (seed == N) break;
            const int label = static_cast<int>(Components->size());
            const long sz = static_cast<long>(seed / (size_t(X) * Y));
            if (bar) {
                const std::string text = std::to_string(label + 1) + " composantes trouvées";
                while (barZ < sz) bar->Step(text), ++barZ;
            }
            // Breadth first: the work array is the queue, the front advancing through it.
            mask[seed] = 0;
            // With X = 100 and Y = 50, seed 5203 decodes to x = 3, y = 52 % 50 = 2 and z = 5203 /
            // 5000 = 1.
            work[0] =
                Voxel{static_cast<int>(seed % X), static_cast<int>((seed / X) % Y), static_cast<int>(sz)};
            size_t front = 0, back = 1;
            while (front < back) {
                const Voxel p = work[front++];
                const size_t idx = p.x + X * (p.y + size_t(Y) * p.z);
                // Interior voxels skip the bounds test. On a border the test is required, since a
                // flat step from the last x of a row would land on the next row.
                const bool interior =
                    p.x > 0 && p.x < X - 1 && p.y > 0 && p.y < Y - 1 && p.z > 0 && p.z < Z - 1;
                for (int n = 0; n < NbNeighbours; ++n) {
                    if (!interior) {
                        const long nx = p.x + OffsetX[n], ny = p.y + OffsetY[n], nz = p.z + OffsetZ[n];
                        if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0 || nz >= Z) continue;
                    }
                    const size_t q = idx + linear[n];
                    if (!mask[q]) continue;
                    mask[q] = 0;
                    work[back++] = Voxel{p.x + OffsetX[n], p.y + OffsetY[n], p.z + OffsetZ[n]};
                }
            }
            // When the queue runs dry, its first back entries are exactly the voxels of this
            // component; the next fill overwrites them, hence the copy.
            VPG_CONNECTED_COMPONENT component(static_cast<int>(back), label);
            std::memcpy(static_cast<void*>(component.GetResidents()), work.data(), back * sizeof(Voxel));
            Components->push_back(std::move(component));
            // Reaching the limit ends the search but keeps what was found, and the method still
            // returns 1. The test is an equality made after the insertion, so a limit of 0 is
            // never met.
            if (static_cast<long>(Components->size()) == NbCompMax) {
                Vpg_Message(kMaxReached);
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        Components.reset();
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    return 1;
}

// Needs the list from Labelling, made from the same VolIn, as the stored coordinates are applied
// to a copy of that volume.
int VPG_CONNEXITY_PROCESSING::Keep() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut) || !Components) return 0;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    VOL_DATA& out = *VolOut->data;
    std::memcpy(out.GetIDataAddress(), VolIn->data->GetIDataAddress(), out.GetNbOfVoxels() * sizeof(int16_t));

    const ComponentList& list = *Components;
    // The strict comparison lets the first of several equally large components win, so code 17
    // keeps just one.
    size_t largest = 0;
    for (size_t c = 1; c < list.size(); ++c)
        if (list[c].GetNbResidents() > list[largest].GetNbResidents()) largest = c;
    // Components of object voxels are erased to 0 and components of 0 are filled with the object
    // marker. Any other Value gives -1, and the output stays a plain copy of the input.
    const int erased = Value == VPG_OBJECT ? 0 : Value == 0 ? VPG_OBJECT : -1;
    if (erased >= 0) {
        for (size_t c = 0; c < list.size(); ++c) {
            const int n = list[c].GetNbResidents();
            bool remove = false;
            if (Tools == 17) remove = c != largest;
            if (Tools == 28) remove = n <= MinimalSizeOfComponent;
            // Both limits are themselves removed: a minimum of 10 and a maximum of 500 keep sizes
            // 11 to 499.
            if (Tools == 32) remove = n <= MinimalSizeOfComponent || n >= MaximalSizeOfComponent;
            if (!remove) continue;
            const MTH_3D_INTEGER* r = list[c].GetResidents();
            for (int i = 0; i < n; ++i) out.SetValue(r[i].x, r[i].y, r[i].z, erased);
        }
    }
    out.SetMin();
    out.SetMax();
    return 1;
}

// Returns 1 on success. A slice that fails ends the run with 0 before VolOut has been written.
int VPG_CONNEXITY_PROCESSING::SliceBySlice() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return 0;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    const unsigned X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const size_t plane = size_t{X} * Y;
    DCM_STRUCT image(X, Y, nullptr), kept(X, Y, nullptr);
    if (!image.Data || !kept.Data || !image.Data->GetIDataAddress() || !kept.Data->GetIDataAddress())
        return 0;
    // The volume's object marker travels as the 2D class's own marker, so that class erases and
    // fills the sessions' segmentations instead of passing them through.
    IPG_CONNEXITY_PROCESSING planar(&image, Value == VPG_OBJECT ? kPlaneMarker : Value);
    // The 2D object is bound once to image and kept; each turn of the loop refills the pixels of
    // image and reads the result from kept.
    planar.SetImaOut(&kept);
    planar.SetNbCompMax(2000);

    // Slices are collected apart and written only when every slice succeeded.
    std::vector<int16_t> result(plane * Z);
    const int16_t* in = VolIn->data->GetIDataAddress();
    int32_t* pixels = image.Data->GetIDataAddress();
    const int32_t* keptPixels = kept.Data->GetIDataAddress();
    for (unsigned z = 0; z < Z; ++z) {
        const int16_t* slice = in + plane * z;
        for (size_t i = 0; i < plane; ++i) pixels[i] = slice[i] == VPG_OBJECT ? kPlaneMarker : slice[i];
        // Both runs have to succeed for each slice, in this order, before the kept pixels are
        // read.
        planar.SetTools(800);
        if (!planar.Apply()) return 0;
        planar.SetTools(801);
        if (!planar.Apply()) return 0;
        int16_t* target = result.data() + plane * z;
        for (size_t i = 0; i < plane; ++i)
            target[i] = keptPixels[i] == kPlaneMarker ? int16_t{VPG_OBJECT} : Vol_ToVoxel(keptPixels[i]);
    }
    std::memcpy(VolOut->data->GetIDataAddress(), result.data(), result.size() * sizeof(int16_t));
    VolOut->data->SetMin();
    VolOut->data->SetMax();
    return 1;
}

// Sorts the stored list in place, largest first: sizes 5, 9, 7 become 9, 5, 7 and then 9, 7, 5.
// After that a position in the list no longer equals the label. The object still owns the list,
// and the next Labelling on a volume with voxels destroys it.
VPG_CONNEXITY_PROCESSING::ComponentList* VPG_CONNEXITY_PROCESSING::GetSortedComponents() {
    if (!Components) return nullptr;
    ComponentList& list = *Components;
    for (size_t i = 0; i + 1 < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[j].GetNbResidents() > list[i].GetNbResidents()) std::swap(list[i], list[j]);
    return Components.get();
}
