#include <Matching/mtc_3d_3d.h>
bool MTC_3D_3D::ComputeByICPTPS() {
    return false;
}
