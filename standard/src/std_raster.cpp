#include <Standard/std_raster.h>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "std_internal.h"

namespace {

void PutLe(std::vector<uint8_t>& b, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetLe(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

// The whole pages of a block: [first, end), empty when it holds none.
std::pair<uintptr_t, uintptr_t> WholePages(void* start, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (at + page - 1) & ~(page - 1), end = (at + bytes) & ~(page - 1);
    return {first, std::max(first, end)};
}

// Asks that a fresh block's pages, taken as it is written, be huge ones.
void AdviseHugePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Huge pages where the system gives them on request: a gigabyte is then mapped (and later
    // unmapped) in 512 pieces rather than a quarter of a million, five times faster. Only for blocks
    // the allocator always takes from the system in a mapping of their own (glibc's largest mmap
    // threshold is 32 MiB), so that the advice goes with the block when it is freed and never
    // reaches heap memory that small blocks reuse.
    if (start == nullptr || bytes < (size_t{32} << 20)) return;
    const auto [first, end] = WholePages(start, bytes);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
#endif
}

// Maps a fresh block's pages in one call, rather than one page fault at a time.
void MapPages(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto [first, end] = WholePages(start, bytes);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
#endif
}

bool Matches(const Std_RasterImage& image) {
    return image.width > 0 && image.height > 0 && (image.channels == 1 || image.channels == 3) &&
           image.samples.size() == size_t{image.width} * image.height * static_cast<size_t>(image.channels);
}

// One colour channel of a bit-field pixel: its mask's bits scaled to 0-255.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t top = 0;  // largest value of the field
    explicit Field(uint32_t m) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1u) == 0) ++shift;
        top = m >> shift;
    }
    uint8_t Of(uint32_t pixel) const {
        if (top == 0) return 0;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>(v * 255 / top);
    }
};

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void JpegExit(j_common_ptr common) {
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    (*common->err->format_message)(common, errors->text);
    std::longjmp(errors->jump, 1);
}

// libjpeg reports corrupt or missing scan data as a warning and goes on with grey or zero blocks;
// such an image would be shown as if whole, so every warning but a newer JFIF revision ends the
// decoding. Trace messages (level 0 and above) are ignored.
void JpegWarning(j_common_ptr common, int level) {
    if (level >= 0 || common->err->msg_code == JWRN_JFIF_MAJOR) return;
    JpegExit(common);
}

// One scan of a JPEG file as its markers tell: the components it codes (their identifiers), its
// spectral selection and successive approximation, and where its entropy-coded data lies (up to
// the marker that ends it, or the end of the file).
struct JpegScan {
    int components[4] = {};
    int count = 0;
    int ss = 0, se = 63, al = 0;
    size_t start = 0, end = 0;
};

// The file's scans, from a walk over its markers after the start of image; false (with the reason)
// for a segment that runs past the end of the file or no scan at all.
bool JpegScans(const uint8_t* bytes, size_t size, std::vector<JpegScan>& scans, char* text, size_t textSize) {
    size_t at = 2;
    while (at < size) {
        if (bytes[at] != 0xFF) {
            ++at;  // stray bytes between segments (libjpeg warns and the decode is refused)
            continue;
        }
        while (at < size && bytes[at] == 0xFF) ++at;
        if (at >= size) break;
        const uint8_t marker = bytes[at++];
        if (marker == 0xD9) break;                                           // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (size - at < 2 || size - at < (size_t{bytes[at]} << 8 | bytes[at + 1])) {
            std::snprintf(text, textSize, "A JPEG segment runs past the end of the file");
            return false;
        }
        const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
        if (marker == 0xDA && length >= 3) {
            JpegScan scan;
            const size_t n = bytes[at + 2];
            if (n == 0 || n > 4 || length < 6 + 2 * n) {
                std::snprintf(text, textSize, "A JPEG scan header is damaged");
                return false;
            }
            scan.count = static_cast<int>(n);
            for (size_t i = 0; i < n; ++i) scan.components[i] = bytes[at + 3 + 2 * i];
            scan.ss = bytes[at + 3 + 2 * n];
            scan.se = bytes[at + 4 + 2 * n];
            scan.al = bytes[at + 5 + 2 * n] & 15;
            // The coded data runs to the first marker that is no restart (0xFF 0x00 is a coded 0xFF).
            size_t end = at + length;
            scan.start = end;
            while (end < size && !(bytes[end] == 0xFF && end + 1 < size && bytes[end + 1] != 0x00 &&
                                   !(bytes[end + 1] >= 0xD0 && bytes[end + 1] <= 0xD7)))
                ++end;
            scan.end = end;
            scans.push_back(scan);
            at = end;
            continue;
        }
        at += length;
    }
    if (scans.empty()) std::snprintf(text, textSize, "The JPEG file holds no scan");
    return !scans.empty();
}

// Whether the scans code every coefficient of every component of the frame in full: each component
// in a scan of a sequential file; in a progressive file each of its 64 coefficients down to the last
// bit (a scan whose successive approximation reaches 0). A file that ends after its first scans is
// refused here, before anything is decoded.
bool JpegScansComplete(const jpeg_decompress_struct& info, const std::vector<JpegScan>& scans) {
    for (int c = 0; c < info.num_components; ++c) {
        const int id = info.comp_info[c].component_id;
        bool coded[64] = {};
        for (const JpegScan& scan : scans) {
            if (std::find(scan.components, scan.components + scan.count, id) == scan.components + scan.count)
                continue;
            if (!info.progressive_mode) {
                std::fill(std::begin(coded), std::end(coded), true);
                break;
            }
            if (scan.al == 0)
                for (int k = scan.ss; k <= std::min(scan.se, 63); ++k) coded[k] = true;
        }
        if (std::find(std::begin(coded), std::end(coded), false) != std::end(coded)) return false;
    }
    return true;
}

// Whether each scan's data is long enough for the blocks it codes as Huffman codes would code them,
// so that a few bytes claiming a huge picture are refused before its buffer is made: each block of
// each of its components costs at least a DC code and an end-of-block code of one bit each in a
// sequential scan, one bit in a progressive DC scan (first or refinement); a progressive AC scan
// may code 32767 blocks in one run. Arithmetic-coded data cannot be weighed so: its coder may leave
// out a scan's last zero bytes, and a blank picture of any size takes a few bytes.
bool JpegScansLongEnough(const jpeg_decompress_struct& info, const std::vector<JpegScan>& scans) {
    for (const JpegScan& scan : scans) {
        uint64_t blocks = 0;
        for (int i = 0; i < scan.count; ++i)
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == scan.components[i])
                    blocks +=
                        uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
        const bool dc = !info.progressive_mode || scan.ss == 0;
        const uint64_t bits = info.progressive_mode ? (dc ? blocks : blocks / 32767) : 2 * blocks;
        if (bits > uint64_t{scan.end - scan.start} * 8) return false;
    }
    return true;
}

// A progressive file may code each coefficient in scans of its own, and each scan goes over every
// block of its components whatever it codes: hundreds of valid scans make the decoding of a large
// picture take minutes. The passes over the blocks are bounded by the picture: on average over its
// components' blocks, a file may go over each this many times (the usual progressive scripts take
// 5 or 6, a sequential file 1).
constexpr uint64_t kJpegPassesPerBlock = 32;

// Whether the scans' passes over the frame's blocks stay within the bound; passes receives their
// average over the blocks of all its components.
bool JpegPassesBounded(const jpeg_decompress_struct& info, const std::vector<JpegScan>& scans,
                       double& passes) {
    auto blocksOf = [&](int c) {
        return uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    };
    uint64_t blocks = 0, visits = 0;
    for (int c = 0; c < info.num_components; ++c) blocks += blocksOf(c);
    for (const JpegScan& scan : scans)
        for (int i = 0; i < scan.count; ++i)
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == scan.components[i]) visits += blocksOf(c);
    passes = static_cast<double>(visits) / static_cast<double>(std::max<uint64_t>(blocks, 1));
    return visits <= kJpegPassesPerBlock * blocks;
}

}  // namespace

std::vector<uint8_t> Std_EncodeBmp(const Std_RasterImage& f, int depth) {
    if (!Matches(f)) return {};
    if (depth != 8 && depth != 32) depth = 24;
    const uint64_t rowBytes64 = (uint64_t{f.width} * static_cast<uint64_t>(depth) / 8 + 3) & ~uint64_t{3};
    const uint32_t paletteBytes = depth == 8 ? 1024 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    const uint64_t imageBytes64 = rowBytes64 * f.height;
    if (offset + imageBytes64 > 0xFFFFFFFFull) return {};  // the header cannot state the size
    const uint32_t rowBytes = static_cast<uint32_t>(rowBytes64);
    const uint32_t imageBytes = static_cast<uint32_t>(imageBytes64);
    std::vector<uint8_t> b;
    b.reserve(offset + imageBytes);
    b.push_back('B');
    b.push_back('M');
    PutLe(b, offset + imageBytes, 4);
    PutLe(b, 0, 4);
    PutLe(b, offset, 4);
    PutLe(b, 40, 4);
    PutLe(b, f.width, 4);
    PutLe(b, f.height, 4);
    PutLe(b, 1, 2);
    PutLe(b, static_cast<uint32_t>(depth), 2);
    PutLe(b, 0, 4);
    PutLe(b, imageBytes, 4);
    PutLe(b, 2835, 4);  // 72 dpi
    PutLe(b, 2835, 4);
    PutLe(b, depth == 8 ? 256 : 0, 4);
    PutLe(b, 0, 4);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(i));
        b.push_back(0);
    }
    const size_t channels = static_cast<size_t>(f.channels);
    for (size_t row = f.height; row-- > 0;) {
        const size_t start = b.size();
        for (size_t x = 0; x < f.width; ++x) {
            const uint8_t* p = &f.samples[(row * f.width + x) * channels];
            const uint8_t r = p[0], g = channels == 3 ? p[1] : p[0], bl = channels == 3 ? p[2] : p[0];
            if (depth == 8) {
                b.push_back(channels == 3 ? static_cast<uint8_t>((r * 299 + g * 587 + bl * 114) / 1000) : r);
            } else {
                b.push_back(bl);
                b.push_back(g);
                b.push_back(r);
                if (depth == 32) b.push_back(255);
            }
        }
        b.resize(start + rowBytes, 0);
    }
    return b;
}

bool Std_DecodeBmp(const uint8_t* bytes, size_t size, Std_RasterImage& image, std::string& error) {
    if (!bytes || size < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = "Not a bitmap file (no BM header)";
        return false;
    }
    const uint64_t pixelOffset = GetLe(bytes + 10, 4);
    const uint32_t infoSize = GetLe(bytes + 14, 4);
    if (infoSize < 40 || 14 + uint64_t{infoSize} > size) {
        error = "Unsupported bitmap header of " + std::to_string(infoSize) + " bytes";
        return false;
    }
    const auto width = static_cast<int32_t>(GetLe(bytes + 18, 4));
    const auto rawHeight = static_cast<int32_t>(GetLe(bytes + 22, 4));
    const uint32_t bpp = GetLe(bytes + 28, 2);
    const uint32_t compression = GetLe(bytes + 30, 4);
    uint32_t colours = GetLe(bytes + 46, 4);
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) {
        error = "Bitmap of invalid size";
        return false;
    }
    const bool topDown = rawHeight < 0;
    const uint64_t height =
        topDown ? static_cast<uint64_t>(-static_cast<int64_t>(rawHeight)) : static_cast<uint64_t>(rawHeight);
    if (uint64_t(width) * height > kStdRasterMaxPixels) {
        error = "Bitmap too large";
        return false;
    }
    const bool bitfields = compression == 3 || compression == 6;
    if (!(compression == 0 || (bitfields && (bpp == 16 || bpp == 32)))) {
        error = "Unsupported bitmap compression " + std::to_string(compression) + " with " +
                std::to_string(bpp) + " bits";
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        error = "Unsupported bitmap depth " + std::to_string(bpp);
        return false;
    }
    // Masks: inside a larger header, or right after a 40-byte one.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    uint64_t tableStart = 14 + uint64_t{infoSize};
    if (bitfields) {
        const uint64_t at = 14 + 40;
        if (at + 12 > size) {
            error = "Bitmap colour masks missing";
            return false;
        }
        for (int i = 0; i < 3; ++i) masks[i] = GetLe(bytes + at + 4 * i, 4);
        if (infoSize == 40) tableStart += 12;
    }
    uint32_t palette[256] = {};
    if (bpp <= 8) {
        const uint32_t most = 1u << bpp;
        if (colours == 0 || colours > most) colours = most;
        if (tableStart + uint64_t{colours} * 4 > size) {
            error = "Bitmap palette truncated";
            return false;
        }
        for (uint32_t i = 0; i < colours; ++i) palette[i] = GetLe(bytes + tableStart + 4 * i, 4);
    }
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    if (pixelOffset > size || stride * height > size - pixelOffset) {
        error = "Bitmap pixel data truncated: the file holds " + std::to_string(size) + " bytes";
        return false;
    }
    const Field red(masks[0]), green(masks[1]), blue(masks[2]);
    const bool plainBgr =
        bpp == 24 || (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    image.width = static_cast<unsigned int>(width);
    image.height = static_cast<unsigned int>(height);
    image.channels = 3;
    image.samples.assign(size_t(width) * height * 3, 0);
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes + pixelOffset + stride * (topDown ? y : height - 1 - y);
        uint8_t* out = &image.samples[size_t(y) * width * 3];
        // Byte-aligned blue, green, red (24 bits, or 32 with the usual masks): a straight copy,
        // the common case of every bitmap a program writes.
        if (plainBgr) {
            const size_t step = bpp / 8;
            for (int32_t x = 0; x < width; ++x, out += 3, row += step) {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x, out += 3) {
            uint32_t bgr;
            switch (bpp) {
                case 1: bgr = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: bgr = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
                case 8: bgr = palette[row[x]]; break;
                case 24: bgr = GetLe(row + 3 * size_t(x), 3); break;
                default: {
                    const uint32_t pixel = GetLe(row + (bpp / 8) * size_t(x), static_cast<int>(bpp / 8));
                    out[0] = red.Of(pixel);
                    out[1] = green.Of(pixel);
                    out[2] = blue.Of(pixel);
                    continue;
                }
            }
            out[0] = static_cast<uint8_t>(bgr >> 16);
            out[1] = static_cast<uint8_t>(bgr >> 8);
            out[2] = static_cast<uint8_t>(bgr);
        }
    }
    return true;
}

// Everything between setjmp and a libjpeg error lives in libjpeg's C frames or is declared before
// setjmp, so the jump skips no destructor.
std::vector<uint8_t> Std_EncodeJpeg(const Std_RasterImage& f, int quality, std::string& error) {
    std::vector<uint8_t> result;
    if (!Matches(f) || f.width > JPEG_MAX_DIMENSION || f.height > JPEG_MAX_DIMENSION) {
        error = "No image to encode";
        return result;
    }
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegExit;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    const size_t stride = size_t{f.width} * static_cast<size_t>(f.channels);
    if (setjmp(errors.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &length);
        info.image_width = f.width;
        info.image_height = f.height;
        info.input_components = f.channels;
        info.in_color_space = f.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&f.samples[info.next_scanline * stride]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        result.assign(buffer, buffer + length);
    } else {
        error = errors.text;
    }
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

namespace {

// Whether a file of one arithmetic-coded scan decodes without a warning, told from a decoding at an
// eighth of its size into one row that is thrown away (every block is still decoded, the DC alone
// transformed): its decoder finds data missing or left over as it would at full size. False, with
// the decoder's reason, otherwise.
bool ArithmeticScanDecodesClean(const uint8_t* bytes, size_t size, std::string& error) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegExit;
    errors.manager.emit_message = JpegWarning;
    volatile bool clean = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = 8;
        info.out_color_space = JCS_GRAYSCALE;  // the other components' blocks are decoded, not shown
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        // The row lives in libjpeg's own pool, freed with it: nothing with a destructor is made here.
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   info.output_width * info.output_components, 1);
        while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
        jpeg_finish_decompress(&info);
        clean = true;
    }
    if (!clean) error = errors.text;
    jpeg_destroy_decompress(&info);
    return clean;
}

// Std_DecodeJpegRows, into blue, green, red, alpha samples when bgra is set. unweighed, when given,
// is told before rows.Begin whether the data is arithmetic-coded in one scan shorter than Huffman
// codes could be: no size weighs it, and only its decoding judges it.
bool DecodeJpeg(const uint8_t* bytes, size_t size, Std_RasterRows& rows, std::string& error,
                unsigned int width, unsigned int height, bool bgra, bool* unweighed = nullptr) {
    if (!bytes || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        error = "Not a JPEG file";
        return false;
    }
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegExit;
    errors.manager.emit_message = JpegWarning;
    // Made before setjmp: nothing with a destructor is made after it.
    std::vector<JpegScan> scans;
    std::string refusal;  // the rows' own
    const bool walked = JpegScans(bytes, size, scans, errors.text, sizeof errors.text);
    volatile bool ok = false;  // set only once nothing can jump any more; kept in memory across the jump
    volatile bool refused = false;
    if (!walked) {
        // the walk over the markers said why
    } else if (setjmp(errors.jump) == 0) {
        double passes = 0.0;
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
            std::strcpy(errors.text, "CMYK JPEG files are not supported");
        } else if (uint64_t{info.image_width} * info.image_height > kStdRasterMaxPixels) {
            std::snprintf(errors.text, sizeof errors.text,
                          "The JPEG image of %u x %u pixels is larger than the %llu pixels a picture holds",
                          info.image_width, info.image_height,
                          static_cast<unsigned long long>(kStdRasterMaxPixels));
        } else if (width != 0 && height != 0 && (info.image_width != width || info.image_height != height)) {
            std::snprintf(errors.text, sizeof errors.text,
                          "The JPEG image is %u x %u pixels instead of %u x %u", info.image_width,
                          info.image_height, width, height);
        } else if (!JpegScansComplete(info, scans)) {
            std::snprintf(errors.text, sizeof errors.text,
                          "The JPEG file ends before the scans of its %u x %u pixels", info.image_width,
                          info.image_height);
        } else if (!info.arith_code && !JpegScansLongEnough(info, scans)) {
            std::snprintf(errors.text, sizeof errors.text,
                          "The JPEG file of %zu bytes is too short for its %u x %u pixels", size,
                          info.image_width, info.image_height);
        } else if (!JpegPassesBounded(info, scans, passes)) {
            std::snprintf(errors.text, sizeof errors.text,
                          "The JPEG file's %zu scans go over the blocks of its %u x %u pixels %.1f times, "
                          "more than the %u times a picture is read",
                          scans.size(), info.image_width, info.image_height, passes,
                          static_cast<unsigned>(kJpegPassesPerBlock));
        } else if (rows.JudgedBeforeBegin() && info.arith_code && !jpeg_has_multiple_scans(&info) &&
                   !JpegScansLongEnough(info, scans) && !ArithmeticScanDecodesClean(bytes, size, refusal)) {
            refused = true;  // judged before the rows commit the picture's memory
        } else {
            info.out_color_space = bgra                       ? JCS_EXT_BGRA
                                   : info.num_components == 1 ? JCS_GRAYSCALE
                                   : rows.PaddedColour()      ? JCS_EXT_RGBX
                                                              : JCS_RGB;
            jpeg_start_decompress(&info);
            if (unweighed != nullptr)
                *unweighed =
                    info.arith_code && !jpeg_has_multiple_scans(&info) && !JpegScansLongEnough(info, scans);
            // The picture is made once, at its declared size, and each row decoded straight into
            // it; the decoder's warnings (above) refuse data it found damaged or missing. So is
            // arithmetic-coded data, which no size weighs, judged as it is decoded, once: a file that
            // ends inside its scan is refused at the row where its data runs out, one with data left
            // over after the last block once that is found, and the rows given so far are no picture
            // (its work and memory are those of any picture of its declared size), unless the rows
            // had it judged above.
            if (!rows.Begin(info.output_width, info.output_height, info.output_components, refusal)) {
                refused = true;
            } else {
                while (info.output_scanline < info.output_height) {
                    const JDIMENSION y = info.output_scanline;
                    JSAMPROW row = rows.Row(y);
                    jpeg_read_scanlines(&info, &row, 1);
                    rows.Decoded(y);
                }
                jpeg_finish_decompress(&info);
                ok = true;
            }
        }
    }
    if (!ok) error = refused ? refusal : std::string(errors.text);
    jpeg_destroy_decompress(&info);
    return ok;
}

// The rows of a whole picture in one block of samples, made at its size. The block is taken whole
// at once, but its samples are made a row at a time just before the decoder writes that row: the
// zeros a vector's samples start with are then written into a row in the cache, never over the
// whole picture in memory and again by the decoder.
class WholePicture final : public Std_RasterRows {
  public:
    explicit WholePicture(Std_RasterImage& image) : image_(image) {}
    // Set before Begin for data that no size weighs: the block's pages are then mapped a few
    // megabytes ahead of the rows decoded, so that a picture refused part way has taken memory for
    // the rows decoded alone; otherwise all at once.
    bool asDecoded = false;
    bool Begin(unsigned int width, unsigned int height, int channels, std::string& error) override {
        const size_t bytes = size_t{width} * height * static_cast<size_t>(channels);
        try {
            image_.samples.reserve(bytes);
            if (asDecoded) {
                AdviseHugePages(image_.samples.data(), bytes);
            } else {
                Std_PrefaultPages(image_.samples.data(), bytes);
                mapped_ = bytes;
            }
        } catch (const std::bad_alloc&) {
            error = "Not enough memory to decode the JPEG file";
            return false;
        }
        image_.width = width;
        image_.height = height;
        image_.channels = channels;
        stride_ = size_t{width} * static_cast<size_t>(channels);
        return true;
    }
    // Rows are asked for from the top, each once or again: the samples grow to the row's end within
    // the block, which never moves.
    uint8_t* Row(unsigned int y) override {
        const size_t end = (size_t{y} + 1) * stride_;
        if (end > mapped_) {
            const size_t next =
                std::min(image_.samples.capacity(), std::max(end, mapped_ + (size_t{8} << 20)));
            MapPages(image_.samples.data() + mapped_, next - mapped_);
            mapped_ = next;
        }
        if (image_.samples.size() < end) image_.samples.resize(end);
        return image_.samples.data() + size_t{y} * stride_;
    }

  private:
    Std_RasterImage& image_;
    size_t stride_ = 0;
    size_t mapped_ = 0;  // the bytes of the block whose pages have been mapped
};

// Std_DecodeJpeg, into blue, green, red, alpha samples when bgra is set.
bool DecodeWholeJpeg(const uint8_t* bytes, size_t size, Std_RasterImage& image, std::string& error,
                     unsigned int width, unsigned int height, bool bgra) {
    image = Std_RasterImage{};
    WholePicture picture(image);
    if (DecodeJpeg(bytes, size, picture, error, width, height, bgra, &picture.asDecoded)) return true;
    image = Std_RasterImage{};  // no half-decoded picture is left behind
    return false;
}

}  // namespace

bool Std_DecodeJpegRows(const uint8_t* bytes, size_t size, Std_RasterRows& rows, std::string& error) {
    return DecodeJpeg(bytes, size, rows, error, 0, 0, false);
}

bool Std_DecodeJpeg(const uint8_t* bytes, size_t size, Std_RasterImage& image, std::string& error,
                    unsigned int width, unsigned int height) {
    return DecodeWholeJpeg(bytes, size, image, error, width, height, false);
}

namespace {

uint32_t GetBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// What a PNG file's chunk list tells before libpng is given it.
struct PngLayout {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    bool interlaced = false;
    uint64_t compressed = 0;  // bytes of all IDAT chunks
    uint64_t filtered = 0;    // bytes the image data inflates to: rows of each pass, a filter byte each
};

// The bytes of the filtered rows of a picture: each row of each pass (one pass, or the seven of
// Adam7 interlacing) its pixels' bytes after a filter-type byte.
uint64_t PngFilteredBytes(const PngLayout& layout) {
    const int channels = layout.colourType == 2   ? 3
                         : layout.colourType == 4 ? 2
                         : layout.colourType == 6 ? 4
                                                  : 1;
    const uint64_t bits = static_cast<uint64_t>(channels) * static_cast<uint64_t>(layout.depth);
    struct Pass {
        uint32_t x, y, dx, dy;
    };
    static const Pass kWhole[] = {{0, 0, 1, 1}};
    static const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const Pass* passes = layout.interlaced ? kAdam7 : kWhole;
    uint64_t total = 0;
    for (int i = 0; i < (layout.interlaced ? 7 : 1); ++i) {
        const Pass& p = passes[i];
        const uint64_t columns = layout.width > p.x ? (uint64_t{layout.width} - p.x + p.dx - 1) / p.dx : 0;
        const uint64_t rows = layout.height > p.y ? (uint64_t{layout.height} - p.y + p.dy - 1) / p.dy : 0;
        if (columns > 0) total += rows * (1 + (columns * bits + 7) / 8);
    }
    return total;
}

// Whether the IDAT chunks' stream inflates to need bytes at least, inflated into a small scratch
// buffer and stopped there: a picture is made only for data that can fill it.
bool PngDataFills(const uint8_t* bytes, size_t size, uint64_t need, std::string& error) {
    std::vector<uint8_t> scratch(size_t{1}
                                 << 16);  // made first: nothing may throw while zlib holds its state
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "Not enough memory to decode the PNG file";
        return false;
    }
    uint64_t inflated = 0;
    int status = Z_OK;
    for (size_t at = 8; status == Z_OK && inflated < need && size - at >= 12;) {
        const uint32_t length = GetBe32(bytes + at);
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            z.next_in = const_cast<Bytef*>(bytes + at + 8);
            z.avail_in = length;
            while (status == Z_OK && inflated < need && (z.avail_in > 0 || z.avail_out == 0)) {
                z.next_out = scratch.data();
                z.avail_out = static_cast<uInt>(scratch.size());
                status = inflate(&z, Z_NO_FLUSH);
                if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible: wants the next chunk
                inflated += scratch.size() - z.avail_out;
                if (z.avail_out != 0 && z.avail_in == 0) break;
            }
        } else if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += size_t{length} + 12;  // every chunk was found whole before
    }
    inflateEnd(&z);
    if (inflated >= need) return true;
    error = status != Z_OK && status != Z_STREAM_END
                ? "PNG file refused: damaged image data"
                : "The PNG file's image data ends after " + std::to_string(inflated) + " of the " +
                      std::to_string(need) + " bytes of its picture";
    return false;
}

// Walks the chunks: each must lie whole within the bytes, IHDR first, IEND last. Deflate codes
// at most 258 bytes in two bits, so the compressed data bounds the pixels the file can hold.
bool ReadPngLayout(const uint8_t* bytes, size_t size, PngLayout& layout, std::string& error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes == nullptr || size < 8 || std::memcmp(bytes, kSignature, 8) != 0) {
        error = "Not a PNG file";
        return false;
    }
    size_t at = 8;
    bool header = false;
    for (;;) {
        if (size - at < 12) {
            error = "The PNG file is cut short: its last chunk or IEND is missing";
            return false;
        }
        const uint32_t length = GetBe32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            error = "A PNG chunk of " + std::to_string(length) + " bytes runs past the end of the file of " +
                    std::to_string(size) + " bytes";
            return false;
        }
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                error = "The PNG file does not start with its header";
                return false;
            }
            const uint8_t* h = bytes + at + 8;
            layout.width = GetBe32(h);
            layout.height = GetBe32(h + 4);
            layout.depth = h[8];
            layout.colourType = h[9];
            layout.interlaced = h[12] == 1;
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            layout.compressed += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += size_t{length} + 12;
    }
    const uint64_t pixels = uint64_t{layout.width} * layout.height;
    if (layout.width == 0 || layout.height == 0 || pixels > kStdRasterMaxPixels) {
        error = "PNG image of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                " pixels refused";
        return false;
    }
    layout.filtered = PngFilteredBytes(layout);
    if (layout.filtered > 1032 * (layout.compressed + 1)) {
        error = "The PNG file holds " + std::to_string(layout.compressed) +
                " bytes of image data, too few for its " + std::to_string(layout.width) + " x " +
                std::to_string(layout.height) + " pixels";
        return false;
    }
    return true;
}

struct PngSource {
    const uint8_t* bytes;
    size_t size;
    size_t at;
    char text[200];
};

void PngRead(png_structp png, png_bytep out, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "The PNG file is cut short");
    std::memcpy(out, source->bytes + source->at, length);
    source->at += length;
}

void PngError(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->text, sizeof source->text, "PNG file refused: %s", message);
    png_longjmp(png, 1);
}

// Warnings are about chunks the decoding does not use (a damaged ancillary chunk is dropped).
void PngWarning(png_structp, png_const_charp) {}

// The colours a picture's samples stand for, as libpng's header read found them: the palette and
// its alphas, or the one colour (grey or red, green, blue) that is transparent.
struct PngColours {
    png_color palette[256] = {};
    int paletteCount = 0;
    png_byte alphas[256] = {};
    int alphaCount = 0;
    png_color_16 keyColour = {};
    const png_color_16* key = nullptr;  // keyColour, when the picture has one
};

// The two steps that libpng may leave by a jump hold nothing with a destructor: everything they
// touch is made by the caller, who frees libpng's state whatever happens. The header step gives
// the number of passes over the rows (7 when interlaced), 0 when libpng refused the file.
int PngReadHeader(png_structp png, png_infop info, PngColours& colours) {
    if (setjmp(png_jmpbuf(png)) != 0) return 0;
    png_read_info(png, info);
    // The colours as the file gives them, before the expansion below takes them out of the header.
    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &colours.paletteCount) != 0 && palette != nullptr) {
        colours.paletteCount = std::min(colours.paletteCount, 256);
        std::copy(palette, palette + colours.paletteCount, colours.palette);
    } else {
        colours.paletteCount = 0;
    }
    png_bytep alphas = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alphas, &count, &key) != 0) {
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && alphas != nullptr) {
            colours.alphaCount = std::min(count, 256);
            std::copy(alphas, alphas + colours.alphaCount, colours.alphas);
        } else if (key != nullptr) {
            colours.keyColour = *key;
            colours.key = &colours.keyColour;
        }
    }
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, a transparent colour to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// Row after row, each pass over the same rows, without a table of row addresses.
bool PngReadRows(png_structp png, int passes, uint8_t* pixels, size_t height, size_t stride) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (size_t y = 0; y < height; ++y) png_read_row(png, pixels + y * stride, nullptr);
    png_read_end(png, nullptr);
    return true;
}

// One row of a picture stored at the layout's depth and colour type, unfiltered, as 8-bit red,
// green, blue, alpha: what libpng's expansion, 16-bit stripping (the high byte), grey to colour and
// added alpha give. Palette indices past the palette are black (libpng keeps 256 entries, zeroed).
void PngRowToRgba(const PngLayout& layout, const PngColours& colours, const uint8_t* row, uint8_t* out) {
    const int depth = layout.depth;
    const uint32_t mask = depth == 16 ? 0xFFFFu : (1u << depth) - 1u;
    const auto sample = [&](size_t i) -> uint32_t {
        if (depth == 16) return uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
        if (depth == 8) return row[i];
        const size_t bit = i * static_cast<size_t>(depth);
        return (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & mask;
    };
    const auto to8 = [depth](uint32_t v) -> uint8_t {
        switch (depth) {
            case 16: return static_cast<uint8_t>(v >> 8);
            case 4: return static_cast<uint8_t>(v * 17);
            case 2: return static_cast<uint8_t>(v * 85);
            case 1: return static_cast<uint8_t>(v * 255);
            default: return static_cast<uint8_t>(v);
        }
    };
    const png_color_16* key = colours.key;
    for (size_t x = 0; x < layout.width; ++x, out += 4) {
        switch (layout.colourType) {
            case PNG_COLOR_TYPE_GRAY: {
                const uint32_t g = sample(x);
                out[0] = out[1] = out[2] = to8(g);
                out[3] = key != nullptr && g == (key->gray & mask) ? 0 : 255;
                break;
            }
            case PNG_COLOR_TYPE_RGB: {
                const uint32_t r = sample(3 * x), g = sample(3 * x + 1), b = sample(3 * x + 2);
                out[0] = to8(r), out[1] = to8(g), out[2] = to8(b);
                out[3] = key != nullptr && r == (key->red & mask) && g == (key->green & mask) &&
                                 b == (key->blue & mask)
                             ? 0
                             : 255;
                break;
            }
            case PNG_COLOR_TYPE_PALETTE: {
                const uint32_t i = sample(x);
                const bool known = static_cast<int>(i) < colours.paletteCount;
                out[0] = known ? colours.palette[i].red : 0;
                out[1] = known ? colours.palette[i].green : 0;
                out[2] = known ? colours.palette[i].blue : 0;
                out[3] = static_cast<int>(i) < colours.alphaCount ? colours.alphas[i] : 255;
                break;
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                out[0] = out[1] = out[2] = to8(sample(2 * x));
                out[3] = to8(sample(2 * x + 1));
                break;
            default:  // red, green, blue, alpha
                for (int c = 0; c < 4; ++c) out[c] = to8(sample(4 * x + static_cast<size_t>(c)));
                break;
        }
    }
}

// Undoes a row's filter (its first byte) in place, given the previous row unfiltered (zeros for the
// first); bpp is the bytes of a pixel, at least 1. False for a filter type that does not exist.
bool PngUnfilter(uint8_t* row, const uint8_t* previous, size_t length, size_t bpp) {
    const uint8_t type = row[0];
    uint8_t* p = row + 1;
    switch (type) {
        case 0: return true;
        case 1:
            for (size_t i = bpp; i < length; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - bpp]);
            return true;
        case 2:
            for (size_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(p[i] + previous[i]);
            return true;
        case 3:
            for (size_t i = 0; i < length; ++i) {
                const unsigned left = i >= bpp ? p[i - bpp] : 0;
                p[i] = static_cast<uint8_t>(p[i] + ((left + previous[i]) >> 1));
            }
            return true;
        case 4:
            for (size_t i = 0; i < length; ++i) {
                const int a = i >= bpp ? p[i - bpp] : 0, b = previous[i],
                          c = i >= bpp ? previous[i - bpp] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                p[i] = static_cast<uint8_t>(p[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            return true;
        default: return false;
    }
}

// The rows of a picture that is not interlaced, its image data inflated a block of rows at a time
// (libpng inflates a row per call, which a tall narrow picture pays hundreds of millions of times),
// each chunk's check sum checked as libpng checks it. False, with the reason, for a damaged chunk or
// stream, a filter type that does not exist, or data that ends before the last row.
bool PngReadRowsInBlocks(const uint8_t* bytes, size_t size, const PngLayout& layout,
                         const PngColours& colours, uint8_t* out, char* text, size_t textSize) {
    const int channels = layout.colourType == 2   ? 3
                         : layout.colourType == 4 ? 2
                         : layout.colourType == 6 ? 4
                                                  : 1;
    const size_t bits = static_cast<size_t>(channels) * static_cast<size_t>(layout.depth);
    const size_t length = (size_t{layout.width} * bits + 7) / 8, stride = length + 1;
    const size_t bpp = std::max<size_t>(bits / 8, 1);
    const size_t blockRows = std::max<size_t>((size_t{1} << 20) / stride, 1);
    std::vector<uint8_t> block(blockRows * stride), previous(length, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        std::snprintf(text, textSize, "Not enough memory to decode the PNG file");
        return false;
    }
    size_t filled = 0, done = 0;
    int status = Z_OK;
    bool ok = true;
    // The whole rows of the block, in turn.
    const auto takeRows = [&]() {
        const size_t rows = std::min<size_t>(filled / stride, layout.height - done);
        for (size_t r = 0; r < rows && ok; ++r, ++done) {
            uint8_t* row = block.data() + r * stride;
            if (!PngUnfilter(row, previous.data(), length, bpp)) {
                std::snprintf(text, textSize, "PNG file refused: bad adaptive filter value");
                ok = false;
                break;
            }
            PngRowToRgba(layout, colours, row + 1, out + done * size_t{layout.width} * 4);
            std::memcpy(previous.data(), row + 1, length);
        }
        const size_t used = rows * stride;
        std::memmove(block.data(), block.data() + used, filled - used);
        filled -= used;
    };
    for (size_t at = 8; ok && status == Z_OK && done < layout.height && size - at >= 12;) {
        const uint32_t chunk = GetBe32(bytes + at);
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) break;
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            const uLong sum = crc32(crc32(0L, Z_NULL, 0), bytes + at + 4, chunk + 4);
            if (sum != GetBe32(bytes + at + 8 + chunk)) {
                std::snprintf(text, textSize, "PNG file refused: IDAT: CRC error");
                ok = false;
                break;
            }
            z.next_in = const_cast<Bytef*>(bytes + at + 8);
            z.avail_in = chunk;
            // A block filled whole may leave output in the stream: it is asked again, input or not.
            for (bool full = false;
                 ok && status == Z_OK && done < layout.height && (z.avail_in > 0 || full);) {
                z.next_out = block.data() + filled;
                z.avail_out = static_cast<uInt>(block.size() - filled);
                status = inflate(&z, Z_NO_FLUSH);
                if (status == Z_BUF_ERROR) status = Z_OK;  // wants the next chunk
                full = z.avail_out == 0;
                filled = block.size() - z.avail_out;
                takeRows();
            }
        }
        at += size_t{chunk} + 12;  // every chunk was found whole before
    }
    inflateEnd(&z);
    if (ok && status != Z_OK && status != Z_STREAM_END) {
        std::snprintf(text, textSize, "PNG file refused: damaged image data");
        ok = false;
    }
    if (ok && done < layout.height) {
        std::snprintf(text, textSize, "PNG file refused: the image data ends at row %zu of %u", done,
                      layout.height);
        ok = false;
    }
    return ok;
}

}  // namespace

bool Std_DecodePng(const uint8_t* bytes, size_t size, Std_RasterImage& image, std::string& error) {
    image = Std_RasterImage{};
    PngLayout layout;
    if (!ReadPngLayout(bytes, size, layout, error) || !PngDataFills(bytes, size, layout.filtered, error))
        return false;
    PngSource source{bytes, size, 0, "PNG file refused"};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "Not enough memory to decode the PNG file";
        return false;
    }
    png_set_read_fn(png, &source, PngRead);
    png_set_user_limits(png, 0x7FFFFFFFu, 0x7FFFFFFFu);  // the size was weighed above
    // Texts are no part of the picture: skipped unread, however many. Any other chunk libpng keeps
    // (a colour profile, palettes) is held to its own limits.
    static const png_byte kTexts[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTexts, 3);
    png_set_chunk_malloc_max(png, 8000000);
    png_set_chunk_cache_max(png, 1000);
    PngColours colours;
    const int passes = PngReadHeader(png, info, colours);
    bool ok = passes > 0;
    if (ok &&
        (png_get_image_width(png, info) != layout.width || png_get_image_height(png, info) != layout.height ||
         png_get_rowbytes(png, info) != size_t{layout.width} * 4)) {
        std::snprintf(source.text, sizeof source.text, "PNG file refused: unexpected row layout");
        ok = false;
    }
    if (ok) {
        try {
            image.samples.resize(size_t{layout.width} * layout.height * 4);
            if (layout.interlaced) {
                ok = PngReadRows(png, passes, image.samples.data(), layout.height, size_t{layout.width} * 4);
            } else {
                ok = PngReadRowsInBlocks(bytes, size, layout, colours, image.samples.data(), source.text,
                                         sizeof source.text);
            }
        } catch (const std::bad_alloc&) {
            std::snprintf(source.text, sizeof source.text, "Not enough memory to decode the PNG file");
            ok = false;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        error = source.text;
        image = Std_RasterImage{};  // no half-decoded picture is left behind
        return false;
    }
    image.width = layout.width;
    image.height = layout.height;
    image.channels = 4;
    return true;
}

namespace {

// The next number of a PNM header, after white space and comments; false, with the reason, for
// anything else or a number above largest (it is never cut to what fits).
bool PnmNumber(const uint8_t* bytes, size_t size, size_t& at, const char* what, uint64_t largest,
               uint64_t& value, std::string& error) {
    for (;;) {
        while (at < size && std::isspace(bytes[at])) ++at;
        if (at < size && bytes[at] == '#') {
            while (at < size && bytes[at] != '\n' && bytes[at] != '\r') ++at;
            continue;
        }
        break;
    }
    if (at == size || !std::isdigit(bytes[at])) {
        error = std::string("The PNM header has no ") + what;
        return false;
    }
    const size_t first = at;
    value = 0;
    for (; at < size && std::isdigit(bytes[at]); ++at) {
        value = value * 10 + static_cast<uint64_t>(bytes[at] - '0');
        if (value > largest) {
            while (at < size && std::isdigit(bytes[at])) ++at;
            error = std::string("The PNM header's ") + what + " " +
                    std::string(reinterpret_cast<const char*>(bytes + first), at - first) + " is beyond " +
                    std::to_string(largest);
            return false;
        }
    }
    if (value == 0) {
        error = std::string("The PNM header's ") + what + " is 0";
        return false;
    }
    return true;
}

}  // namespace

bool Std_DecodePnm(const uint8_t* bytes, size_t size, Std_RasterImage& image, std::string& error) {
    image = Std_RasterImage{};
    if (bytes == nullptr || size < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') {
        error = "Not a PNM file";
        return false;
    }
    const int kind = bytes[1] - '0';
    if (kind <= 3) {
        error = "PNM files of samples written as text are not read";
        return false;
    }
    size_t at = 2;
    uint64_t width = 0, height = 0, largest = 1;
    constexpr uint64_t kLargestSize = 0x7FFFFFFF;
    if (!PnmNumber(bytes, size, at, "width", kLargestSize, width, error) ||
        !PnmNumber(bytes, size, at, "height", kLargestSize, height, error) ||
        (kind != 4 && !PnmNumber(bytes, size, at, "largest value", 65535, largest, error)))
        return false;
    // One white space character ends the header.
    if (at == size || !std::isspace(bytes[at])) {
        error = "The PNM header does not end with white space";
        return false;
    }
    ++at;
    if (width * height > kStdRasterMaxPixels) {
        error = "PNM image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels refused";
        return false;
    }
    const int channels = kind == 6 ? 3 : 1;
    const uint64_t sampleBytes = largest > 255 ? 2 : 1;
    const uint64_t rowBytes = kind == 4 ? (width + 7) / 8 : width * channels * sampleBytes;
    if (rowBytes * height > size - at) {
        error = "The PNM file holds " + std::to_string(size - at) + " bytes of samples, too few for its " +
                std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    try {
        image.samples.resize(static_cast<size_t>(width * height) * static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the PNM file";
        return false;
    }
    const uint8_t* data = bytes + at;
    uint8_t* out = image.samples.data();
    if (kind == 4) {
        for (uint64_t y = 0; y < height; ++y, data += rowBytes)
            for (uint64_t x = 0; x < width; ++x) *out++ = (data[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
    } else {
        const size_t count = image.samples.size();
        for (size_t i = 0; i < count; ++i) {
            const uint64_t v = sampleBytes == 2 ? uint64_t{data[2 * i]} << 8 | data[2 * i + 1] : data[i];
            if (v > largest) {
                error = "A PNM sample of " + std::to_string(v) + " is above the file's largest value " +
                        std::to_string(largest);
                image = Std_RasterImage{};
                return false;
            }
            out[i] = static_cast<uint8_t>((v * 255 + largest / 2) / largest);
        }
    }
    image.width = static_cast<unsigned int>(width);
    image.height = static_cast<unsigned int>(height);
    image.channels = channels;
    return true;
}

bool Std_DecodeToBgra(Std_RasterFile type, const uint8_t* bytes, size_t size, Std_RasterImage& image,
                      std::string& error) {
    switch (type) {
        case Std_RasterFile::kJpeg: return DecodeWholeJpeg(bytes, size, image, error, 0, 0, true);
        case Std_RasterFile::kPng: {
            if (!Std_DecodePng(bytes, size, image, error)) return false;
            for (size_t i = 0; i < image.samples.size(); i += 4)
                std::swap(image.samples[i], image.samples[i + 2]);
            return true;
        }
        default: {
            if (!Std_DecodePnm(bytes, size, image, error)) return false;
            // Grey or red, green, blue samples spread to four a pixel in place, from the last pixel
            // back (each pixel's new place lies at or after its old one).
            const size_t pixels = size_t{image.width} * image.height;
            const size_t in = static_cast<size_t>(image.channels);
            try {
                image.samples.resize(pixels * 4);
            } catch (const std::bad_alloc&) {
                image = Std_RasterImage{};
                error = "Not enough memory to decode the PNM file";
                return false;
            }
            uint8_t* s = image.samples.data();
            for (size_t i = pixels; i-- > 0;) {
                const uint8_t red = s[i * in], green = s[i * in + (in == 3 ? 1 : 0)],
                              blue = s[i * in + (in == 3 ? 2 : 0)];
                s[4 * i] = blue, s[4 * i + 1] = green, s[4 * i + 2] = red, s[4 * i + 3] = 255;
            }
            image.channels = 4;
            return true;
        }
    }
}

void Std_PrefaultPages(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (start == nullptr || bytes < (size_t{256} << 10)) return;
    AdviseHugePages(start, bytes);
    MapPages(start, bytes);
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
#endif
}

namespace {

// The whole regular file into a container of bytes or characters.
template <class Container>
bool ReadWholeFile(const std::string& path, Container& bytes, std::string& error, size_t limit) {
    struct stat info {};
    bool opened = false;
    const int fd = stdinternal::OpenRegular(path, info, opened);
    if (fd < 0) {
        Container().swap(bytes);
        error = (opened ? "Cannot read file \"" : "Cannot open file \"") + path + "\"";
        return false;
    }
    bool ok = static_cast<uint64_t>(info.st_size) <= limit;
    bool room = true;
    if (ok) {
        try {
            bytes.resize(static_cast<size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            ok = room = false;
        }
    }
    size_t got = 0;
    while (ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        Container().swap(bytes);
        error = (room ? "Cannot read file \"" : "Not enough memory to read file \"") + path + "\"";
    }
    return ok;
}

}  // namespace

bool Std_ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                       size_t limit) {
    return ReadWholeFile(path, bytes, error, limit);
}

bool Std_ReadFileText(const std::string& path, std::string& text, std::string& error, size_t limit) {
    return ReadWholeFile(path, text, error, limit);
}
