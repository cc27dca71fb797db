/*
 * Shared opaque colour constants, given as red, green, blue and alpha from 0 to 255.
 */
#include <Trivista/color.h>

const V3D_COLOR V3D_COLOR::White(255, 255, 255, 255);
const V3D_COLOR V3D_COLOR::Black(0, 0, 0, 255);
const V3D_COLOR V3D_COLOR::Red(255, 0, 0, 255);
const V3D_COLOR V3D_COLOR::Green(0, 255, 0, 255);
const V3D_COLOR V3D_COLOR::Blue(0, 0, 255, 255);
