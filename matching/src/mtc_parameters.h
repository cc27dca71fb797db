// The registration's parameter vector onto a transformation, shared by the cost function and the
// exported apply so that a registered result and its application cannot drift apart.
#pragma once

#include <Voxelmill/vpg_transformation.h>

// Layout: tx, ty, rz, rx, ry, tz, scales x y z, shears 1 2 3; a count of 3 holds the shears alone.
// Sets the values for 3, 6, 9 or 12 parameters and answers the transformation tool that applies
// them (27, 25, 20, 26); any other count sets nothing and answers 0.
inline int Mtc_SetTransformationParameters(VPG_TRANSFORMATION& t, const double* p, int count) {
    switch (count) {
        case 3:
            t.SetSkew1(p[0]);
            t.SetSkew2(p[1]);
            t.SetSkew3(p[2]);
            return 27;
        case 6:
        case 9:
            t.SetenX(p[0]);
            t.SetenY(p[1]);
            t.SetenZ(p[5]);
            t.SetAngleX(p[3]);
            t.SetAngleY(p[4]);
            t.SetAngleZ(p[2]);
            if (count == 6) return 25;
            t.SetScalX(p[6]);
            t.SetScalY(p[7]);
            t.SetScalZ(p[8]);
            return 20;
        case 12: t.SetAffineExParameters(p); return 26;
        default: return 0;
    }
}
