// The volume object: handles, copies and assignment, the header copy, the value reduction and the
// transforms between patient and volume coordinates.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <cstring>
#include <random>

#include "volume_test_util.h"

namespace {

// A small volume with a header, a precision, a range and a mesh worth copying.
std::unique_ptr<VOL_STRUCT> Sample() {
    // The size gives 3 x 2 x 2 = 12 voxels, the count the fill loop below is written for. If the
    // size changes, the loop bound and the ranges expected by the tests have to change with it.
    auto v = std::make_unique<VOL_STRUCT>(3, 2, 2);
    v->SetName("thorax");
    v->SetComment("late phase");
    v->SetModality(1);
    v->MultiFrame = true;
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 1;
    h->seriesNumber = 7;
    h->voxelSize.Set3DCoord(0.7, 0.8, 2.5);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    h->upperLeft.Set3DCoord(-100, -120, 30);
    h->lowerRight.Set3DCoord(100, 120, 60);
    Vol_SetHeaderText(h->modalityText, "CT");
    Vol_SetHeaderText(h->patientName, "DOE^JANE");
    // The index is unsigned, so 10 * i - 30 wraps for the first three voxels; the cast to int16_t
    // brings them back, so i = 0 is stored as -30. The values climb by 10 up to 80 at i = 11.
    for (unsigned int i = 0; i < 12; ++i) v->data->GetIDataAddress()[i] = static_cast<int16_t>(10 * i - 30);
    v->data->SetPrecision(10.0f);
    // The voxels were written through the raw address, so the range has to be taken afterwards.
    // This is where the -30 and 80 expected by the copy test come from.
    v->data->SetMinMax();
    v->surface->SetPoints({MTH_3D_FLOAT(0, 0, 0), MTH_3D_FLOAT(1, 0, 0), MTH_3D_FLOAT(0, 1, 0)});
    VOL_POLYGON t;
    t.vertex[1] = 1;
    t.vertex[2] = 2;
    v->surface->SetPolygon({t});
    v->surface->Build();
    return v;
}

// Compares field by field, so a field added to the header is checked only once it gets its own
// line here. Texts are compared over their whole width, so differing bytes after a terminator fail
// too. Pass withFuzzy as false after an assignment, which leaves the target's flag alone.
void ExpectSameHeader(const VOL_HEADER& a, const VOL_HEADER& b, bool withFuzzy) {
    EXPECT_EQ(a.plan, b.plan);
    EXPECT_EQ(a.voxelSize, b.voxelSize);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.axes[i].x, b.axes[i].x);
        EXPECT_EQ(a.axes[i].y, b.axes[i].y);
        EXPECT_EQ(a.axes[i].z, b.axes[i].z);
        EXPECT_EQ(a.axes[i].norm, b.axes[i].norm);
    }
    EXPECT_EQ(a.upperLeft, b.upperLeft);
    EXPECT_EQ(a.lowerRight, b.lowerRight);
    if (withFuzzy) {
        EXPECT_EQ(a.fuzzy, b.fuzzy);
    }
    EXPECT_EQ(a.seriesNumber, b.seriesNumber);
    EXPECT_EQ(std::memcmp(a.acquisitionDate, b.acquisitionDate, sizeof a.acquisitionDate), 0);
    EXPECT_EQ(std::memcmp(a.modalityText, b.modalityText, sizeof a.modalityText), 0);
    EXPECT_EQ(std::memcmp(a.institution, b.institution, sizeof a.institution), 0);
    EXPECT_EQ(std::memcmp(a.patientName, b.patientName, sizeof a.patientName), 0);
    EXPECT_EQ(std::memcmp(a.patientSex, b.patientSex, sizeof a.patientSex), 0);
}

}  // namespace

// The handle counter is static and shared with the other tests, so expectations are relative to
// its value at the start. Building a sized volume or copying a real one takes the next number; a
// shell or a copy of null takes none and keeps handle 0.
TEST(VolStruct, HandlesAreTakenByBuildingConstructorsOnly) {
    const int start = VOL_STRUCT::globalhandle;
    VOL_STRUCT first(2, 2, 2);
    EXPECT_EQ(first.GetHandle(), start + 1);
    VOL_STRUCT copy(&first);
    EXPECT_EQ(copy.GetHandle(), start + 2);
    VOL_STRUCT shell;
    VOL_STRUCT nullCopy(nullptr);
    EXPECT_EQ(VOL_STRUCT::globalhandle, start + 2);
    EXPECT_EQ(shell.GetHandle(), 0);
    EXPECT_EQ(nullCopy.GetHandle(), 0);
    // Both ways of getting a shell leave the three parts null, so code handed a volume must test
    // each part before using it.
    for (const VOL_STRUCT* empty : {&shell, &nullCopy}) {
        EXPECT_FALSE(empty->header);
        EXPECT_FALSE(empty->data);
        EXPECT_FALSE(empty->surface);
    }
    // Assignment must not use up a number: the target stays at start + 2, and the next volume
    // built gets start + 3, not start + 4.
    copy = first;
    EXPECT_EQ(copy.GetHandle(), start + 2);
    VOL_STRUCT next(1, 1, 1);
    EXPECT_EQ(next.GetHandle(), start + 3);
}

TEST(VolStruct, SizedConstructorMakesABlankVolume) {
    const VOL_STRUCT v(4, 3, 2);
    ASSERT_TRUE(v.header && v.data && v.surface);
    EXPECT_EQ(Voxels(*v.data), std::vector<int>(24, 0));
    // The maximum is 1 although each voxel is 0, so a blank volume's range is a starting value and
    // not one measured from the voxels.
    EXPECT_EQ(v.data->GetMin(), 0);
    EXPECT_EQ(v.data->GetMax(), 1);
    EXPECT_EQ(v.data->GetPrecision(), 1.0f);
    const VOL_HEADER h = v.GetHeader();
    EXPECT_FALSE(h.fuzzy);
    EXPECT_EQ(h.voxelSize, MTH_3D_DOUBLE());
    // A norm of -1 marks an axis that has not been given a direction; a computed length could not
    // be negative.
    for (const MTH_3D_VECT_DOUBLE& a : h.axes) EXPECT_EQ(a.norm, -1.0);
    EXPECT_EQ(v.surface->GetNbrOfPoints(), 0u);
    EXPECT_EQ(v.GetName(), "");
    EXPECT_FALSE(v.MultiFrame);
}

TEST(VolStruct, CopyTakesEverythingButTheMesh) {
    const auto src = Sample();
    const VOL_STRUCT copy(src.get());
    EXPECT_EQ(copy.GetName(), "thorax");
    EXPECT_EQ(copy.GetComment(), "late phase");
    EXPECT_EQ(copy.GetModality(), 1);
    EXPECT_TRUE(copy.MultiFrame);
    ExpectSameHeader(copy.GetHeader(), src->GetHeader(), true);
    EXPECT_EQ(Voxels(*copy.data), Voxels(*src->data));
    EXPECT_EQ(copy.data->GetPrecision(), 10.0f);
    EXPECT_EQ(copy.data->GetMin(), -30);
    EXPECT_EQ(copy.data->GetMax(), 80);
    // The copy gets a surface object of its own, but an empty one. The last check makes sure the
    // mesh is still in the source and was not moved out of it.
    ASSERT_TRUE(copy.surface);
    EXPECT_EQ(copy.surface->GetNbrOfPoints(), 0u);
    EXPECT_EQ(copy.surface->GetNbrOfPolygon(), 0u);
    EXPECT_EQ(src->surface->GetNbrOfPolygon(), 1u);
}

TEST(VolStruct, AssignmentCopiesHeaderAndVoxelsButKeepsIdentityAndFuzzy) {
    auto src = Sample();
    // The flag is raised on the source only, so the target still reading false after the
    // assignment shows that it was not carried over. Modality does come across, while name,
    // handle, MultiFrame and mesh stay the target's own.
    src->SetFuzzy(true);
    VOL_STRUCT target(1, 1, 1);
    target.SetName("kept");
    const int handle = target.GetHandle();
    target = *src;
    EXPECT_FALSE(target.IsFuzzy());
    EXPECT_EQ(target.GetName(), "kept");
    EXPECT_EQ(target.GetHandle(), handle);
    EXPECT_FALSE(target.MultiFrame);
    EXPECT_EQ(target.GetModality(), 1);
    EXPECT_EQ(target.surface->GetNbrOfPolygon(), 0u);
    ExpectSameHeader(target.GetHeader(), src->GetHeader(), false);
    EXPECT_EQ(Voxels(*target.data), Voxels(*src->data));
    // The target began with a single voxel, so a width of 3 shows that the store takes the
    // source's size as well as its values.
    EXPECT_EQ(target.data->GetXSize(), 3u);
    EXPECT_EQ(target.data->GetMax(), 80);

    // SetHeader copies the flag.
    target.SetHeader(src->GetHeaderAddress());
    EXPECT_TRUE(target.IsFuzzy());
}

TEST(VolStruct, AssignmentIntoAShellGivesItAHeaderAndVoxels) {
    // The recorder has to exist before the assignments, since it collects the messages they raise.
    // The first assignment succeeds and must leave it empty, so that the later counts start from
    // zero.
    StdRecordingDialogHandler recorder;
    const auto src = Sample();
    VOL_STRUCT shell;
    shell = *src;
    ASSERT_TRUE(shell.header);
    ASSERT_TRUE(shell.data);
    // Assignment fills in the header and voxels a shell lacks, but makes no surface and gives no
    // handle. Code using such a volume cannot take the surface for granted.
    EXPECT_FALSE(shell.surface);
    EXPECT_EQ(shell.GetHandle(), 0);
    ExpectSameHeader(shell.GetHeader(), src->GetHeader(), false);
    EXPECT_EQ(Voxels(*shell.data), Voxels(*src->data));
    EXPECT_TRUE(recorder.messages.empty());

    // Without memory for the voxels: a message, no buffer, no exception.
    VOL_STRUCT starved;
    {
        // The limit lasts only for this block, so the checks below and the building of the next
        // target run with normal memory.
        AllocationLimit limit(4);
        EXPECT_NO_THROW(starved = *src);
    }
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, " Allocation mémoire impossible");
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_TRUE(starved.header);
    EXPECT_FALSE(starved.data);
    VOL_STRUCT target(1, 1, 1);
    {
        AllocationLimit limit(4);
        target = *src;
    }
    // Failure looks different when the target already had a voxel store: the object stays but its
    // buffer is null, whereas the shell above ends with no store at all. A caller has to check
    // both the store and its address.
    ASSERT_TRUE(target.data);
    EXPECT_EQ(target.data->GetIDataAddress(), nullptr);
    EXPECT_EQ(recorder.messages.size(), 2u);
}

TEST(VolStruct, ConstructorsWithoutMemoryLeaveTheVoxelStoreOut) {
    StdRecordingDialogHandler recorder;
    const auto src = Sample();
    // The limit comes after Sample(), which needs its twelve voxels in order to fill them. It then
    // covers both constructors below.
    AllocationLimit limit(4);
    VOL_STRUCT big(10, 10, 10);
    // A failed voxel allocation does not undo the rest of the construction: header and surface are
    // there and only the store is null. Each of the two constructors reports its own failure,
    // hence two messages.
    EXPECT_TRUE(big.header);
    EXPECT_FALSE(big.data);
    EXPECT_TRUE(big.surface);
    const VOL_STRUCT copy(src.get());
    EXPECT_TRUE(copy.header);
    EXPECT_FALSE(copy.data);
    EXPECT_EQ(recorder.messages.size(), 2u);
    EXPECT_TRUE(recorder.HasMessage(" Allocation mémoire impossible"));
}

TEST(VolStruct, SetHeaderBoundsAndPadsTexts) {
    struct Case {
        std::string institution;
        std::string read;  // what a bounded reader gets back
        size_t zeros;      // zero bytes at the end of the field
    };
    // The field is 32 bytes wide. A text of 31 characters leaves one zero, one of 32 leaves none,
    // a longer one is cut at 32, and "CHU" leaves 32 - 3 = 29.
    const Case cases[] = {
        {"Centre Hospitalier Universitair", "Centre Hospitalier Universitair", 1},
        {"Centre Hospitalier Universitaire", "Centre Hospitalier Universitaire", 0},
        {"Centre Hospitalier Universitaire de Brest", "Centre Hospitalier Universitaire", 0},
        {"CHU", "CHU", 29},
        {"", "", 32},
    };
    for (const Case& c : cases) {
        VOL_HEADER source;
        // The source field is written by hand, as a raw record read from a file would hold it.
        std::memset(source.institution, 'x', sizeof source.institution);
        std::memcpy(source.institution, c.institution.data(),
                    std::min(c.institution.size(), sizeof source.institution));
        // The terminator is written only when there is room for it, and the bytes after it stay
        // 'x'. For "CHU" the source ends in 28 such bytes, so the 29 zeros expected in the result
        // show that SetHeader pads instead of copying the field as it is.
        if (c.institution.size() < sizeof source.institution) source.institution[c.institution.size()] = '\0';
        source.fuzzy = true;
        VOL_STRUCT v(1, 1, 1);
        // Filling the target with 'y' first makes a byte that SetHeader fails to overwrite show up
        // in the count of zeros.
        std::memset(v.GetHeaderAddress()->institution, 'y', 32);
        v.SetHeader(&source);
        const VOL_HEADER h = v.GetHeader();
        EXPECT_EQ(Vol_HeaderText(h.institution), c.read) << c.institution;
        size_t zeros = 0;
        while (zeros < 32 && h.institution[31 - zeros] == '\0') ++zeros;
        EXPECT_EQ(zeros, c.zeros) << c.institution;
        EXPECT_TRUE(h.fuzzy);
    }
    // A full field is followed by the next one, not read into it.
    VOL_HEADER h;
    // Forty characters are cut to 32, which fills the field and leaves no terminator. Such a field
    // must be read through Vol_HeaderText; a plain C string read would run on into what follows.
    Vol_SetHeaderText(h.institution, std::string(40, 'I'));
    Vol_SetHeaderText(h.patientName, "DOE");
    EXPECT_EQ(Vol_HeaderText(h.institution), std::string(32, 'I'));
    EXPECT_EQ(Vol_HeaderText(h.patientName), "DOE");
}

TEST(VolStruct, AdapteDynamicDividesValuesButNotMarks) {
    // The divisor is the whole part of 1000 / 64, which is 15. Division drops the fraction towards
    // zero: 1000 gives 66, 500 gives 33 and -7 gives 0. The value 32761 is a mark, so it is
    // neither divided nor counted in the maximum, and the range is renewed after the division.
    VOL_STRUCT v(4, 1, 1);
    int16_t* p = v.data->GetIDataAddress();
    const int16_t before[4] = {1000, -7, 32761, 500};
    std::copy(before, before + 4, p);
    v.data->SetMinMax();
    ASSERT_EQ(v.data->GetMax(), 1000);
    ASSERT_TRUE(v.AdapteDynamic(64));  // divides by 15
    EXPECT_EQ(Voxels(*v.data), (std::vector<int>{66, 0, 32761, 33}));
    EXPECT_EQ(v.data->GetMax(), 66);
    EXPECT_EQ(v.data->GetMin(), 0);

    VOL_STRUCT low(3, 1, 1);
    const int16_t small[3] = {40, -3, 32761};
    std::copy(small, small + 3, low.data->GetIDataAddress());
    low.data->SetMinMax();
    // The maximum of 40 is below 64, so the whole-number divisor would be 0. The call returns
    // false and leaves voxels and range as they were; a target of 0 is refused as well.
    EXPECT_FALSE(low.AdapteDynamic(64));
    EXPECT_EQ(Voxels(*low.data), (std::vector<int>{40, -3, 32761}));
    EXPECT_EQ(low.data->GetMax(), 40);
    EXPECT_FALSE(low.AdapteDynamic(0));
    // -32768 / -1 does not wrap to -32768.
    VOL_STRUCT neg(1, 1, 1);
    neg.data->GetIDataAddress()[0] = -32768;
    // The maximum is set by hand to force a divisor of -1. The quotient 32768 does not fit in an
    // int16_t, and the result is held at 32760, just under the mark value 32761 used above.
    neg.data->SetMax(-1);
    ASSERT_TRUE(neg.AdapteDynamic(1));
    EXPECT_EQ(neg.data->GetValue(0, 0, 0), 32760);
    VOL_STRUCT shell;
    EXPECT_FALSE(shell.AdapteDynamic(64));
}

TEST(VolStruct, TransformsBetweenPatientAndVolumeCoordinates) {
    VOL_STRUCT v(1, 1, 1);
    VOL_HEADER* h = v.GetHeaderAddress();
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    // With unit axes along x, y and z, only the shift by the corner remains: (11, 22, 33) - (10,
    // 20, 30) = (1, 2, 3). The corner itself therefore maps to the volume's origin, and back.
    h->upperLeft.Set3DCoord(10, 20, 30);
    MTH_3D_DOUBLE out;
    v.GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE(11, 22, 33), &out);
    EXPECT_EQ(out, MTH_3D_DOUBLE(1, 2, 3));
    v.GetCoordinatesFromImageToVolume(h->upperLeft, &out);
    EXPECT_EQ(out, MTH_3D_DOUBLE(0, 0, 0));
    v.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0, 0, 0), &out);
    EXPECT_EQ(out, h->upperLeft);
    MTH_3D_FLOAT outF;
    v.GetCoordinatesFromImageToVolume(MTH_3D_FLOAT(11, 22, 33), &outF);
    EXPECT_EQ(outF, MTH_3D_FLOAT(1, 2, 3));
    // The vector overloads turn a direction without shifting it: zero stays zero, where a point
    // would give (-10, -20, -30). The output starts at 5 so that the zeros must come from the
    // call. The norm is filled in too, as with (3, 0, 4) giving 5.
    MTH_3D_VECT_DOUBLE vec(5, 5, 5);
    v.GetCoordinatesFromImageToVolume(MTH_3D_VECT_DOUBLE(0, 0, 0), &vec);
    EXPECT_EQ(vec.x, 0.0);
    EXPECT_EQ(vec.norm, 0.0);
    v.GetCoordinatesFromVolumeToImage(MTH_3D_VECT_DOUBLE(3, 0, 4), &vec);
    EXPECT_EQ(vec.norm, 5.0);
    MTH_3D_VECT_FLOAT vecF;
    v.GetCoordinatesFromVolumeToImage(MTH_3D_VECT_FLOAT(0, 3, 4), &vecF);
    EXPECT_EQ(vecF.z, 4.0f);
    EXPECT_EQ(vecF.norm, 5.0f);

    // A shell has no placement: the output is left alone.
    VOL_STRUCT shell;
    out.Set3DCoord(7, 8, 9);
    shell.GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE(1, 1, 1), &out);
    EXPECT_EQ(out, MTH_3D_DOUBLE(7, 8, 9));
}

TEST(VolStruct, RoundTripsThroughRandomOrthonormalAxes) {
    // A fixed seed makes the generator repeat its sequence, so a failing trial can be run again.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> mm(-300.0, 300.0);
    const auto randomVector = [&] {
        MTH_3D_VECT_DOUBLE a;
        // Very short vectors are drawn again, because normalising them would magnify rounding
        // errors or divide by zero.
        do a = MTH_3D_VECT_DOUBLE(unit(random), unit(random), unit(random));
        while (a.norm < 0.1);
        a.Normalise();
        return a;
    };
    for (int trial = 0; trial < 50; ++trial) {
        VOL_STRUCT v(1, 1, 1);
        VOL_HEADER* h = v.GetHeaderAddress();
        // Gram-Schmidt on two random directions, the third their cross product.
        const MTH_3D_VECT_DOUBLE a = randomVector();
        MTH_3D_VECT_DOUBLE b = randomVector();
        // Between two vectors, * is the dot product, so this takes away the part of b that lies
        // along a. It needs a to have length 1 already. What is left is shorter than a unit vector
        // in general, hence the second Normalise.
        b = b - a * (a * b);
        b.Normalise();
        h->axes[0] = a;
        h->axes[1] = b;
        h->axes[2] = a ^ b;
        h->upperLeft.Set3DCoord(mm(random), mm(random), mm(random));

        const MTH_3D_DOUBLE p(mm(random), mm(random), mm(random));
        MTH_3D_DOUBLE inVolume, back;
        v.GetCoordinatesFromImageToVolume(p, &inVolume);
        v.GetCoordinatesFromVolumeToImage(inVolume, &back);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
        EXPECT_NEAR(back.z, p.z, 1e-9);
        // Distances are kept: the volume frame is a rotation of the patient frame.
        EXPECT_NEAR(inVolume.Distance(MTH_3D_DOUBLE()), p.Distance(h->upperLeft), 1e-9);

        // The same trip in the other order, with p now read as a volume point.
        MTH_3D_DOUBLE image, again;
        v.GetCoordinatesFromVolumeToImage(p, &image);
        v.GetCoordinatesFromImageToVolume(image, &again);
        EXPECT_NEAR(again.x, p.x, 1e-9);
        EXPECT_NEAR(again.y, p.y, 1e-9);
        EXPECT_NEAR(again.z, p.z, 1e-9);

        // Near 300, neighbouring floats are about 0.00003 apart, so the float overloads cannot
        // meet the 1e-9 used for doubles and get 1e-3.
        const MTH_3D_FLOAT pf(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
        MTH_3D_FLOAT vf, bf;
        v.GetCoordinatesFromImageToVolume(pf, &vf);
        v.GetCoordinatesFromVolumeToImage(vf, &bf);
        EXPECT_NEAR(bf.x, pf.x, 1e-3);
        EXPECT_NEAR(bf.y, pf.y, 1e-3);
        EXPECT_NEAR(bf.z, pf.z, 1e-3);

        const MTH_3D_VECT_DOUBLE d(p.x, p.y, p.z);
        MTH_3D_VECT_DOUBLE dv, db;
        v.GetCoordinatesFromImageToVolume(d, &dv);
        v.GetCoordinatesFromVolumeToImage(dv, &db);
        // The length survives only because directions are not shifted by upperLeft; adding the
        // corner would change it.
        EXPECT_NEAR(dv.norm, d.norm, 1e-9);
        EXPECT_NEAR(db.x, d.x, 1e-9);
        EXPECT_NEAR(db.y, d.y, 1e-9);
        EXPECT_NEAR(db.z, d.z, 1e-9);
    }
}
