// Analyze 7.5 pairs: reading (both byte orders, three data types, vox_offset), the intensity
// operations, writing, conversion to DICOM and to a volume; nibabel as the reference.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_analyze.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "dicom_volume_util.h"
#include "validators.h"

using kestrano::testing::HavePython;
using kestrano::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Zeroed first, so a field not set here is 0; a vox_offset of 0 puts the voxels at the first byte
// of the .img file. Callers must pass a datatype and bitpix that agree (4 with 16, 16 with 32), as
// BadPairsGiveNoData expects a mismatch to be refused. The three voxel sizes differ so that
// mixed-up axes show in the results.
dsr Header(int x, int y, int z, int16_t datatype, int16_t bitpix) {
    dsr h{};
    h.hk.sizeof_hdr = 348;
    h.dime.dim[0] = 3;
    h.dime.dim[1] = static_cast<int16_t>(x);
    h.dime.dim[2] = static_cast<int16_t>(y);
    h.dime.dim[3] = static_cast<int16_t>(z);
    h.dime.datatype = datatype;
    h.dime.bitpix = bitpix;
    h.dime.pixdim[1] = 1.5f;
    h.dime.pixdim[2] = 2.0f;
    h.dime.pixdim[3] = 2.5f;
    return h;
}

// Writes base.hdr and base.img; returns the header file's name.
std::string WritePair(const std::string& base, const dsr& h, const void* data, size_t bytes) {
    // Both streams are temporaries, closed at the end of their statement, so the pair is complete
    // on disk before the name is returned and opened. The struct goes out as it lies in memory, in
    // the byte order of the machine.
    std::ofstream(base + ".hdr", std::ios::binary).write(reinterpret_cast<const char*>(&h), sizeof h);
    std::ofstream(base + ".img", std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    return base + ".hdr";
}

// A single row of n voxels, n x 1 x 1, so the values in the file stay in the order of the list.
std::string FloatPair(const std::string& base, std::vector<float> values) {
    return WritePair(base, Header(static_cast<int>(values.size()), 1, 1, 16, 32), values.data(),
                     values.size() * 4);
}

// A copy, so it may be taken from a temporary struct that is gone after the statement. A pair that
// was refused gives an empty list, which fails a comparison instead of following a null pointer.
std::vector<float> Values(const VOL_ANALYZE_STRUCT& a) {
    if (!a.data) return {};
    return std::vector<float>(a.data->GetIDataAddress(), a.data->GetIDataAddress() + a.data->GetCount());
}

}  // namespace

TEST(VolumeAnalyze, HeaderFieldsSitAtTheirOffsets) {
    // WritePair puts the struct into the file as raw bytes, so a field's place in memory is its
    // place in the file. Padding put in by a changed member type would shift what follows; the
    // last check, 344, leaves four bytes up to the 348 given by sizeof_hdr.
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, dim), 40u);
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, datatype), 70u);
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, bitpix), 72u);
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, pixdim), 76u);
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, vox_offset), 108u);
    EXPECT_EQ(offsetof(dsr, dime) + offsetof(image_dimension, glmin), 144u);
    EXPECT_EQ(offsetof(dsr, hist) + offsetof(data_history, originator), 253u);
    EXPECT_EQ(offsetof(dsr, hist) + offsetof(data_history, smin), 344u);
    // A header written in the other byte order reads dim[0] = 3 as 768; swapping twice restores it.
    dsr h = Header(4, 3, 2, 4, 16);
    // 3 is 0x0003 and becomes 0x0300, which is 768.
    swap_hdr(&h);
    EXPECT_EQ(h.dime.dim[0], 768);
    swap_hdr(&h);
    EXPECT_EQ(h.dime.dim[0], 3);
    // A four-byte field has to survive the round trip as well as the two-byte ones.
    EXPECT_EQ(h.dime.pixdim[2], 2.0f);
}

TEST(VolumeAnalyze, NibabelSampleHeaderIsSwapped) {
    const std::string sample = std::string(KESTRANO_NIBABEL_FILES) + "/analyze.hdr";
    // A missing reference is a failure, not a skip, so a machine without nibabel cannot pass
    // unnoticed.
    if (!fs::exists(sample)) GTEST_FAIL() << "nibabel not installed";
    TempDir dir;
    // The sample has no data file and a type that is not read: the header is kept, no data.
    fs::copy_file(sample, dir.File("analyze.hdr"));
    // One byte, so that the image file exists; datatype 2 is among the types that give no data.
    std::ofstream(dir.File("analyze.img")) << "x";
    VOL_ANALYZE_STRUCT a(dir.File("analyze.hdr"));
    EXPECT_FALSE(a.data);
    // dim[0] is the number of dimensions, 4, followed by the sizes. In the wrong byte order the 4
    // would read as 1024, so these numbers also show which order the reader settled on.
    EXPECT_EQ((std::vector<int>(a.header.dime.dim, a.header.dime.dim + 5)),
              (std::vector<int>{4, 91, 109, 91, 1}));
    EXPECT_EQ(a.header.dime.datatype, 2);
    EXPECT_EQ(a.header.dime.bitpix, 8);
    EXPECT_EQ(a.header.dime.pixdim[1], 2.0f);
    EXPECT_EQ(a.header.hk.sizeof_hdr, 348);
}

TEST(VolumeAnalyze, PairsWrittenByNibabelReadAndOurSaveReadsBack) {
    if (!HavePython()) GTEST_FAIL() << "no Python";
    TempDir dir;
    const std::string folder = dir.path().string();
    // Values x fastest: nibabel's Fortran order of a (4, 3, 2) array.
    ASSERT_TRUE(RunPython(
        "import nibabel as nb, numpy as np\n"
        "a = np.arange(24).reshape((4, 3, 2), order='F') - 5\n"
        "for name, dt, end, off in [('f32', 'f4', '<', 0), ('i16be', 'i2', '>', 0), ('i32', 'i4', '<', 0),"
        " ('off16', 'i2', '<', 16)]:\n"
        "    h = nb.AnalyzeHeader(endianness=end)\n"
        "    h.set_data_dtype(np.dtype(dt))\n"
        "    h.set_data_shape(a.shape)\n"
        "    h.set_zooms((1.5, 2.0, 2.5))\n"
        "    h['vox_offset'] = off\n"
        "    v = (a * 1.25 if dt == 'f4' else a).astype(np.dtype(dt).newbyteorder(end))\n"
        "    open(r'" +
            folder +
            "/' + name + '.hdr', 'wb').write(h.binaryblock)\n"
            "    open(r'" +
            folder + "/' + name + '.img', 'wb').write(b'\\x07' * off + v.tobytes(order='F'))\n",
        folder));
    // The names are those of the files the script wrote. Only the float pair was multiplied by
    // 1.25, so its values run from -6.25 to 22.5; these are exact in binary, which lets the test
    // compare without a tolerance.
    struct Case {
        const char* name;
        float scale;
    };
    for (const Case& c : {Case{"f32", 1.25f}, Case{"i16be", 1.0f}, Case{"i32", 1.0f}, Case{"off16", 1.0f}}) {
        SCOPED_TRACE(c.name);
        VOL_ANALYZE_STRUCT a(dir.File(std::string(c.name) + ".hdr"));
        std::vector<float> expected;
        // The same count as in the script, in file order. In off16 the image starts with 16 bytes
        // of 0x07, so a reader that ignored vox_offset would give eight wrong values first.
        for (int i = 0; i < 24; ++i) expected.push_back((i - 5) * c.scale);
        EXPECT_EQ(Values(a), expected);
        EXPECT_EQ(a.header.dime.dim[0], 3);
        // Made before the volume, so that what the load reports goes to this handler.
        StdRecordingDialogHandler ui;
        VOL_STRUCT v(dir.File(std::string(c.name) + ".hdr"), true);
        ASSERT_TRUE(v.data);
        EXPECT_EQ(v.data->GetValue(0, 0, 0), static_cast<int>(-5 * c.scale));  // truncated toward zero
        // The last voxel: 3 + 2 x 4 + 1 x 12 = 23 in file order, so 23 - 5 = 18. For the float
        // pair 18 x 1.25 = 22.5, cut to 22.
        EXPECT_EQ(v.data->GetValue(3, 2, 1), static_cast<int>(18 * c.scale));
        EXPECT_POINT(v.header->voxelSize, 1.5, 2.0, 2.5);
        // The number that goes with "MR" in these tests; VolumeAndDicomFromThePair reads the same
        // one back from the DICOM file.
        EXPECT_EQ(v.modality, 2);
        EXPECT_EQ(v.header->plan, 1);
        EXPECT_EQ(v.data->GetMin(), static_cast<int>(-5 * c.scale));
        EXPECT_EQ(v.data->GetMax(), static_cast<int>(18 * c.scale));
    }
    // The signed 16-bit pair saved again: a float pair that nibabel reads with the same values.
    VOL_ANALYZE_STRUCT a(dir.File("off16.hdr"));
    // The header has to follow the new data: datatype from 4 to 16, bitpix from 16 to 32,
    // vox_offset from 16 to 0. An offset left at 16 would make a reader skip the first four
    // floats.
    ASSERT_TRUE(a.Save(dir.File("saved.hdr")));
    // A failed Python assert ends the script with a non-zero status, which RunPython returns as
    // false.
    ASSERT_TRUE(RunPython(
        "import nibabel as nb, numpy as np\n"
        "i = nb.load(r'" +
            folder +
            "/saved.hdr')\n"
            "h = i.header\n"
            "assert h['datatype'] == 16 and h['bitpix'] == 32 and h['vox_offset'] == 0, h\n"
            "assert list(h.get_zooms()) == [1.5, 2.0, 2.5]\n"
            "assert (np.asarray(i.dataobj) == np.arange(24).reshape((4, 3, 2), order='F') - 5).all()\n",
        folder));
}

TEST(VolumeAnalyze, ValuesAndOperations) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Not-a-number values sit one below the smallest value and 0.
    EXPECT_EQ(Values(VOL_ANALYZE_STRUCT(FloatPair(dir.File("n1"), {5, nan, -2}))),
              (std::vector<float>{5, -3, -2}));
    // The smaller of 5 and 0, less one, is -1; in the pair before, the smaller of -2 and 0, less
    // one, is -3.
    EXPECT_EQ(Values(VOL_ANALYZE_STRUCT(FloatPair(dir.File("n2"), {5, nan}))), (std::vector<float>{5, -1}));
    // A header whose dim[0] is 0 is read as it stands.
    dsr zero = Header(2, 1, 1, 16, 32);
    // Zero is the same in both byte orders, so this field cannot tell which one the file has; the
    // values must still come out in the machine's own order.
    zero.dime.dim[0] = 0;
    const float two[] = {1, 2};
    EXPECT_EQ(Values(VOL_ANALYZE_STRUCT(WritePair(dir.File("zero"), zero, two, 8))),
              (std::vector<float>{1, 2}));

    // The range 0 to 100 is stretched onto 0 to 1: 50 becomes 0.5, and 200, outside the range,
    // becomes 2.0, so values are not clipped.
    VOL_ANALYZE_STRUCT contrast(FloatPair(dir.File("c"), {50, 200}));
    EXPECT_TRUE(contrast.ToContrast(0, 100, 0, 1));
    EXPECT_EQ(Values(contrast), (std::vector<float>{0.5f, 2.0f}));
    // An input range of no width has no scale, so the call reports failure.
    EXPECT_FALSE(contrast.ToContrast(3, 3, 0, 1));

    // The divisor here is 3, which is the mean of the two values that are not zero, (2 + 4) / 2.
    // The mean of all three is 2 and would turn the middle value into 1.
    VOL_ANALYZE_STRUCT mean(FloatPair(dir.File("m"), {0, 2, 4}));
    EXPECT_TRUE(mean.NormalizeMoy());
    const std::vector<float> m = Values(mean);
    EXPECT_EQ(m[0], 0.0f);
    EXPECT_FLOAT_EQ(m[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(m[2], 4.0f / 3.0f);
    VOL_ANALYZE_STRUCT zeros(FloatPair(dir.File("z"), {0, 0}));
    // With nothing but zeros there is no mean to divide by: the call returns false and leaves the
    // values alone.
    EXPECT_FALSE(zeros.NormalizeMoy());
    EXPECT_EQ(Values(zeros), (std::vector<float>{0, 0}));

    // A struct that read no file has no data. The operations have to refuse it, and Save must do
    // so before it creates a file.
    VOL_ANALYZE_STRUCT none;
    EXPECT_FALSE(none.ToContrast(0, 1, 0, 1));
    EXPECT_FALSE(none.NormalizeMoy());
    EXPECT_FALSE(none.Save(dir.File("none.hdr")));
    EXPECT_FALSE(fs::exists(dir.File("none.hdr")));
    EXPECT_FALSE(none.ToDicom(dir.path().string() + "/", "none.dcm"));
}

TEST(VolumeAnalyze, BadPairsGiveNoData) {
    TempDir dir;
    const int16_t shorts[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        dsr header;
        size_t bytes;  // of the six 16-bit values written
        const char* extension;
    };
    // Takes the header by value, so a case changes its own copy and the good header stays as it is
    // for the next one.
    auto with = [](dsr h, auto change) {
        change(h);
        return h;
    };
    // 3 x 2 x 1 voxels of 16 bits need 12 bytes, exactly what the six shorts supply.
    const dsr good = Header(3, 2, 1, 4, 16);
    // One departure from a good pair per case. At bitpix 8 the six voxels would need only 6 of the
    // 12 bytes, so a size check alone would accept them. An offset of 4 asks for 4 + 12 = 16
    // bytes. Three sizes of 32767 give about 3.5e13 voxels, more than a 32-bit product holds. A
    // not-a-number offset answers false to both "less than" and "greater than", so range checks
    // can let it through.
    const Case cases[] = {
        {"capital extension", good, 12, ".HDR"},
        {"bitpix of another type", with(good, [](dsr& h) { h.dime.bitpix = 32; }), 12, ".hdr"},
        {"bitpix 8 for 16-bit values", with(good, [](dsr& h) { h.dime.bitpix = 8; }), 12, ".hdr"},
        {"type not read", with(good, [](dsr& h) { h.dime.datatype = 2; }), 12, ".hdr"},
        {"negative size", with(good, [](dsr& h) { h.dime.dim[2] = -2; }), 12, ".hdr"},
        {"size 0", with(good, [](dsr& h) { h.dime.dim[3] = 0; }), 12, ".hdr"},
        {"short data file", good, 10, ".hdr"},
        {"huge sizes", with(good, [](dsr& h) { h.dime.dim[1] = h.dime.dim[2] = h.dime.dim[3] = 32767; }), 12,
         ".hdr"},
        {"negative offset", with(good, [](dsr& h) { h.dime.vox_offset = -4; }), 12, ".hdr"},
        {"fractional offset", with(good, [](dsr& h) { h.dime.vox_offset = 0.5f; }), 12, ".hdr"},
        {"offset past the data", with(good, [](dsr& h) { h.dime.vox_offset = 4; }), 12, ".hdr"},
        {"offset not a number",
         with(good, [](dsr& h) { h.dime.vox_offset = std::numeric_limits<float>::quiet_NaN(); }), 12, ".hdr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one name. Opening the streams cuts the old files to nothing, so the
        // 10-byte image keeps no tail of a longer one before it.
        const std::string base = dir.File("bad");
        WritePair(base, c.header, shorts, c.bytes);
        if (std::string(c.extension) != ".hdr") fs::rename(base + ".hdr", base + c.extension);
        VOL_ANALYZE_STRUCT a(base + c.extension);
        EXPECT_FALSE(a.data);
        StdRecordingDialogHandler ui;
        // Taken before the load, because a refused pair must leave the static handle value where
        // it was.
        const int before = VOL_STRUCT::globalhandle;
        VOL_STRUCT v(base + c.extension, false);
        EXPECT_FALSE(v.header || v.data || v.surface);
        EXPECT_EQ(VOL_STRUCT::globalhandle, before);
        EXPECT_TRUE(ui.messages.empty());
    }
    // The control: the same header and shorts, unchanged, do give data, so the refusals above come
    // from the one change in each case.
    EXPECT_TRUE(VOL_ANALYZE_STRUCT(WritePair(dir.File("ok"), good, shorts, 12)).data);
    // A pipe with no writer for either file of the pair, and a folder, are refused at once: opening
    // the pipe would wait for ever.
    WritePair(dir.File("piped_data"), good, shorts, 12);
    // mkfifo fails on a name that is taken, so the regular file has to go first.
    fs::remove(dir.File("piped_data") + ".img");
    ASSERT_EQ(::mkfifo((dir.File("piped_data") + ".img").c_str(), 0600), 0);
    WritePair(dir.File("piped_header"), good, shorts, 12);
    fs::remove(dir.File("piped_header") + ".hdr");
    ASSERT_EQ(::mkfifo((dir.File("piped_header") + ".hdr").c_str(), 0600), 0);
    WritePair(dir.File("folder"), good, shorts, 12);
    fs::remove(dir.File("folder") + ".img");
    fs::create_directory(dir.File("folder") + ".img");
    for (const char* base : {"piped_data", "piped_header", "folder"}) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(VOL_ANALYZE_STRUCT(dir.File(base) + ".hdr").data);
    }
}

TEST(VolumeAnalyze, VolumeAndDicomFromThePair) {
    TempDir dir;
    const std::string file = FloatPair(dir.File("p"), {40000.7f, -1.9f, 3.2f, 0.0f});
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(file, true);
    ASSERT_TRUE(v.data);
    // 40000.7 is above the voxel range and is held at VOL_MAX_VALUE; -1.9 and 3.2 lose their
    // fractions toward zero.
    EXPECT_EQ(VolumeVoxels(v), (std::vector<int>{VOL_MAX_VALUE, -1, 3, 0}));
    EXPECT_EQ(v.data->GetMin(), -1);
    EXPECT_EQ(v.data->GetMax(), VOL_MAX_VALUE);
    // One message, which opens with the number of values that were cut, here the single 40000.7. A
    // search by rfind from position 0 matches only at the start of the text.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("1 valeurs", 0), 0u);

    VOL_ANALYZE_STRUCT a(file);
    EXPECT_TRUE(a.ToDicom(dir.path().string() + "/", "p.dcm"));
    VOL_STRUCT back(dir.File("p.dcm"), "0");
    ASSERT_TRUE(back.data);
    EXPECT_EQ(back.modality, 2);
    EXPECT_EQ(Vol_HeaderText(back.header->modalityText), "MR");
    // The DICOM file is made from the pair's floats, yet has to hold the same cut and truncated
    // voxels as the volume read straight from the pair.
    EXPECT_EQ(VolumeVoxels(back), VolumeVoxels(v));
}

// The DICOM file of a pair is placed as the pair's volume: its voxel sizes as Pixel Spacing (rows,
// then columns) and Slice Thickness, the identity orientation, and it reads back as that volume.
TEST(VolumeAnalyze, DicomOfThePairCarriesItsVoxelSizes) {
    using namespace kestrano::testing;
    TempDir dir;
    // Twelve values for 3 x 2 x 2 voxels. The 11.5 has a fraction to lose, which both ways of
    // reading must lose alike.
    const std::vector<float> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.5f};
    dsr fine = Header(3, 2, 2, 16, 32);
    dsr thick = fine;
    thick.dime.pixdim[1] = thick.dime.pixdim[2] = 0.75f;
    thick.dime.pixdim[3] = 4.0f;
    struct Case {
        const char* what;
        std::string file;
        double x, y, z;
    };
    // The three numbers must repeat the pixdim values of the header beside them. The first case
    // has unequal x and y sizes, so a swap of row and column spacing would show.
    const Case cases[] = {
        {"1.5 x 2 x 2.5", WritePair(dir.File("fine"), fine, values.data(), values.size() * 4), 1.5, 2.0, 2.5},
        {"0.75 x 0.75 x 4", WritePair(dir.File("thick"), thick, values.data(), values.size() * 4), 0.75, 0.75,
         4.0},
    };
    ASSERT_TRUE(HaveDciodvfy());
    ASSERT_TRUE(HavePython());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fs::exists(c.file));
        const std::string out = dir.File(std::to_string(&c - cases) + ".dcm");
        StdRecordingDialogHandler ui;
        VOL_ANALYZE_STRUCT a(c.file);
        ASSERT_TRUE(a.ToDicom(dir.path().string() + "/", fs::path(out).filename().string()));
        std::string report;
        // Fetched for the failure message of the next check.
        DciodvfyErrors(out, &report);
        EXPECT_EQ(NewDciodvfyErrors(out), "") << report;
        bool ok = false;
        const std::string text = RunPythonScript(
            "import pydicom\n"
            "d = pydicom.dcmread(r'''" +
                out +
                "''')\n"
                "print(' '.join(repr(float(x)) for x in list(d.PixelSpacing) + "
                "list(d.ImageOrientationPatient)),\n"
                "      float(d.SliceThickness))\n",
            dir.path().string(), &ok);
        ASSERT_TRUE(ok) << text;
        std::istringstream words(text);
        std::vector<double> got;
        for (double v; words >> v;) got.push_back(v);
        // Nine numbers in the order the script prints them. Pixel Spacing gives the distance
        // between rows first, which is the y size: 2, 1.5 for the first case, then the six
        // orientation values and the thickness 2.5.
        const std::vector<double> want = {c.y, c.x, 1, 0, 0, 0, 1, 0, c.z};
        EXPECT_EQ(got, want) << text;

        VOL_STRUCT pair(c.file, true);
        VOL_STRUCT back(out, "0");
        ASSERT_TRUE(pair.header && back.header);
        // The volume of the pair and the one of the DICOM file are held to the same numbers, not
        // just to each other.
        for (const VOL_STRUCT* v : {&pair, &back}) {
            const VOL_HEADER& h = *v->header;
            EXPECT_POINT(h.voxelSize, c.x, c.y, c.z);
            EXPECT_POINT(h.axes[0], 1, 0, 0);
            EXPECT_POINT(h.axes[1], 0, 1, 0);
            EXPECT_POINT(h.axes[2], 0, 0, 1);
            // DICOM stores the centre of the first pixel, while this is a corner, so reading has
            // to take the half voxel off again. Forgetting it would put x off by 0.75 in the first
            // case, far beyond 0.01.
            EXPECT_NEAR(h.upperLeft.x, 0, 0.01);
            EXPECT_NEAR(h.upperLeft.y, 0, 0.01);
            EXPECT_NEAR(h.upperLeft.z, 0, 0.01);
        }
        EXPECT_EQ(VolumeVoxels(back), VolumeVoxels(pair));
    }
}
