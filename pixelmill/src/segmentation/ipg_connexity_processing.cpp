/*
 * Finds the connected groups of pixels equal to Value, then filters them by size or computes their
 * moments and shape features. Labelling_8Neighbors gives provisional labels in one scan, lets
 * Resolution settle which of them meet, and fills Components with the positions of every group.
 * The other tools reached from Apply work on that list, so the labelling has to run first, and
 * they return false without it. The two filters copy the input to the output and repaint the
 * groups they drop.
 */
#include <Pixelmill/ipg_connexity_processing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>

namespace {

const char* const kMsgAllocation = "Allocation mémoire impossible";
const char* const kMsgTooManyLabels = "Nombre d'étiquettes max dépassés";

// Union-find over the provisional labels that keeps, per set, the representative the pairwise
// resolution gives it: merging the set of a into the set of b leaves b's representative, whatever
// the shape of the trees. Merging the marked pairs in ascending (a, b) order thus ends on the same
// representatives as walking the whole pair table, without the table.
class Resolution {
  public:
    explicit Resolution(size_t n) : parent(n), representative(n), size(n, 1) {
        std::iota(parent.begin(), parent.end(), int32_t{0});
        std::iota(representative.begin(), representative.end(), int32_t{0});
    }
    int32_t Find(int32_t l) {
        while (parent[l] != l) {
            parent[l] = parent[parent[l]];
            l = parent[l];
        }
        return l;
    }
    void MergeInto(int32_t a, int32_t b) {
        int32_t ra = Find(a);
        int32_t rb = Find(b);
        if (ra == rb) return;
        // Read before the swap, which only decides the tree that hangs under the other. The order
        // of merges matters: the pairs (0,2), (0,5), (1,3), (2,3) end on representative 3,
        // although 5 is in the same set.
        const int32_t kept = representative[rb];
        if (size[ra] > size[rb]) std::swap(ra, rb);
        parent[ra] = rb;
        size[rb] += size[ra];
        representative[rb] = kept;
    }
    int32_t Representative(int32_t l) { return representative[Find(l)]; }

  private:
    std::vector<int32_t> parent;
    std::vector<int32_t> representative;
    std::vector<int32_t> size;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// IPG_CONNECTED_COMPONENT

IPG_CONNECTED_COMPONENT::IPG_CONNECTED_COMPONENT(int n, int label) : NbResidents(n), Label(label) {
    if (n > 0) {
        Residents = std::make_unique<MTH_2D_DOUBLE[]>(static_cast<size_t>(n));
    } else {
        NbResidents = 0;
    }
}

IPG_CONNECTED_COMPONENT::IPG_CONNECTED_COMPONENT(const IPG_CONNECTED_COMPONENT& source)
    : NbResidents(source.NbResidents), Label(source.Label) {
    if (source.Residents && NbResidents > 0) {
        Residents = std::make_unique<MTH_2D_DOUBLE[]>(static_cast<size_t>(NbResidents));
        std::copy(source.Residents.get(), source.Residents.get() + NbResidents, Residents.get());
    }
}

IPG_CONNECTED_COMPONENT& IPG_CONNECTED_COMPONENT::operator=(const IPG_CONNECTED_COMPONENT& source) {
    // The temporary is complete before anything here changes, so a failed allocation leaves this
    // component as it was. Assigning from it must pick the move assignment; picking this operator
    // again would recurse without end.
    if (this != &source) *this = IPG_CONNECTED_COMPONENT(source);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Free functions

void Ipg_LabelsNumberCalculation(const int32_t* labels, int n, int32_t* distinct, int* count) {
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t l = labels[i];
        if (l == IPG_NO_LABEL) continue;
        bool seen = false;
        for (int j = 0; j < k && !seen; ++j) seen = distinct[j] == l;
        if (!seen) distinct[k++] = l;
    }
    *count = k;
}

int Ipg_CompareNrOfResidents(const IPG_CONNECTED_COMPONENT* a, const IPG_CONNECTED_COMPONENT* b) {
    return a->GetNbResidents() - b->GetNbResidents();
}

// ---------------------------------------------------------------------------------------------
// IPG_CONNEXITY_PROCESSING

IPG_CONNEXITY_PROCESSING::IPG_CONNEXITY_PROCESSING(DCM_STRUCT* image, int value) : Value(value) {
    ImaIn = image;
    SetDefaultParameters();
}

IPG_CONNEXITY_PROCESSING::IPG_CONNEXITY_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi, int value)
    : IPG_CONNEXITY_PROCESSING(image, value) {
    Roi = roi;
}

// Takes the settings and a deep copy of the components. The source's images, moments and shape
// features do not come along.
IPG_CONNEXITY_PROCESSING::IPG_CONNEXITY_PROCESSING(const IPG_CONNEXITY_PROCESSING& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(),
      NbCompMax(source.NbCompMax),
      Value(source.Value),
      NrOfComponentsToKeep(source.NrOfComponentsToKeep) {
    if (source.Components) Components = std::make_unique<ComponentList>(*source.Components);
}

IPG_CONNEXITY_PROCESSING::~IPG_CONNEXITY_PROCESSING() = default;

void IPG_CONNEXITY_PROCESSING::SetDefaultParameters() {
    Tools = 800;
    StatFeat.reset();
    ShapeFeat.reset();
    MomentGeo.reset();
    MomentCent.reset();
}

bool IPG_CONNEXITY_PROCESSING::Apply() {
    switch (Tools) {
        case 800: return Labelling_8Neighbors();
        case 801: return KeepLargestConnectedComponent();
        case 802: return KeepNLargestConnectedComponent();
        case 804: return ComputeGeometricMomentOfComponents();
        case 805: return ComputeCentralMomentOfComponents();
        case 806: return ShapesFeaturesOfComponents();
        default: return false;
    }
}

bool IPG_CONNEXITY_PROCESSING::Labelling_8Neighbors() {
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    // Dropped before the scan, so a scan that fails leaves no list and the later tools refuse to
    // run instead of using the components of an earlier image.
    Components.reset();
    // Tested before the cast to size_t below, which would turn a negative limit into a huge one.
    if (NbCompMax < 0) {
        Ipg_Message(kMsgAllocation);
        return false;
    }
    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    std::vector<int32_t> labels;
    std::vector<int32_t> counts;  // pixels per provisional label
    std::vector<uint64_t> pairs;  // marked pairs (a, b), a < b, as a << 32 | b
    try {
        labels.assign(cols * rows, IPG_NO_LABEL);
    } catch (const std::bad_alloc&) {
        Ipg_Message(kMsgAllocation);
        return false;
    } catch (const std::length_error&) {
        Ipg_Message(kMsgAllocation);
        return false;
    }

    // First scan: provisional labels and their equivalences.
    const auto limit = static_cast<size_t>(NbCompMax);
    // Four neighbours are looked at and one of them supplies first, so at most three others
    // remain.
    int32_t distinct[3];
    try {
        for (size_t y = 0; y < rows; ++y) {
            const size_t row = y * cols;
            for (size_t x = 0; x < cols; ++x) {
                // The limit is tested ahead of the pixel's value, so once it is reached the next
                // pixel stops the scan, even a background one. With a limit of 3, a third label
                // passes only if the last pixel of the image creates it.
                if (counts.size() == limit) {
                    Ipg_Message(kMsgTooManyLabels);
                    return false;
                }
                const size_t i = row + x;
                if (p[i] != Value) continue;
                // Every earlier pixel of the object value is labelled, so the labels tell the
                // neighbours of the same value. The pixel takes the first label met in the order up,
                // up-left, up-right, left; each other label is marked equivalent to it (repeats are
                // dropped when the pairs are sorted).
                int32_t first = IPG_NO_LABEL;
                int others = 0;
                const auto see = [&](int32_t l) {
                    if (l == IPG_NO_LABEL) return;
                    if (first == IPG_NO_LABEL) {
                        first = l;
                    } else if (l != first) {
                        distinct[others++] = l;
                    }
                };
                if (y > 0) {
                    see(labels[i - cols]);
                    if (x > 0) see(labels[i - cols - 1]);
                    if (x + 1 < cols) see(labels[i - cols + 1]);
                }
                if (x > 0) see(labels[i - 1]);
                if (first == IPG_NO_LABEL) {
                    // The new label is the index its count is about to get, which keeps the labels
                    // dense from 0.
                    labels[i] = static_cast<int32_t>(counts.size());
                    counts.push_back(1);
                    continue;
                }
                labels[i] = first;
                ++counts[static_cast<size_t>(first)];
                for (int m = 0; m < others; ++m) {
                    // The smaller label goes in the high half, so sorting the plain numbers sorts
                    // by a and then by b; labels 5 and 2 become 2 << 32 | 5.
                    const auto a = static_cast<uint64_t>(std::min(first, distinct[m]));
                    const auto b = static_cast<uint64_t>(std::max(first, distinct[m]));
                    const uint64_t pair = a << 32 | b;
                    // Along a seam the same pairs come back pixel after pixel.
                    const size_t n = pairs.size();
                    if ((n > 0 && pairs[n - 1] == pair) || (n > 1 && pairs[n - 2] == pair)) continue;
                    pairs.push_back(pair);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        Ipg_Message(kMsgAllocation);
        return false;
    }

    try {
        // Resolution in the pairs' ascending order.
        const size_t nbLabels = counts.size();
        // The sort does more than bring repeats together for unique: the representatives depend on
        // the order in which the pairs are merged.
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        Resolution resolution(nbLabels);
        for (const uint64_t pair : pairs)
            resolution.MergeInto(static_cast<int32_t>(pair >> 32), static_cast<int32_t>(pair & 0xFFFFFFFFu));

        // Component per representative, in ascending order of the representatives.
        std::vector<int32_t> component(nbLabels, -1);
        std::vector<int32_t> sizes;
        for (size_t l = 0; l < nbLabels; ++l) {
            const int32_t r = resolution.Representative(static_cast<int32_t>(l));
            if (static_cast<size_t>(r) == l) {
                component[l] = static_cast<int32_t>(sizes.size());
                sizes.push_back(0);
            }
        }
        for (size_t l = 0; l < nbLabels; ++l) {
            // component can be rewritten in place: a representative's entry gets the number it
            // already has, and the other entries are never looked up as representatives.
            const int32_t c =
                component[static_cast<size_t>(resolution.Representative(static_cast<int32_t>(l)))];
            component[l] = c;
            sizes[static_cast<size_t>(c)] += counts[l];
        }

        Components = std::make_unique<ComponentList>();
        // With the room reserved, adding a record does not relocate the earlier ones, so the write
        // positions taken in the loop remain valid.
        Components->reserve(sizes.size());
        std::vector<MTH_2D_DOUBLE*> next(sizes.size());
        for (size_t c = 0; c < sizes.size(); ++c) {
            Components->emplace_back(sizes[c], static_cast<int>(c));
            next[c] = Components->back().GetResidents();
        }

        // Second scan: positions in raster order.
        for (size_t y = 0; y < rows; ++y) {
            const int32_t* line = labels.data() + y * cols;
            for (size_t x = 0; x < cols; ++x) {
                if (line[x] == IPG_NO_LABEL) continue;
                // A reference, so that ++slot advances the stored write position. Each component
                // receives exactly the pixels counted in sizes, so its position ends just past its
                // array.
                MTH_2D_DOUBLE*& slot = next[static_cast<size_t>(component[static_cast<size_t>(line[x])])];
                slot->x = static_cast<double>(x);
                slot->y = static_cast<double>(y);
                ++slot;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool IPG_CONNEXITY_PROCESSING::CanWriteOutput() const {
    if (Ipg_Pixels(ImaIn) == nullptr || Ipg_Pixels(ImaOut) == nullptr || !Components) return false;
    if (ImaOut->Data->GetNbOfCols() != ImaIn->Data->GetNbOfCols() ||
        ImaOut->Data->GetNbOfRows() != ImaIn->Data->GetNbOfRows()) {
        Ipg_Message(IPG_MSG_BAD_OUTPUT_SIZE);
        return false;
    }
    return true;
}

// Expects one entry of keep per component, in the current order of the list. Pixels that belong to
// no component keep their input value.
void IPG_CONNEXITY_PROCESSING::WriteKept(const std::vector<bool>& keep) {
    DCM_DATA& out = *ImaOut->Data;
    int32_t* o = out.GetIDataAddress();
    const int32_t* in = ImaIn->Data->GetIDataAddress();
    if (o != in) std::memcpy(o, in, out.GetSize() * sizeof(int32_t));
    // Dropped groups get the opposite of the object value: 0 for DCM_BINARY_VALUE,
    // DCM_BINARY_VALUE for 0. With another object value nothing is erased and the output stays a
    // plain copy.
    const bool erase = Value == DCM_BINARY_VALUE || Value == 0;
    const int32_t erased = Value == 0 ? DCM_BINARY_VALUE : 0;
    if (erase) {
        // The list may come from another image than the input now set: positions are checked.
        const double cols = out.GetNbOfCols();
        const double rows = out.GetNbOfRows();
        for (size_t c = 0; c < Components->size(); ++c) {
            if (keep[c]) continue;
            const IPG_CONNECTED_COMPONENT& record = (*Components)[c];
            const MTH_2D_DOUBLE* r = record.GetResidents();
            if (r == nullptr) continue;
            for (int k = 0; k < record.GetNbResidents(); ++k) {
                if (r[k].x >= 0 && r[k].x < cols && r[k].y >= 0 && r[k].y < rows)
                    out.SetValue(static_cast<unsigned>(r[k].x), static_cast<unsigned>(r[k].y), erased);
            }
        }
    }
    out.SetMinMax();
}

// The strict comparison keeps the first of equally large components: sizes 5, 9, 9 keep index 1.
// With an empty list the output is a copy of the input.
bool IPG_CONNEXITY_PROCESSING::KeepLargestConnectedComponent() {
    if (!CanWriteOutput()) return false;
    std::vector<bool> keep(Components->size(), false);
    size_t largest = 0;
    for (size_t c = 1; c < Components->size(); ++c)
        if ((*Components)[c].GetNbResidents() > (*Components)[largest].GetNbResidents()) largest = c;
    if (!keep.empty()) keep[largest] = true;
    WriteKept(keep);
    return true;
}

// Reorders Components itself by growing size, so afterwards an index in the list need not match
// the component's Label.
bool IPG_CONNEXITY_PROCESSING::KeepNLargestConnectedComponent() {
    if (!CanWriteOutput()) return false;
    std::stable_sort(Components->begin(), Components->end(),
                     [](const IPG_CONNECTED_COMPONENT& a, const IPG_CONNECTED_COMPONENT& b) {
                         return Ipg_CompareNrOfResidents(&a, &b) < 0;
                     });
    std::vector<bool> keep(Components->size(), false);
    int kept = 0;
    // Marks from the large end, which is why keep is built after the sort. Ties favour the later
    // component: sizes 5, 9, 9 with one to keep retain the last 9. A number of zero or less keeps
    // none, one above the list size keeps all.
    for (size_t c = Components->size(); c-- > 0 && kept < NrOfComponentsToKeep; ++kept) keep[c] = true;
    WriteKept(keep);
    return true;
}

// Sums x^p * y^q over each component, cutting the coordinates and the running sum to whole
// numbers. Positions (1,2) and (3,4) with p = q = 1 give 2 + 12 = 14; p = q = 0 gives the pixel
// count.
std::unique_ptr<double[]> IPG_CONNEXITY_PROCESSING::GeometricMoments(int p, int q) const {
    auto m = std::make_unique<double[]>(Components->size());
    for (size_t c = 0; c < Components->size(); ++c) {
        const IPG_CONNECTED_COMPONENT& record = (*Components)[c];
        const MTH_2D_DOUBLE* r = record.GetResidents();
        double sum = 0.0;
        for (int k = 0; r != nullptr && k < record.GetNbResidents(); ++k)
            sum = std::trunc(std::pow(std::trunc(r[k].x), p) * std::pow(std::trunc(r[k].y), q) + sum);
        m[c] = sum;
    }
    return m;
}

// Sums the powers P and Q of the offsets from each centroid. It also replaces MomentGeo by the
// zero-order moments, so geometric moments computed earlier must be read before this runs.
std::unique_ptr<double[]> IPG_CONNEXITY_PROCESSING::CentralMoments() {
    const auto m10 = GeometricMoments(1, 0);
    const auto m01 = GeometricMoments(0, 1);
    MomentGeo = GeometricMoments(0, 0);
    auto mu = std::make_unique<double[]>(Components->size());
    for (size_t c = 0; c < Components->size(); ++c) {
        const IPG_CONNECTED_COMPONENT& record = (*Components)[c];
        const MTH_2D_DOUBLE* r = record.GetResidents();
        const double m00 = MomentGeo[c];
        const double xbar = m00 != 0.0 ? m10[c] / m00 : 0.0;
        const double ybar = m00 != 0.0 ? m01[c] / m00 : 0.0;
        double sum = 0.0;
        for (int k = 0; r != nullptr && k < record.GetNbResidents(); ++k) {
            double dx = r[k].x - xbar;
            double dy = r[k].y - ybar;
            // An offset of exactly zero becomes 1e-9, which keeps pow finite for a negative order
            // and changes the sums of orders 1 and 2 only marginally.
            if (dx == 0.0) dx = 1e-9;
            if (dy == 0.0) dy = 1e-9;
            sum = sum + std::pow(dx, P) * std::pow(dy, Q);
        }
        mu[c] = sum;
    }
    return mu;
}

bool IPG_CONNEXITY_PROCESSING::ComputeGeometricMomentOfComponents() {
    if (ImaIn == nullptr || !Components) return false;
    MomentGeo = GeometricMoments(P, Q);
    return true;
}

bool IPG_CONNEXITY_PROCESSING::ComputeCentralMomentOfComponents() {
    if (ImaIn == nullptr || !Components) return false;
    MomentCent = CentralMoments();
    return true;
}

// CentralMoments reads the members P and Q, so they are set before each call. Both are left at 1
// and MomentCent is left holding the mixed moment, whatever was requested before.
bool IPG_CONNEXITY_PROCESSING::ShapesFeaturesOfComponents() {
    if (ImaIn == nullptr || !Components) return false;
    P = 2;
    Q = 0;
    const auto mu20 = CentralMoments();
    P = 0;
    Q = 2;
    const auto mu02 = CentralMoments();
    P = 1;
    Q = 1;
    MomentCent = CentralMoments();
    const double* mu11 = MomentCent.get();
    const size_t n = Components->size();
    auto features = std::make_unique<std::vector<std::vector<double>>>(2, std::vector<double>(n));
    for (size_t c = 0; c < n; ++c) {
        // Pixels (0,0), (1,1), (2,2) have second moments of about 2, 2 and 2: d is 0, the angle
        // pi/4 and the ratio 16 / 16 = 1. A 2 x 2 block has 1, 1 and 0, which gives 0 for both
        // features.
        const double d = mu20[c] - mu02[c];
        const double s = mu20[c] + mu02[c];
        (*features)[0][c] = 0.5 * std::atan2(2.0 * mu11[c], d);
        (*features)[1][c] = s != 0.0 ? (d * d + 4.0 * mu11[c] * mu11[c]) / (s * s) : 0.0;
    }
    ShapeFeat = std::move(features);
    return true;
}
