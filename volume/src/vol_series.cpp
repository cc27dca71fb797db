// Volumes from a series of single-frame DICOM images, read from files or handed over loaded.
#include <Volume/vol_struct.h>

#include <Dicom/dcm_struct.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include "vol_dicom_blocks.h"
#include "vol_image_values.h"

#include <cmath>
#include <functional>
#include <new>

namespace {

// Stacks a series of equally sized images into one 16-bit volume, slice after slice in the order
// given. Both constructors end in the same builder and differ in how an image is fetched, how it
// is named in messages, and how a reduced grid is spaced. The first image fixes the size,
// orientation and patient data; the last one's position gives the depth, which is why the voxel
// depth and the far corner are set after the loop. A refused series leaves the object without
// header and data, and that is what callers have to test.
void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// Image k of the series: loaded into holder (files) or borrowed (loaded images); null when absent.
using Fetch = std::function<DCM_STRUCT*(size_t k, std::unique_ptr<DCM_STRUCT>& holder)>;
using Label = std::function<std::string(size_t k)>;

// The order matters: each test protects the calls after it. BuildFromSeries reads header and
// pixels without further checks once this has passed.
bool Usable(const DCM_STRUCT* image) {
    return image != nullptr && image->IsOk() && image->GetHeaderAddress() != nullptr && image->isData() &&
           image->Data && image->Data->GetIDataAddress() != nullptr;
}

template <size_t N, size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
    // strnlen stops at M, so a field that fills its array without a terminating zero is not read
    // past its end.
    Vol_SetHeaderText(to, std::string(from, ::strnlen(from, M)));
}

// The series' position of an image as the table of the modality gives it (CR and XA: none, the
// fixed (0, 0, 300) stands for the last image).
MTH_3D_DOUBLE SeriesPosition(DCM_HEADER& h, int modality) {
    VolDicomBlock b;
    if (!Vol_DicomBlock(h, modality, b)) return MTH_3D_DOUBLE(0.0, 0.0, 300.0);
    return MTH_3D_DOUBLE(b.position[0], b.position[1], b.position[2]);
}

}  // namespace

// The construction both forms share; listForm selects the differences of the loaded-image form.
static void BuildFromSeries(VOL_STRUCT& v, size_t n, const Fetch& fetch, const Label& label, int modality, int factor,
                            bool waitbar, bool listForm) {
    // Zero or a negative factor means full resolution; the divisions below rely on a factor of at
    // least 1.
    if (factor <= 0) factor = 1;
    if (n < 1) return;
    std::unique_ptr<DCM_STRUCT> holder;
    // In the file form holder owns this image, so it must stay in place until the loop has copied
    // slice 0.
    DCM_STRUCT* first = fetch(0, holder);
    if (!Usable(first)) return;
    DCM_HEADER h0 = *first->GetHeaderAddress();
    const unsigned int columns = first->Data->GetNbOfCols();
    const unsigned int rows = first->Data->GetNbOfRows();
    // The remainder is dropped: 10 columns with factor 4 give X = 2.
    const unsigned int X = columns / static_cast<unsigned int>(factor);
    const unsigned int Y = rows / static_cast<unsigned int>(factor);
    const unsigned int Z = static_cast<unsigned int>(n);
    // A count that does not fit an unsigned int would be cut by the cast; the comparison catches
    // it.
    if (static_cast<size_t>(Z) != n) return;

    // Taken once the first image proves usable, so a build that fails later still uses up a
    // number.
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
    // With 10 columns and factor 4, X is 2. The file form samples columns 0 and 4 and makes voxels
    // 4 pixels wide; the list form samples 0 and 5 with voxels 5 pixels wide, so the grid spans
    // the full image.
    if (listForm && factor > 1 && X > 0 && Y > 0) {
        stepX = static_cast<double>(columns) / X;
        stepY = static_cast<double>(rows) / Y;
    }
    // The depth stays 0 until the last image's position is known.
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
        // An unknown modality is refused before the wait bar is made, so the message is all the
        // user sees.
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
        // A thickness that is not finite stays 0 here and ends up as the 1 mm fallback below.
        if (std::isfinite(*b.thickness)) thickness = *b.thickness;
    }
    CopyText(vh.acquisitionDate, h0.acquisitionDate);
    CopyText(vh.acquisitionTime, h0.acquisitionTime);
    CopyText(vh.modalityText, h0.modality);
    CopyText(vh.manufacturer, h0.manufacturer);
    CopyText(vh.institution, h0.institution);
    CopyText(vh.patientName, h0.patientName);
    CopyText(vh.patientId, h0.patientId);
    CopyText(vh.patientBirthDate, h0.patientBirthDate);
    CopyText(vh.patientSex, h0.patientSex);
    vh.dicom = Vol_DicomSourceOf(*first, modality);
    // The file form keeps the precision that VOL_DATA starts with.
    if (listForm) v.data->SetPrecision(first->Data->GetPrecision());

    // A series that cannot be read whole is no volume: what was built is dropped.
    auto fail = [&](size_t k, const DCM_STRUCT* image) {
        // Asked again to choose the message: either the image cannot be read, or its size differs
        // from the first.
        if (!Usable(image))
            Inform("L'image " + label(k) + " ne peut pas être lue : le volume n'est pas construit");
        else
            Inform("L'image " + label(k) + " n'a pas la taille de la première image : le volume n'est pas construit");
        // Surface, modality and handle keep their values; header and data are what mark the failed
        // build.
        v.header.reset();
        v.data.reset();
    };
    auto sameSize = [&](const DCM_STRUCT* image) {
        return Usable(image) && image->Data->GetNbOfCols() == columns && image->Data->GetNbOfRows() == rows;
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
    // One object for the whole series, so its count covers all slices when it is reported at the
    // end.
    VolNarrowing narrow;
    MTH_3D_DOUBLE lastPosition;
    for (size_t k = 0; k < n; ++k) {
        if (bar) bar->Step("  ");
        DCM_STRUCT* image = k == 0 ? first : fetch(k, holder);
        if (!sameSize(image)) {
            // The bar is closed before the message dialog opens.
            bar.reset();
            fail(k, image);
            return;
        }
        // Must be read before holder is reset below, which destroys a loaded image. With one image
        // this is the first image's own position.
        if (k == n - 1) lastPosition = SeriesPosition(*image->GetHeaderAddress(), modality);
        const DCM_DATA& d = *image->Data;
        if (factor == 1) {
            const int32_t* in = d.GetIDataAddress();
            // At factor 1, X and Y equal the image's columns and rows, so source and slice share
            // the same index.
            const size_t count = static_cast<size_t>(X) * Y;
            for (size_t i = 0; i < count; ++i) out[i] = narrow(in[i]);
        } else {
            for (unsigned int j = 0; j < Y; ++j)
                for (unsigned int i = 0; i < X; ++i) {
                    // Computed in double, so the product cannot overflow and fractions survive. In
                    // both forms the largest i gives a position no further than the last column.
                    const double cx = listForm ? static_cast<double>(columns) * i / X : static_cast<double>(factor) * i;
                    const double cy = listForm ? static_cast<double>(rows) * j / Y : static_cast<double>(factor) * j;
                    out[i + static_cast<size_t>(X) * j] = narrow(d.GetInterpolatedPoint(cx, cy));
                }
        }
        out += static_cast<size_t>(X) * Y;
        // Frees an image loaded from file. In the list form holder is empty and the caller's image
        // is untouched.
        holder.reset();
    }
    bar.reset();

    vh.axes[2] = vh.axes[1] ^ vh.axes[0];
    MTH_3D_DOUBLE p;
    // The third axis has to be set first, since p.z is the last slice's distance along it. The
    // sign depends on the order of the series and is settled below.
    v.GetCoordinatesFromImageToVolume(lastPosition, &p);
    double z = p.z;
    const bool flat = std::fabs(z) <= 1e-5;
    if (flat) Inform("Cette série ne constitue pas un volume");
    // The axis is turned to point from the first slice to the last. With z = -12 over 5 images, z
    // becomes 12 and the voxel depth 12 / 4 = 3.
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
    // Needs the final axis direction and the in-plane voxel sizes. The corner is the last slice's
    // origin moved by X and Y whole voxels.
    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(p.x + X * vh.voxelSize.x, p.y + Y * vh.voxelSize.y, z),
                                      &vh.lowerRight);
    v.data->SetMinMax();
    Vol_ReportNarrowing("série " + label(0), narrow.narrowed);
}

VOL_STRUCT::VOL_STRUCT(const std::vector<std::string>& files, int modality, int factor, bool waitbar) {
    const Fetch fetch = [&files](size_t k, std::unique_ptr<DCM_STRUCT>& holder) -> DCM_STRUCT* {
        holder.reset();  // one image at a time
        // The old image is released beforehand because make_unique builds the new one before the
        // assignment would drop the old, leaving two in memory.
        holder = std::make_unique<DCM_STRUCT>(files[k].c_str(), false, true);
        return holder.get();
    };
    const Label label = [&files](size_t k) { return files[k]; };
    BuildFromSeries(*this, files.size(), fetch, label, modality, factor, waitbar, false);
}

// Borrows the images: they must outlive this call and are not deleted here. A null list leaves the
// volume unbuilt.
VOL_STRUCT::VOL_STRUCT(const std::vector<DCM_STRUCT*>* images, int modality, int factor, bool waitbar) {
    if (images == nullptr) return;
    const Fetch fetch = [images](size_t k, std::unique_ptr<DCM_STRUCT>&) { return (*images)[k]; };
    const Label label = [images](size_t k) {
        const DCM_STRUCT* image = (*images)[k];
        // An unnamed or null entry is named by its place counted from 1, so k = 0 reads "n° 1 de
        // la liste".
        return image != nullptr && image->GetName()[0] != '\0' ? std::string(image->GetName())
                                                                : "n° " + std::to_string(k + 1) + " de la liste";
    };
    BuildFromSeries(*this, images->size(), fetch, label, modality, factor, waitbar, true);
}
