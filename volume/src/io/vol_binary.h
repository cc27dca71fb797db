// Little-endian binary streams of the volume library's files: a buffered writer that checks every
// write, and a reader that knows how many bytes the stream still holds, so that every count read
// from a file is checked against the bytes left before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

class VolOut {
  public:
    explicit VolOut(FILE* f) : file(f) { buffer.reserve(Chunk); }
    ~VolOut() { Flush(); }
    VolOut(const VolOut&) = delete;
    VolOut& operator=(const VolOut&) = delete;

    // Bytes are gathered into chunks of this size and written one chunk per call.
    static constexpr size_t Chunk = size_t{1} << 20;

    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        while (n > 0) {
            const size_t room = Chunk - buffer.size();
            const size_t take = n < room ? n : room;
            buffer.insert(buffer.end(), b, b + take);
            b += take;
            n -= take;
            if (buffer.size() == Chunk) Flush();
        }
    }
    void Zeros(size_t n) {
        static const uint8_t zeros[64] = {};
        while (n > 0) {
            const size_t take = n < sizeof(zeros) ? n : sizeof(zeros);
            Bytes(zeros, take);
            n -= take;
        }
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v) { Le(v); }
    void I16(int16_t v) { Le(static_cast<uint16_t>(v)); }
    void U32(uint32_t v) { Le(v); }
    void I32(int32_t v) { Le(static_cast<uint32_t>(v)); }
    void F32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        Le(u);
    }
    void F64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        Le(u);
    }
    // Writes what is gathered; false once any write has failed.
    bool Flush() {
        if (ok && !buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
            ok = false;
        buffer.clear();
        return ok;
    }
    bool Ok() const { return ok; }

  private:
    template <typename U>
    void Le(U v) {
        uint8_t b[sizeof(U)];
        for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        Bytes(b, sizeof(U));
    }

    FILE* file;
    std::vector<uint8_t> buffer;
    bool ok = true;
};

class VolIn {
  public:
    // The bytes left are those from the stream's position to its end.
    explicit VolIn(FILE* f);

    uint64_t Remaining() const { return remaining; }
    // False, nothing consumed, when fewer than n bytes are left or the read fails.
    bool Bytes(void* p, size_t n) {
        if (!ok || n > remaining) return ok = false;
        if (n > 0 && std::fread(p, 1, n, file) != n) return ok = false;
        remaining -= n;
        return true;
    }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool I16(int16_t& v) {
        uint16_t u;
        if (!Le(u)) return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool U32(uint32_t& v) { return Le(v); }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!Le(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool F32(float& v) {
        uint32_t u;
        if (!Le(u)) return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool F64(double& v) {
        uint64_t u;
        if (!Le(u)) return false;
        std::memcpy(&v, &u, 8);
        return true;
    }
    bool Ok() const { return ok; }

    // Little-endian value of n (1 to 4) bytes at p, unsigned.
    static uint32_t LeValue(const uint8_t* p, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
        return v;
    }

  private:
    template <typename U>
    bool Le(U& v) {
        uint8_t b[sizeof(U)];
        if (!Bytes(b, sizeof(U))) return false;
        v = 0;
        for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (static_cast<U>(b[i]) << (8 * i)));
        return true;
    }

    FILE* file;
    uint64_t remaining = 0;
    bool ok = true;
};
