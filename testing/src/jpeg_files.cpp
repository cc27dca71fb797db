// jpeg_files.h declares size_t and FILE, which jpeglib.h needs before it.
#include "jpeg_files.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <functional>

namespace kestrano::testing {

namespace {

// A JPEG file libjpeg writes of width x height pixels: setup sets what differs from its defaults
// (after jpeg_set_defaults), and the rows are all 128, or noisy values from the seed.
std::vector<uint8_t> Written(unsigned int width, unsigned int height, int components,
                             const std::function<void(jpeg_compress_struct&)>& setup, bool noisy,
                             uint32_t seed) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // With a null buffer and zero length, jpeg_mem_dest allocates the output itself and enlarges
    // it as needed. The final pointer and size are stored here by jpeg_finish_compress, and the
    // memory is the caller's to free.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // Must run between these two calls: jpeg_set_defaults would overwrite its settings, and
    // jpeg_start_compress acts on them.
    setup(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t{width} * static_cast<size_t>(components), 128);
    uint32_t state = seed;
    while (info.next_scanline < info.image_height) {
        for (size_t i = 0; noisy && i < row.size(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32. The state carries on from row to row, so a
            // seed gives the same pixels each time, and the top byte is used because the low bits
            // of such a generator repeat quickly.
            state = state * 1103515245u + 12345u;
            row[i] = static_cast<JSAMPLE>(state >> 24);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> file(buffer, buffer + length);
    std::free(buffer);
    return file;
}

}  // namespace

// Builds a progressive greyscale file with one DC scan, then bits + 1 scans for each of the 63 AC
// coefficients: bits = 2 gives 1 + 63 * 3 = 190 scans.
std::vector<uint8_t> ManyScanJpeg(unsigned int width, unsigned int height, int bits) {
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 1;
    scans.push_back(dc);
    for (int k = 1; k < 64; ++k) {
        for (int al = bits; al >= 0; --al) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.Ss = ac.Se = k;
            // The first pass over a coefficient has Ah 0; each later one refines a single bit, so
            // Ah must be the previous Al. For bits = 2 the (Ah, Al) pairs are (0, 2), (2, 1), (1,
            // 0).
            ac.Ah = al == bits ? 0 : al + 1;
            ac.Al = al;
            scans.push_back(ac);
        }
    }
    const auto setup = [&scans](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 95, TRUE);
        // libjpeg keeps this pointer, not a copy, so scans has to outlive the call to Written.
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    };
    return Written(width, height, 1, setup, true, 2024);
}

std::vector<uint8_t> CodedJpeg(unsigned int width, unsigned int height, int components, JpegCoding coding,
                               bool noisy, bool full) {
    const auto setup = [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 90, TRUE);
        info.arith_code =
            coding == JpegCoding::kArithmetic || coding == JpegCoding::kArithmeticProgressive ? TRUE : FALSE;
        info.optimize_coding = coding == JpegCoding::kOptimized ? TRUE : FALSE;
        // The defaults for colour halve the chroma resolution both ways; factors of 1 throughout
        // keep it whole.
        if (full && components == 3)
            for (int c = 0; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        if (coding == JpegCoding::kProgressive || coding == JpegCoding::kArithmeticProgressive)
            jpeg_simple_progression(&info);
    };
    return Written(width, height, components, setup, noisy, 1789);
}

namespace {

struct DecodeErrors {
    // Must stay the first member: DecodeExit casts libjpeg's pointer to it back to the whole
    // DecodeErrors.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns. The jump lands at the setjmp in LibjpegDecode,
// which then cleans up and returns false.
void DecodeExit(j_common_ptr common) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(common->err)->jump, 1);
}

}  // namespace

bool LibjpegDecode(const std::vector<uint8_t>& file, int channels, uint8_t* picture) {
    jpeg_decompress_struct info{};
    DecodeErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = DecodeExit;
    std::vector<JSAMPLE> row;  // made before setjmp: nothing with a destructor is made after it
    // Volatile because a plain local changed after setjmp has an indeterminate value once longjmp
    // returns there.
    volatile bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        const size_t stride = size_t{info.output_width} * static_cast<size_t>(info.output_components);
        // Without a picture, every row is decoded into this one buffer and overwritten by the
        // next.
        if (picture == nullptr) row.resize(stride);
        while (info.output_scanline < info.output_height) {
            JSAMPROW at = picture != nullptr ? picture + info.output_scanline * stride : row.data();
            jpeg_read_scanlines(&info, &at, 1);
        }
        jpeg_finish_decompress(&info);
        ok = true;
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

void FirstScanData(const std::vector<uint8_t>& file, size_t& start, size_t& end) {
    start = end = file.size();
    for (size_t i = 2; i + 3 < file.size(); ++i) {
        if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
        // The big-endian segment length counts its own two bytes: a marker at 20 with length 8
        // puts start at 30.
        start = i + 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
        end = start;
        // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so both stay inside
        // the range; FF D9 masks to D8 and ends it.
        while (end + 1 < file.size() &&
               !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
            ++end;
        return;
    }
}

}  // namespace kestrano::testing
