// The ACR-NEMA file test shared by the dataset reader and the image loader.
#include "dcm_acrnema.h"

#include <cstdint>
#include <cstring>

namespace {

// Reads n bytes into a zeroed field; a short read at the end of the file is not an error (the field
// keeps what it got), a stream error is.
bool ReadField(FILE* f, void* field, size_t n) {
    std::memset(field, 0, n);
    const size_t got = fread(field, 1, n, f);
    (void)got;
    // The error flag decides, not the byte count, so a header cut off by the end of the file still
    // returns true and leaves zeros for the later checks to judge.
    return ferror(f) == 0;
}

// Moves relative to the current position. Callers pass lengths cast to signed, so 0xFFFFFFFF steps
// back one byte.
bool Skip(FILE* f, int32_t n) {
    return fseek(f, n, SEEK_CUR) == 0;
}

uint16_t Swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Builds the number from its bytes in file order, so the result is the same on any host; Swap16
// and Swap32 on top of it give the big-endian reading.
uint16_t FromLittle16(uint16_t raw) {
    unsigned char b[2];
    std::memcpy(b, &raw, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t FromLittle32(uint32_t raw) {
    unsigned char b[4];
    std::memcpy(b, &raw, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Three implicit-VR elements from byte 0: first with little-endian numbers; when that collects two
// doubts or more, again with big-endian numbers. Says which order passed.
}  // namespace

AcrNemaOrder Dcm_TestACRNema(FILE* f) {
    if (f == nullptr) return AcrNemaOrder::None;
    clearerr(f);
    uint16_t g1, e1, g2, e2, g3, e3;
    uint32_t l1, l2, l3;
    int penalty = 0;
    rewind(f);
    if (!ReadField(f, &g1, 2) || !ReadField(f, &e1, 2) || !ReadField(f, &l1, 4)) return AcrNemaOrder::None;
    g1 = FromLittle16(g1), e1 = FromLittle16(e1), l1 = FromLittle32(l1);
    // Lengths are compared as signed numbers, and 65536 itself raises no doubt.
    if (static_cast<int32_t>(l1) > 0x10000) ++penalty;
    if (!Skip(f, static_cast<int32_t>(l1))) ++penalty;
    clearerr(f);
    if (!ReadField(f, &g2, 2)) ++penalty;
    if (!ReadField(f, &e2, 2)) ++penalty;
    if (!ReadField(f, &l2, 4)) ++penalty;
    g2 = FromLittle16(g2), e2 = FromLittle16(e2), l2 = FromLittle32(l2);
    if (static_cast<int32_t>(l2) > 0x10000) ++penalty;
    if (!(g2 == g1 && static_cast<int16_t>(e2) > static_cast<int16_t>(e1))) ++penalty;
    if (!Skip(f, static_cast<int32_t>(l2))) ++penalty;
    clearerr(f);
    if (!ReadField(f, &g3, 2)) ++penalty;
    if (g3 = FromLittle16(g3); g3 != g2) ++penalty;
    if (!ReadField(f, &e3, 2)) ++penalty;
    if (!ReadField(f, &l3, 4)) ++penalty;
    e3 = FromLittle16(e3), l3 = FromLittle32(l3);
    if (static_cast<int32_t>(l3) > 0x10000) ++penalty;
    if (static_cast<int16_t>(e3) <= static_cast<int16_t>(e2)) ++penalty;

    AcrNemaOrder order = AcrNemaOrder::Little;
    // In a big-endian file a length of 4 was read as 0x04000000, far above 0x10000, so three such
    // lengths alone give three doubts and lead to this second pass.
    if (penalty >= 2) {
        order = AcrNemaOrder::Big;
        penalty = 0;
        clearerr(f);
        rewind(f);
        if (!ReadField(f, &g1, 2) || !ReadField(f, &e1, 2) || !ReadField(f, &l1, 4))
            return AcrNemaOrder::None;
        // The length must be decoded before the skip that uses it; the tags can stay raw until all
        // three headers are in.
        l1 = Swap32(FromLittle32(l1));
        if (static_cast<int32_t>(l1) > 0x10000) ++penalty;
        if (!Skip(f, static_cast<int32_t>(l1))) ++penalty;
        clearerr(f);
        if (!ReadField(f, &g2, 2)) ++penalty;
        if (!ReadField(f, &e2, 2)) ++penalty;
        if (!ReadField(f, &l2, 4)) ++penalty;
        l2 = Swap32(FromLittle32(l2));
        if (static_cast<int32_t>(l2) > 0x10000) ++penalty;
        if (!Skip(f, static_cast<int32_t>(l2))) ++penalty;
        clearerr(f);
        if (!ReadField(f, &g3, 2)) ++penalty;
        if (!ReadField(f, &e3, 2)) ++penalty;
        if (!ReadField(f, &l3, 4)) ++penalty;
        l3 = Swap32(FromLittle32(l3));
        if (static_cast<int32_t>(l3) > 0x10000) ++penalty;
        // This pass counts no doubts for tags, so their order is judged only by the final test,
        // which needs them decoded.
        g1 = Swap16(FromLittle16(g1)), e1 = Swap16(FromLittle16(e1));
        g2 = Swap16(FromLittle16(g2)), e2 = Swap16(FromLittle16(e2));
        g3 = Swap16(FromLittle16(g3)), e3 = Swap16(FromLittle16(e3));
    }
    clearerr(f);
    // Equal groups and rising element numbers are required here whatever the count; the single
    // doubt allowed covers things like one very long value.
    const bool passed = g1 == g2 && static_cast<int16_t>(e2) > static_cast<int16_t>(e1) && g2 == g3 &&
                        static_cast<int16_t>(e3) > static_cast<int16_t>(e2) && penalty < 2;
    if (!passed) return AcrNemaOrder::None;
    // Only success rewinds. After None the position is wherever the test stopped, so a caller that
    // goes on reading must seek first.
    rewind(f);
    return order;
}
