// Volumes from a series of single-frame DICOM images, read from files or handed over loaded.
#include <Dicom/dcm_struct.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "vol_dicom_blocks.h"
#include "vol_image_values.h"

namespace {

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// Image k of the series: loaded into holder (files, header-only) or borrowed (loaded images); null
// when absent.
using Fetch = std::function<DCM_STRUCT*(size_t k, std::unique_ptr<DCM_STRUCT>& holder)>;
// Image k of the file form loaded whole, for the images whose pixels cannot be read into the slice.
using Reload = std::function<std::unique_ptr<DCM_STRUCT>(size_t k)>;
using Label = std::function<std::string(size_t k)>;

bool Usable(const DCM_STRUCT* image) {
    return image != nullptr && image->IsOk() && image->GetHeaderAddress() != nullptr && image->isData() &&
           image->Data && image->Data->GetIDataAddress() != nullptr;
}

// An image of the file form, loaded header-only: its pixels are read later, straight into the volume.
bool HeaderUsable(const DCM_STRUCT* image) {
    return image != nullptr && image->IsOk() && image->GetHeaderAddress() != nullptr && !image->Data;
}

// The series' position of an image as the table of the modality gives it (CR and XA: none, the
// fixed (0, 0, 300) stands for the last image).
MTH_3D_DOUBLE SeriesPosition(DCM_HEADER& h, int modality) {
    VolDicomBlock b;
    if (!Vol_DicomBlock(h, modality, b)) return MTH_3D_DOUBLE(0.0, 0.0, 300.0);
    return MTH_3D_DOUBLE(b.position[0], b.position[1], b.position[2]);
}

// Columns and rows of an image: its pixel matrix's, or for a header-only image those the file
// constructor would give the matrix.
unsigned int ColumnsOf(const DCM_STRUCT& image) {
    return image.Data ? image.Data->GetNbOfCols() : static_cast<uint16_t>(image.GetHeaderAddress()->nbOfCols);
}
unsigned int RowsOf(const DCM_STRUCT& image) {
    return image.Data ? image.Data->GetNbOfRows() : static_cast<uint16_t>(image.GetHeaderAddress()->nbOfRows);
}

// The voxels' range as VOL_DATA::SetMinMax finds it, gathered while the slices are stored.
struct SliceRange {
    int low = VOL_NO_VALUE;
    int high = -VOL_NO_VALUE;
    void Apply(VOL_DATA& data) const {
        data.SetMin(low == VOL_NO_VALUE ? 0 : low);
        data.SetMax(high == -VOL_NO_VALUE ? 1 : high);
    }
};

// One stored value (the sample as a signed 32-bit value) through the narrowing rule into the slice,
// the slice's range gathered. Every narrowed value is a value (at most VOL_MAX_VALUE): it counts
// for both bounds.
struct SliceStore {
    size_t narrowed = 0;
    int low, high;
    explicit SliceStore(const SliceRange& range) : low(range.low), high(range.high) {}
    int16_t operator()(int32_t v) {
        const int16_t s = Vol_ValueToVoxel(v);
        narrowed += s != v;
        low = std::min(low, static_cast<int>(s));
        high = std::max(high, static_cast<int>(s));
        return s;
    }
    void Done(VolNarrowing& narrow, SliceRange& range) const {
        narrow.narrowed += narrowed;
        range.low = low;
        range.high = high;
    }
};

template <typename T>
void NarrowSamples(const T* samples, int16_t* out, size_t count, VolNarrowing& narrow, SliceRange& range) {
    SliceStore store(range);
    for (size_t i = 0; i < count; ++i) out[i] = store(static_cast<int32_t>(samples[i]));
    store.Done(narrow, range);
}

// The same for 16-bit samples read into the slice itself, narrowed in place.
template <typename T>
void NarrowInPlace(int16_t* out, size_t count, VolNarrowing& narrow, SliceRange& range) {
    static_assert(sizeof(T) == sizeof(int16_t), "16-bit samples");
    SliceStore store(range);
    for (size_t i = 0; i < count; ++i) {
        T sample;
        std::memcpy(&sample, out + i, sizeof sample);
        out[i] = store(static_cast<int32_t>(sample));
    }
    store.Done(narrow, range);
}

// Reads the pixels of a header-only image into its slice. 16-bit samples land in the slice itself
// and are narrowed in place; others go through `scratch`, kept from file to file so that a series
// does not allocate (and fault in) a buffer per image. kNotThisKind leaves the image to the whole
// load.
DCM_STRUCT::SampleRead ReadSlice(DCM_STRUCT& image, int16_t* out, size_t count, std::vector<int32_t>& scratch,
                                 VolNarrowing& narrow, SliceRange& range) {
    short type = -1;
    size_t read = 0;
    // Only 16-bit samples are offered the slice: 8-bit ones would be overwritten as they widen.
    DCM_STRUCT::SampleRead result = image.ReadSamples(out, count * sizeof(int16_t), type, read);
    const bool inSlice = result == DCM_STRUCT::SampleRead::kRead && (type == 2 || type == 3);
    if (result == DCM_STRUCT::SampleRead::kRead && type >= 0 && !inSlice) {
        result = DCM_STRUCT::SampleRead::kNotThisKind;
    }
    if (result == DCM_STRUCT::SampleRead::kNotThisKind && type >= 0 && !inSlice) {
        if (scratch.size() < count) scratch.resize(count);
        result = image.ReadSamples(scratch.data(), count * sizeof(int32_t), type, read);
    }
    if (result != DCM_STRUCT::SampleRead::kRead) return result;
    if (type < 0) {  // no pixel data: the blank matrix of the whole load
        std::fill(out, out + count, int16_t{0});
        if (count > 0) {
            SliceStore store(range);
            store(0);
            store.Done(narrow, range);
        }
        return result;
    }
    if (read != count) return DCM_STRUCT::SampleRead::kNotThisKind;
    const void* from = scratch.data();
    switch (type) {
        case 0: NarrowSamples(static_cast<const uint8_t*>(from), out, count, narrow, range); break;
        case 1: NarrowSamples(static_cast<const int8_t*>(from), out, count, narrow, range); break;
        case 2: NarrowInPlace<uint16_t>(out, count, narrow, range); break;
        case 3: NarrowInPlace<int16_t>(out, count, narrow, range); break;
        case 4: NarrowSamples(static_cast<const uint32_t*>(from), out, count, narrow, range); break;
        default: NarrowSamples(static_cast<const int32_t*>(from), out, count, narrow, range); break;
    }
    return result;
}

}  // namespace

// The construction both forms share; listForm selects the differences of the loaded-image form.
// The file form (reload given) fetches header-only images and reads each one's pixels straight into
// its slice; images that path does not take are loaded whole.
static void BuildFromSeries(VOL_STRUCT& v, size_t n, const Fetch& fetch, const Label& label, int modality,
                            int factor, bool waitbar, bool listForm, const Reload& reload = nullptr) {
    if (factor <= 0) factor = 1;
    if (n < 1) return;
    std::unique_ptr<DCM_STRUCT> holder;
    DCM_STRUCT* first = fetch(0, holder);
    const auto usable = [&](const DCM_STRUCT* image) { return reload ? HeaderUsable(image) : Usable(image); };
    if (!usable(first)) return;
    DCM_HEADER h0 = *first->GetHeaderAddress();
    const unsigned int columns = ColumnsOf(*first);
    const unsigned int rows = RowsOf(*first);
    const unsigned int X = columns / static_cast<unsigned int>(factor);
    const unsigned int Y = rows / static_cast<unsigned int>(factor);
    const unsigned int Z = static_cast<unsigned int>(n);
    if (static_cast<size_t>(Z) != n) return;

    v.handle = ++VOL_STRUCT::globalhandle;
    v.header = std::make_unique<VOL_HEADER>();
    v.header->fuzzy = false;
    try {
        v.data = std::make_unique<VOL_DATA>(X, Y, Z);
    } catch (const std::bad_alloc&) {
        Inform(" Allocation mémoire impossible");
        v.header.reset();
        return;
    }
    v.surface = std::make_unique<VOL_DISP>();
    v.modality = modality;
    VOL_HEADER& vh = *v.header;

    // The samples lie `step` pixels apart: the voxel sizes follow them.
    double stepX = factor, stepY = factor;
    if (listForm && factor > 1 && X > 0 && Y > 0) {
        stepX = static_cast<double>(columns) / X;
        stepY = static_cast<double>(rows) / Y;
    }
    vh.voxelSize.Set3DCoord(first->GetColPixelSize() * stepX, first->GetRowPixelSize() * stepY, 0.0);
    vh.seriesNumber = h0.seriesNumber;

    double thickness = 0.0;
    if (modality == 0 || modality == 6) {
        vh.axes[0] = MTH_3D_VECT_DOUBLE(1.0, 0.0, 0.0);
        vh.axes[1] = MTH_3D_VECT_DOUBLE(0.0, 1.0, 0.0);
        vh.plan = 0;
        vh.upperLeft.Set3DCoord(0.0, 0.0, 0.0);
    } else {
        VolDicomBlock b;
        if (!Vol_DicomBlock(h0, modality, b)) {
            Inform("Modalité inexistante...");
            v.header.reset();
            v.data.reset();
            return;
        }
        vh.axes[0] = MTH_3D_VECT_DOUBLE(b.row[0], b.row[1], b.row[2]);
        vh.axes[1] = MTH_3D_VECT_DOUBLE(b.column[0], b.column[1], b.column[2]);
        vh.plan = b.plan != nullptr ? *b.plan : 0;
        vh.upperLeft.Set3DCoord(b.position[0], b.position[1], b.position[2]);
        if (std::isfinite(*b.thickness)) thickness = *b.thickness;
    }
    Vol_HeaderFromImage(vh, *first, modality, true);
    if (listForm) v.data->SetPrecision(first->Data->GetPrecision());

    // A series that cannot be read whole is no volume: what was built is dropped.
    auto fail = [&](size_t k, bool readable) {
        if (!readable)
            Inform("L'image " + label(k) + " ne peut pas être lue : le volume n'est pas construit");
        else
            Inform("L'image " + label(k) +
                   " n'a pas la taille de la première image : le volume n'est pas construit");
        v.header.reset();
        v.data.reset();
    };
    auto sameSize = [&](const DCM_STRUCT* image) {
        return usable(image) && ColumnsOf(*image) == columns && RowsOf(*image) == rows;
    };

    // Every image is read once, the first one kept from above, one image alive at a time; the last
    // one also gives the depth.
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (waitbar) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Loading volume ...");
        bar->SetProgressBarVisible(true);
        bar->SetNbOfSteps(static_cast<int>(n));
    }
    int16_t* out = v.data->GetIDataAddress();
    VolNarrowing narrow;
    SliceRange range;
    std::vector<int32_t> scratch;
    MTH_3D_DOUBLE lastPosition;
    for (size_t k = 0; k < n; ++k) {
        if (bar) bar->Step("  ");
        DCM_STRUCT* image = k == 0 ? first : fetch(k, holder);
        if (!sameSize(image)) {
            bar.reset();
            fail(k, usable(image));
            return;
        }
        if (k == n - 1) lastPosition = SeriesPosition(*image->GetHeaderAddress(), modality);
        std::unique_ptr<DCM_STRUCT> whole;
        if (reload) {
            const size_t count = static_cast<size_t>(X) * Y;
            DCM_STRUCT::SampleRead read = DCM_STRUCT::SampleRead::kNotThisKind;
            if (factor == 1) read = ReadSlice(*image, out, count, scratch, narrow, range);
            if (read == DCM_STRUCT::SampleRead::kRead) {
                out += count;
                holder.reset();
                continue;
            }
            if (read == DCM_STRUCT::SampleRead::kFailed) {
                bar.reset();
                fail(k, false);
                return;
            }
            holder.reset();
            whole = reload(k);
            image = whole.get();
            if (!Usable(image) || image->Data->GetNbOfCols() != columns ||
                image->Data->GetNbOfRows() != rows) {
                // The whole load refused the file, or read another size than its header gave.
                bar.reset();
                fail(k, Usable(image));
                return;
            }
        }
        const DCM_DATA& d = *image->Data;
        if (reload) {
            // The whole load's values, gathered like those read into the slice.
            const int32_t* in = d.GetIDataAddress();
            if (factor == 1) {
                NarrowSamples(in, out, static_cast<size_t>(X) * Y, narrow, range);
            } else {
                for (unsigned int j = 0; j < Y; ++j)
                    for (unsigned int i = 0; i < X; ++i) {
                        const int16_t s = narrow(d.GetInterpolatedPoint(static_cast<double>(factor) * i,
                                                                        static_cast<double>(factor) * j));
                        out[i + static_cast<size_t>(X) * j] = s;
                        range.low = std::min(range.low, static_cast<int>(s));
                        range.high = std::max(range.high, static_cast<int>(s));
                    }
            }
        } else if (factor == 1) {
            const int32_t* in = d.GetIDataAddress();
            const size_t count = static_cast<size_t>(X) * Y;
            for (size_t i = 0; i < count; ++i) out[i] = narrow(in[i]);
        } else {
            for (unsigned int j = 0; j < Y; ++j)
                for (unsigned int i = 0; i < X; ++i) {
                    const double cx =
                        listForm ? static_cast<double>(columns) * i / X : static_cast<double>(factor) * i;
                    const double cy =
                        listForm ? static_cast<double>(rows) * j / Y : static_cast<double>(factor) * j;
                    out[i + static_cast<size_t>(X) * j] = narrow(d.GetInterpolatedPoint(cx, cy));
                }
        }
        out += static_cast<size_t>(X) * Y;
        holder.reset();
    }
    bar.reset();

    vh.axes[2] = vh.axes[1] ^ vh.axes[0];
    MTH_3D_DOUBLE p;
    v.GetCoordinatesFromImageToVolume(lastPosition, &p);
    double z = p.z;
    const bool flat = std::fabs(z) <= 1e-5;
    if (flat) Inform("Cette série ne constitue pas un volume");
    if (z < 0) {
        vh.axes[2].x = -vh.axes[2].x;
        vh.axes[2].y = -vh.axes[2].y;
        vh.axes[2].z = -vh.axes[2].z;
        z = -z;
    }
    // One image, or all in one plane: the slice's own thickness, or 1 mm, so that the volume keeps
    // a depth.
    if (n > 1 && !flat)
        vh.voxelSize.z = std::fabs(z / static_cast<double>(n - 1));
    else
        vh.voxelSize.z = thickness > 0.0 ? thickness : 1.0;
    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(p.x + X * vh.voxelSize.x, p.y + Y * vh.voxelSize.y, z),
                                      &vh.lowerRight);
    if (reload) {
        range.Apply(*v.data);
    } else {
        v.data->SetMinMax();
    }
    Vol_ReportNarrowing("série " + label(0), narrow.narrowed);
}

VOL_STRUCT::VOL_STRUCT(const std::vector<std::string>& files, int modality, int factor, bool waitbar) {
    // Each file is parsed once: its header read, then its pixels into the slice from the same parse.
    const Fetch fetch = [&files](size_t k, std::unique_ptr<DCM_STRUCT>& holder) -> DCM_STRUCT* {
        holder.reset();  // one image at a time
        holder = std::make_unique<DCM_STRUCT>(files[k].c_str(), DCM_STRUCT::Load::kHeaderForSamples, true);
        return holder.get();
    };
    const Reload reload = [&files](size_t k) {
        return std::make_unique<DCM_STRUCT>(files[k].c_str(), false, true);
    };
    const Label label = [&files](size_t k) { return files[k]; };
    BuildFromSeries(*this, files.size(), fetch, label, modality, factor, waitbar, false, reload);
}

VOL_STRUCT::VOL_STRUCT(const std::vector<DCM_STRUCT*>* images, int modality, int factor, bool waitbar) {
    if (images == nullptr) return;
    const Fetch fetch = [images](size_t k, std::unique_ptr<DCM_STRUCT>&) { return (*images)[k]; };
    const Label label = [images](size_t k) {
        const DCM_STRUCT* image = (*images)[k];
        return image != nullptr && image->GetName()[0] != '\0'
                   ? std::string(image->GetName())
                   : "n° " + std::to_string(k + 1) + " de la liste";
    };
    BuildFromSeries(*this, images->size(), fetch, label, modality, factor, waitbar, true);
}
