// Analyze 7.5 volumes: the pair of a 348-byte header file (".hdr") and a raw data file (".img").
// VOL_ANALYZE_STRUCT holds the header as read and the values as 32-bit floats; it rescales and
// normalises them, writes the pair back and converts it to a multi-frame DICOM file.
//
// Conventions:
// - The header record keeps the format's own name and field names (`dsr`, `dim`, `datatype`,
//   `bitpix`, `pixdim`, `vox_offset`...), at the format's offsets. A header whose dim[0] is outside
//   0 .. 15 was written in the other byte order: the header and the data are swapped on reading.
// - Data types read: 16 (32-bit float), 8 (signed 32-bit), 4 (signed 16-bit); bitpix must agree
//   (32, 32, 16). Values start at vox_offset bytes into the data file; only the first X Y Z values
//   are read (a fourth dimension is ignored).
// - A header that does not check out (extension other than ".hdr", short header, other data type,
//   contradicting bitpix, a size below 1, a vox_offset that is not a whole number of bytes >= 0,
//   a data file too short) leaves the object without data. No operation shows a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#pragma pack(push, 1)
struct header_key {
    int32_t sizeof_hdr;     // 0
    char data_type[10];     // 4
    char db_name[18];       // 14
    int32_t extents;        // 32
    int16_t session_error;  // 36
    char regular;           // 38
    char hkey_un0;          // 39
};
struct image_dimension {
    int16_t dim[8];     // 40
    char vox_units[4];  // 56
    char cal_units[8];  // 60
    int16_t unused1;    // 68
    int16_t datatype;   // 70
    int16_t bitpix;     // 72
    int16_t dim_un0;    // 74
    float pixdim[8];    // 76
    float vox_offset;   // 108
    float funused1;     // 112
    float funused2;     // 116
    float funused3;     // 120
    float cal_max;      // 124
    float cal_min;      // 128
    float compressed;   // 132
    float verified;     // 136
    int32_t glmax;      // 140
    int32_t glmin;      // 144
};
struct data_history {
    char descrip[80];     // 148
    char aux_file[24];    // 228
    char orient;          // 252
    char originator[10];  // 253
    char generated[10];   // 263
    char scannum[10];     // 273
    char patient_id[10];  // 283
    char exp_date[10];    // 293
    char exp_time[10];    // 303
    char hist_un0[3];     // 313
    int32_t views;        // 316
    int32_t vols_added;   // 320
    int32_t start_field;  // 324
    int32_t field_skip;   // 328
    int32_t omax;         // 332
    int32_t omin;         // 336
    int32_t smax;         // 340
    int32_t smin;         // 344
};
struct dsr {
    header_key hk;
    image_dimension dime;
    data_history hist;
};
#pragma pack(pop)
static_assert(sizeof(dsr) == 348, "the Analyze header is 348 bytes");

// Swaps in place the numeric fields of the header key and the image dimensions (funused3 and the
// history are left as they are).
void swap_hdr(dsr* header);
// Exchanges the two bytes of a 16-bit field / reverses the four bytes of a 32-bit field.
void swap_short(void* field);
void swap_long(void* field);

class VOL_ANALYZE_DATA {
  public:
    // Copies x y z values (all 0 for null values); sizes below 0 count as 0.
    VOL_ANALYZE_DATA(int x, int y, int z, const float* values);
    // Stores v at (x, y, z); nothing outside the grid.
    void SetValue(unsigned int x, unsigned int y, unsigned int z, float v);
    float* GetIDataAddress() const { return values.get(); }
    int32_t GetCount() const { return count; }
    int32_t GetXSize() const { return xSize; }
    int32_t GetYSize() const { return ySize; }
    int32_t GetZSize() const { return zSize; }

  private:
    std::unique_ptr<float[]> values;  // x fastest, then y, then z
    int32_t count = 0;
    int32_t xSize = 0, ySize = 0, zSize = 0;
};

class VOL_ANALYZE_STRUCT {
  public:
    // No data, an all-zero header.
    VOL_ANALYZE_STRUCT();
    // Reads the pair named by its header file (see the conventions). Values that are not numbers
    // become (the smallest of 0 and the values) - 1.
    explicit VOL_ANALYZE_STRUCT(const std::string& headerFile);

    dsr header{};
    std::unique_ptr<VOL_ANALYZE_DATA> data;

    // Every value v becomes (d - c) v / (b - a) + (c b - d a) / (b - a): a goes to c, b to d.
    // False without data or with a = b.
    [[nodiscard]] bool ToContrast(float a, float b, float c, float d);
    // Every value divided by the mean of the non-zero values (in double). False without data or
    // without any non-zero value.
    [[nodiscard]] bool NormalizeMoy();
    // Writes the pair: the header as held but datatype 16, bitpix 32, vox_offset 0 and at most
    // three dimensions, the data file as native 32-bit floats; each file written under a temporary
    // name and renamed when complete. False for an empty name, without data, or when a file cannot
    // be written.
    [[nodiscard]] bool Save(const std::string& headerFile) const;
    // The values, truncated and narrowed to voxels, as one multi-frame DICOM file of modality MR
    // (VOL_STRUCT::ExportMultiFrameFile with the two texts), placed as the pair's volume is (its
    // voxel sizes, identity orientation); the export's result, false without data.
    [[nodiscard]] bool ToDicom(const std::string& folder, const std::string& fileName) const;
};
