// The frames of a multi-frame image: one block of signed 32-bit values (frame after frame, each
// row-major), a minimum and a maximum per frame and over all frames. Every pixel matrix owns one,
// empty for a single-frame image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class DCM_FRAME {
  public:
    // An empty block: no frames, no arrays.
    DCM_FRAME();
    // frames x rows x columns values, set to 0, with per-frame minima and maxima at 0. A block
    // whose size does not fit in memory addresses, or cannot be allocated, holds no frame.
    DCM_FRAME(unsigned int frames, unsigned int columns, unsigned int rows);
    // Copies the values and the per-frame minima and maxima of a block that holds frames (an empty
    // block otherwise); the overall minimum and maximum start again as in a new block.
    DCM_FRAME(const DCM_FRAME& source);
    DCM_FRAME& operator=(const DCM_FRAME&) = delete;
    ~DCM_FRAME();

    // 0: the block holds no frame any more, its arrays stay until destruction or the next
    // non-zero call. n > 0: new zeroed arrays for n frames of the current size; the frame count
    // becomes 0 when they cannot be had.
    void SetNrOfFrames(unsigned int n);
    unsigned int GetNrOfFrames() const { return nbFrames; }
    unsigned int GetRows() const { return rows; }
    unsigned int GetCols() const { return columns; }
    // Values of one frame (rows x columns, row-major): the block's own storage.
    size_t GetFrameSize() const { return static_cast<size_t>(rows) * columns; }

    // Start of frame f inside the block; null when f >= the frame count or there are no values.
    int32_t* GetFrames(unsigned int f) const;
    // Copies rows x columns values into frame f; nothing when f is not a frame of the block.
    void SetFrames(const int32_t* values, unsigned int f);

    // Minimum / maximum of frame f; 0 when f is not a frame of the block.
    int32_t GetMin(unsigned int f) const;
    int32_t GetMax(unsigned int f) const;
    // Stores the minimum / maximum of frame f; nothing when f is not a frame of the block.
    void SetMin(int32_t value, unsigned int f);
    void SetMax(int32_t value, unsigned int f);
    // Recompute every frame's minimum / maximum; the overall minimum is only ever lowered and the
    // overall maximum only raised, so values removed since an earlier call still count. The binary
    // marker is not skipped.
    void SetMins();
    void SetMaxs();
    // Overall minimum (2147483647 until SetMins runs) and maximum (-2147483648 until SetMaxs runs).
    int32_t GetAbsoluteMin() const { return absoluteMin; }
    int32_t GetAbsoluteMax() const { return absoluteMax; }

    // The very same arrays and counts (identity, not contents).
    bool operator==(const DCM_FRAME& other) const;

  private:
    [[nodiscard]] bool Allocate(unsigned int n);
    bool HoldsFrame(unsigned int f) const { return f < nbFrames && values != nullptr; }

    // The values' block: from the C heap, or mapped on its own (bytes > 0) when large.
    struct FreeValues {
        size_t bytes;  // value-initialised (0) with the block's pointer
        void operator()(int32_t* block) const;
    };

    unsigned int nbFrames = 0;
    unsigned int rows = 0;
    unsigned int columns = 0;
    std::unique_ptr<int32_t[], FreeValues> values;
    std::unique_ptr<int32_t[]> minima;
    std::unique_ptr<int32_t[]> maxima;
    int32_t absoluteMin;
    int32_t absoluteMax;
};
