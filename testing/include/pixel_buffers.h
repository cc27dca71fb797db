// One buffer of 32-bit cells offered to the wrapper's pixel reads as the buffer of every sample type:
// a read fills the one of the file's type. For the programs that link the toolkit wrapper.
#pragma once

#include <QuorDcmtk/quordcmtk.h>

#include <cstdint>

namespace kestrano::testing {

inline quordcmtk::PixelBuffers EveryTypeIn(uint32_t* values) {
    quordcmtk::PixelBuffers any;
    any.u8 = reinterpret_cast<uint8_t*>(values);
    any.s8 = reinterpret_cast<int8_t*>(values);
    any.u16 = reinterpret_cast<uint16_t*>(values);
    any.s16 = reinterpret_cast<int16_t*>(values);
    any.u32 = values;
    any.s32 = reinterpret_cast<int32_t*>(values);
    return any;
}

}  // namespace kestrano::testing
