// A volume's voxels as an ITK image, for the Volume and Voxelmill benchmarks that set our code
// beside ITK. Include it only where ITK is found (KESTRANO_HAVE_ITK).
#pragma once

#include <Volume/vol_data.h>

#include "bench_peer_headers.h"
KESTRANO_PEER_HEADERS_BEGIN
#include <itkImage.h>
KESTRANO_PEER_HEADERS_END

#include <cstdint>
#include <cstring>

namespace kestrano::bench {

using ItkVolume = itk::Image<int16_t, 3>;

// A copy of the voxels in an image of the same sizes (spacing 1, origin 0: the caller sets others).
inline ItkVolume::Pointer ToItk(const VOL_DATA& d) {
    auto image = ItkVolume::New();
    ItkVolume::RegionType region;
    region.SetSize({{d.GetXSize(), d.GetYSize(), d.GetZSize()}});
    image->SetRegions(region);
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), d.GetIDataAddress(), d.GetNbOfVoxels() * sizeof(int16_t));
    return image;
}

}  // namespace kestrano::bench
