// Drawn objects: curves, hit tests, editing and measures; masks and statistics; the object list's
// operations and contours traced from masks.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {

using Points = std::vector<std::pair<float, float>>;

// An all-zero image with unequal pixel sizes. One pixel covers 0.5 * 2.0 = 1, and any measure that
// mixes pixel units with physical ones shows up: the outline of a 20 pixel square is 80 in pixels
// but would be 100 with the pixel sizes applied.
std::unique_ptr<DCM_STRUCT> Blank(unsigned int w, unsigned int h) {
    auto image = std::make_unique<DCM_STRUCT>(w, h, nullptr);
    image->GetHeaderAddress()->rowPixelSize = 0.5;
    image->GetHeaderAddress()->colPixelSize = 2.0;
    return image;
}

// An object on the image (not put into its list) of the line type through the points.
std::unique_ptr<OBJ_OBJECT> Make(DCM_STRUCT* image, short lineType, const Points& points) {
    // The image may be null; the mask test uses that to check an object without an image. The
    // points go in by order, so index i in a test's table is also GetAt(i).
    auto object = std::make_unique<OBJ_OBJECT>(image);
    object->SetLineType(lineType);
    for (auto [x, y] : points) object->Add(new OBJ_ELEMENT(x, y));
    return object;
}

OBJ_OBJECT* AddTo(DCM_STRUCT& image, const std::string& name, short lineType, const Points& points) {
    // release() gives up the unique_ptr's hold before the list takes the object, so the object
    // never has two owners. The returned pointer is only for looking at the object while it is in
    // the list.
    OBJ_OBJECT* object = Make(&image, lineType, points).release();
    object->SetName(name);
    image.Objects->Add(object);
    return object;
}

// The marked pixels of a mask, as (column, row) pairs in raster order.
std::vector<std::pair<int, int>> Marked(const DCM_STRUCT& mask) {
    std::vector<std::pair<int, int>> out;
    // Rows form the outer loop, so expected lists compared with this result must be sorted by row
    // first and column second. Any value other than 0 counts as marked; tests that care about the
    // exact marker value check it separately.
    for (unsigned int y = 0; y < mask.Data->GetNbOfRows(); ++y)
        for (unsigned int x = 0; x < mask.Data->GetNbOfCols(); ++x)
            if (mask.Data->GetValue(x, y) != 0) out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    return out;
}

// Independent fill: breadth-first flood from every border pixel off the outline; what it does not
// reach is inside.
std::vector<bool> FloodFillInside(const DCM_STRUCT& outline) {
    const int w = static_cast<int>(outline.Data->GetNbOfCols());
    const int h = static_cast<int>(outline.Data->GetNbOfRows());
    std::vector<bool> outside(static_cast<size_t>(w * h), false);
    std::queue<std::pair<int, int>> todo;
    auto push = [&](int x, int y) {
        // The bounds test has to come before the index is computed: x = -1 in row 3 would
        // otherwise give the index of the last pixel of row 2 and the flood would leak round the
        // edge.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const size_t i = static_cast<size_t>(y * w + x);
        if (outside[i] || outline.Data->GetValue(x, y) != 0) return;
        // A pixel is marked when it is queued, not when it is taken out, so it enters the queue at
        // most once even if several neighbours reach it. The corners, pushed by both border loops,
        // rely on this too.
        outside[i] = true;
        todo.emplace(x, y);
    };
    for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
    for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
    while (!todo.empty()) {
        auto [x, y] = todo.front();
        todo.pop();
        // Only the four direct neighbours are visited. A diagonal outline such as (1,1), (2,2),
        // (3,3) touches only at corners, and a flood that also moved diagonally would slip through
        // it and find nothing inside.
        push(x + 1, y), push(x - 1, y), push(x, y + 1), push(x, y - 1);
    }
    std::vector<bool> inside(outside.size());
    // Outline pixels are never marked as outside, so they count as inside here. That matches a
    // filled mask, which includes its own outline.
    for (size_t i = 0; i < inside.size(); ++i) inside[i] = !outside[i];
    return inside;
}

std::vector<std::pair<float, float>> PointsOf(OBJ_OBJECT& object) {
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < object.GetCount(); ++i) out.emplace_back(object.GetAt(i)->x, object.GetAt(i)->y);
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps the CR LF line ends that the CSV test compares. A file that can't be
    // opened gives an empty string, so a missing export fails the comparison rather than stopping
    // the test.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(DrawnObjectCurves, SamplesOfClosedAndOpenCurves) {
    auto image = Blank(64, 64);
    const Points square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    int count = -1;

    // Closed: four segments of ceil(10 / 1) samples, the first sample exactly the second point.
    auto closed = Make(image.get(), 1, square);
    // The closed curve starts on point 1, not point 0. With ten samples per side, indices 0, 10,
    // 20 and 30 fall on (20,10), (20,20), (10,20) and (10,10), and the samples after 30 lead back
    // towards the start.
    std::vector<MTH_2D_DOUBLE> s = closed->GetBezierCoord(1.0f, count);
    ASSERT_EQ(count, 40);
    ASSERT_EQ(s.size(), 40u);
    EXPECT_EQ(s[0].x, 20.0);
    EXPECT_EQ(s[0].y, 10.0);
    EXPECT_EQ(s[10].x, 20.0);  // each segment starts on its control point
    EXPECT_EQ(s[10].y, 20.0);
    EXPECT_EQ(s[30].x, 10.0);  // the last segment runs from the first point back to the second
    EXPECT_EQ(s[30].y, 10.0);

    // Open: from the first point to the last, three segments, no closing segment.
    auto open = Make(image.get(), 3, square);
    s = open->GetBezierCoord(1.0f, count);
    ASSERT_EQ(count, 30);
    EXPECT_EQ(s.front().x, 10.0);
    EXPECT_EQ(s.front().y, 10.0);
    // The last control point is not itself a sample: each segment contributes its start and the
    // steps after it, so the final sample stops about one step short of (10,20). The tolerance of
    // 1.5 allows for that step and a little curvature.
    EXPECT_LT(std::hypot(s.back().x - 10.0, s.back().y - 20.0), 1.5);
    // A closing segment would run from (10,20) back to (10,10), close to x = 10 or left of it. No
    // sample may lie in that strip; the y limits leave out the two end points, which belong there.
    for (const MTH_2D_DOUBLE& p : s) EXPECT_FALSE(p.x < 10.5 && p.y > 11 && p.y < 19) << "no closing segment";

    // Nothing to sample.
    struct Case {
        const char* what;
        short lineType;
        Points points;
        float step;
    };
    const Case none[] = {
        {"polygon type", 0, square, 1.0f},
        {"text type", 5, square, 1.0f},
        {"no points", 1, {}, 1.0f},
        {"one point", 1, {{3, 3}}, 1.0f},
        {"step 0", 1, square, 0.0f},
        {"step NaN", 1, square, NAN},
        {"non-finite points", 1, {{NAN, 0}, {INFINITY, 5}, {0, -INFINITY}}, 1.0f},
    };
    for (const Case& c : none) {
        auto object = Make(image.get(), c.lineType, c.points);
        // Starting from -1 shows that count is really set to 0 when there is nothing to sample,
        // not merely left alone.
        count = -1;
        EXPECT_TRUE(object->GetBezierCoord(c.step, count).empty()) << c.what;
        EXPECT_EQ(count, 0) << c.what;
    }

    // Huge coordinates (from a damaged file) give a bounded sample count.
    auto huge = Make(image.get(), 1, {{0, 0}, {1e30f, 0}, {0, 1e30f}});
    // At step 0.1 a side of 1e30 asks for about 1e31 samples, more than any integer type holds.
    // Converting such a float to an integer is undefined in C++, so the limit has to take effect
    // before the conversion. The result is expected to hit the limit exactly.
    s = huge->GetBezierCoord(0.1f, count);
    EXPECT_EQ(static_cast<size_t>(count), OBJ_OBJECT::kMaxCurveSamples);
}

TEST(DrawnObjectCurves, EverySegmentStartsOnItsPointAndTheReusedBufferGetsTheSameSamples) {
    auto image = Blank(64, 64);
    // Irregular points far enough apart that each segment is sampled at least once at step 1.
    const Points points = {{5, 5}, {30, 8}, {50, 20}, {44, 47}, {20, 55}, {6, 33}, {15, 18}};
    const size_t n = points.size();
    struct Case {
        short lineType;
        size_t segments;
        size_t firstPoint;  // the point the first segment starts on
    };
    // For the seven points the closed type has seven segments starting on point 1, and its last
    // one runs from point 0 to point 1. The open type has six, starting on point 0 and ending at
    // point 6.
    for (const Case& c : {Case{1, n, 1}, Case{3, n - 1, 0}}) {
        auto object = Make(image.get(), c.lineType, points);
        int count = 0;
        const std::vector<MTH_2D_DOUBLE> samples = object->GetBezierCoord(1.0f, count);
        // The buffer arrives with three entries of (-1,-1). They must be replaced and not kept in
        // front of the new samples, otherwise both the size and the first values would differ.
        std::vector<MTH_2D_DOUBLE> reused(3, MTH_2D_DOUBLE(-1, -1));
        object->GetBezierCoord(1.0f, reused);
        ASSERT_EQ(reused.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(reused[i].x, samples[i].x);
            EXPECT_EQ(reused[i].y, samples[i].y);
        }
        // Walk the segments: each starts exactly on its control point, in order round the list.
        size_t at = 0;
        for (size_t k = 0; k < c.segments; ++k) {
            const auto& p = points[(c.firstPoint + k) % n];
            ASSERT_LT(at, samples.size());
            EXPECT_EQ(samples[at].x, p.first) << "type " << c.lineType << " segment " << k;
            EXPECT_EQ(samples[at].y, p.second) << "type " << c.lineType << " segment " << k;
            const auto& q = points[(c.firstPoint + k + 1) % n];
            // The number of samples in a segment is its straight length divided by the step,
            // rounded up. From (5,5) to (30,8) the length is 25.18, so 26 samples follow before
            // the next control point.
            at += static_cast<size_t>(std::ceil(std::hypot(q.first - p.first, q.second - p.second)));
        }
        // The walk has to use up the samples exactly. This rules out an extra sample for the end
        // point of the open curve or a repeated start on the closed one.
        EXPECT_EQ(at, samples.size());
    }
}

TEST(DrawnObjectHits, ControlPointsAndOutlines) {
    auto image = Blank(64, 64);
    struct Case {
        const char* what;
        short lineType;
        Points points;
        float x, y;
        bool element;  // IsElement
        bool outline;  // IsPointOfObject
        // When a control point is hit this is that point; when only a segment is hit it is the
        // point where the segment starts. On the closed triangle, a hit on the closing side from
        // point 2 to point 0 therefore gives 2.
        int selected;  // index of the last selected point after the tests, -1 none
    };
    // A control point is hit up to and including a distance of 1.0, which 11.0 and 11.01 pin down
    // from both sides. The two closed curve cases share one side: the curve bulges past the chord
    // at x = 30, so (32.5,20) hits it while (30,20), right on the chord, does not.
    const Case cases[] = {
        {"a point 1.0 away", 0, {{10, 10}, {30, 10}}, 11.0f, 10.0f, true, true, 0},
        {"a point 1.01 away", 2, {{10, 10}}, 11.01f, 10.0f, false, false, -1},
        {"equal distances: first in the ring", 2, {{10, 10}, {12, 10}}, 11.0f, 10.0f, true, true, 0},
        {"on a segment", 2, {{10, 10}, {30, 10}, {30, 30}}, 30.5f, 20.0f, false, true, 1},
        {"beyond the segment's end on its line", 2, {{10, 10}, {30, 10}}, 31.5f, 10.0f, false, false, -1},
        {"open polyline has no closing segment",
         2,
         {{10, 10}, {30, 10}, {30, 30}},
         20.0f,
         20.0f,
         false,
         false,
         -1},
        {"closed polygon has one", 0, {{10, 10}, {30, 10}, {30, 30}}, 20.0f, 20.5f, false, true, 2},
        {"separate segments: no link between pairs",
         4,
         {{10, 10}, {20, 10}, {30, 10}, {40, 10}},
         25.0f,
         10.0f,
         false,
         false,
         -1},
        {"separate segments: second pair",
         4,
         {{10, 10}, {20, 10}, {30, 10}, {40, 10}},
         35.0f,
         10.5f,
         false,
         true,
         2},
        {"text: points only", 5, {{10, 10}, {30, 10}}, 20.0f, 10.0f, false, false, -1},
        {"closed curve bulging out",
         1,
         {{10, 10}, {30, 10}, {30, 30}, {10, 30}},
         32.5f,
         20.0f,
         false,
         true,
         1},
        {"closed curve inside its chord",
         1,
         {{10, 10}, {30, 10}, {30, 30}, {10, 30}},
         30.0f,
         20.0f,
         false,
         false,
         -1},
        {"open curve start", 3, {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, 12.0f, 10.0f, false, true, 0},
        {"unknown type", 9, {{10, 10}, {30, 10}}, 20.0f, 10.0f, false, false, -1},
    };
    for (const Case& c : cases) {
        auto object = Make(image.get(), c.lineType, c.points);
        EXPECT_EQ(object->IsElement(c.x, c.y), c.element) << c.what;
        EXPECT_EQ(object->GetElement(c.x, c.y) != nullptr, c.element) << c.what;
        // The four queries run on the same object and the selection is read only after the last
        // one. A test added between them must not move the selection, or the index checked below
        // would no longer be the one these calls leave.
        const bool outline = object->IsPointOfObject(c.x, c.y);
        EXPECT_EQ(outline, c.outline) << c.what;
        EXPECT_EQ(object->IsObject(c.x, c.y), c.outline) << c.what;
        if (c.selected >= 0) {
            EXPECT_EQ(object->GetLastSelectedElement(), object->GetAt(c.selected)) << c.what;
        }
        // Curves are left out because the table doesn't fix which point stays selected after a
        // miss on types 1 and 3. For the other types a miss must leave no selection on a fresh
        // object.
        if (c.selected < 0 && c.lineType != 1 && c.lineType != 3) {
            EXPECT_EQ(object->GetLastSelectedElement(), nullptr) << c.what;
        }
    }
    auto empty = Make(image.get(), 0, {});
    EXPECT_FALSE(empty->IsObject(0, 0));
    EXPECT_EQ(empty->GetNearstElement(0, 0), nullptr);
}

TEST(DrawnObjectHits, ListSelectsFirstVisibleHit) {
    auto image = Blank(64, 64);
    // The hidden object has the same outline as the next two and comes first in the list. If
    // visibility were ignored it would win every hit below, and if the search did not stop at the
    // first hit, the last object would.
    OBJ_OBJECT* hidden = AddTo(*image, "hidden", 0, {{10, 10}, {30, 10}, {30, 30}});
    hidden->SetVisible(false);
    OBJ_OBJECT* a = AddTo(*image, "a", 0, {{10, 10}, {30, 10}, {30, 30}});
    AddTo(*image, "b", 0, {{10, 10}, {30, 10}, {30, 30}});
    OBJ_OBJECTS_LIST& list = *image->Objects;
    EXPECT_FALSE(list.IsObject(50, 50));
    EXPECT_EQ(list.GetLastSelectedObject(), nullptr);
    EXPECT_TRUE(list.IsObject(20, 10));
    EXPECT_EQ(list.GetLastSelectedObject(), a);
    EXPECT_TRUE(list.IsElement(30, 30.5f));
    EXPECT_EQ(list.GetLastSelectedObject(), a);
    EXPECT_EQ(a->GetLastSelectedElement(), a->GetAt(2));
    // A miss returns false but keeps the earlier selection, so a caller must look at the return
    // value and not take the selected object as proof of a hit.
    EXPECT_FALSE(list.IsElement(20, 10));  // on the outline, no control point
    EXPECT_EQ(list.GetLastSelectedObject(), a);
}

TEST(DrawnObjectEditing, InsertMoveScaleAndMeasure) {
    auto image = Blank(40, 30);
    auto object = Make(image.get(), 0, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});

    // A point inserted on the hit segment lands between its ends.
    EXPECT_FALSE(object->AddElementOnObject(15, 15));
    // The new point goes in directly after the selected one: the hit lies on the side from point 1
    // to point 2, so it becomes index 2 and the later points move up by one.
    EXPECT_TRUE(object->AddElementOnObject(20, 15));
    EXPECT_EQ(PointsOf(*object), (Points{{10, 10}, {20, 10}, {20, 15}, {20, 20}, {10, 20}}));
    EXPECT_EQ(object->GetCurrent(), object->GetAt(1));  // the cursor stays on the selected point
    // A fresh square is needed here, since the inserted point would shift the mean of the points
    // away from (15,15) and change the indices used below.
    object = Make(image.get(), 0, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});

    // The nearest point is found without a distance limit: (20,20) is 1.41 away, too far for a
    // hit, but is still returned. The call also moves the cursor to it.
    EXPECT_EQ(object->GetNearstElement(19, 19), object->GetAt(2));
    EXPECT_EQ(object->GetCurrent(), object->GetAt(2));
    EXPECT_EQ(object->GetElementAt(-1), nullptr);
    EXPECT_EQ(object->GetElementAt(4), nullptr);
    EXPECT_EQ(object->GetElementAt(3), object->GetAt(3));

    double cx = 0, cy = 0;
    object->GetObjectGravityCenter(&cx, &cy);
    EXPECT_EQ(cx, 15.0);
    EXPECT_EQ(cy, 15.0);
    float box[4];
    object->GetObjectBox(&box[0], &box[1], &box[2], &box[3]);
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{10, 10, 20, 20}));
    auto none = Make(image.get(), 0, {});
    none->GetObjectBox(&box[0], &box[1], &box[2], &box[3]);
    // With no points the minima keep the image size, 40 and 30, and the maxima stay 0. A minimum
    // above its maximum is thus the sign of an empty box.
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{40, 30, 0, 0}));
    none->GetObjectGravityCenter(&cx, &cy);
    EXPECT_TRUE(std::isnan(cx));
    EXPECT_FALSE(none->ScaleBy(2.0));

    // Scaling works about the centre of the points, (15,15): 10 becomes 15 + 2 * (10 - 15) = 5 and
    // 20 becomes 25. An object without points has no such centre, and the call above returns false
    // for it.
    EXPECT_TRUE(object->ScaleBy(2.0));
    EXPECT_EQ(PointsOf(*object), (Points{{5, 5}, {25, 5}, {25, 25}, {5, 25}}));

    // Length: the closing step only for closed types.
    struct LengthCase {
        short lineType;
        double length;
    };
    // After scaling each side is 20 long. Types 0 and 1 count four sides and types 2 and 3 count
    // three; type 4 is expected to count all four as well. Curves are measured along the straight
    // lines between their points, so type 1 gives the same 80 as the polygon.
    for (const LengthCase& c : {LengthCase{0, 80}, {1, 80}, {2, 60}, {3, 60}, {4, 80}}) {
        object->SetLineType(c.lineType);
        // The cursor is put on point 2 first, so the check after GetLength shows that the
        // measurement starts from any cursor position and leaves the cursor on the first point.
        object->GoTo(2);
        EXPECT_DOUBLE_EQ(object->GetLength(), c.length) << c.lineType;
        EXPECT_EQ(object->GetCurrent(), object->GetAt(0));
    }

    // Moving follows the edit rights and forgets patient positions.
    for (short control : {0, 1, 2, 3, 5}) {
        auto moved = Make(image.get(), 0, {{1, 2}, {3, 4}});
        moved->SetControl(control);
        moved->GetAt(0)->is3D = true;
        moved->TranslateObject(MTH_2D_DOUBLE(10, -1));
        // Only the control values 1 and 5 let an object move. When the move is refused, is3D must
        // survive as well, because the patient position still fits the unchanged point.
        const bool allowed = control == 1 || control == 5;
        EXPECT_EQ(PointsOf(*moved), allowed ? (Points{{11, 1}, {13, 3}}) : (Points{{1, 2}, {3, 4}}))
            << control;
        EXPECT_EQ(moved->GetAt(0)->is3D, !allowed) << control;
    }
}

TEST(DrawnObjectMasks, OutlinesOfEachType) {
    auto image = Blank(20, 12);
    struct Case {
        const char* what;
        short lineType;
        Points points;
        std::vector<std::pair<int, int>> marked;
    };
    // Coordinates are truncated to pixels, so (3.5,4.5) marks (3,4). The end of a segment can
    // reach one pixel further: the line from 2.2 to 6.9 also marks column 7. Pixels beyond the
    // image are dropped, which leaves columns 18 and 19 of a line running to 25.
    const Case cases[] = {
        {"horizontal segment",
         2,
         {{2.2f, 5.7f}, {6.9f, 5.7f}},
         {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
        {"one point", 0, {{3.5f, 4.5f}}, {{3, 4}}},
        {"clamped to the image", 2, {{18.5f, 11.5f}, {25, 11.5f}}, {{18, 11}, {19, 11}}},
        {"diagonal", 2, {{1.5f, 1.5f}, {4.5f, 4.5f}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"separate segments skip the odd point",
         4,
         {{1.5f, 1.5f}, {2.5f, 1.5f}, {9.5f, 9.5f}},
         {{1, 1}, {2, 1}}},
        {"text", 5, {{1.5f, 1.5f}, {2.5f, 1.5f}}, {}},
        {"curve of too few samples", 1, {{1.5f, 1.5f}, {1.6f, 1.5f}}, {}},
        {"no points", 0, {}, {}},
    };
    for (const Case& c : cases) {
        auto object = Make(image.get(), c.lineType, c.points);
        std::unique_ptr<DCM_STRUCT> edge = object->GetEdgeFromObject();
        ASSERT_NE(edge, nullptr) << c.what;
        EXPECT_EQ(Marked(*edge), c.marked) << c.what;
        for (auto [x, y] : c.marked) EXPECT_EQ(edge->Data->GetValue(x, y), DCM_BINARY_VALUE) << c.what;
        EXPECT_EQ(edge->GetNbOfCols(), 20);
    }

    // The recorder has to exist before the call that reports the unknown type, since the message
    // is read back from it. An unknown type gives a blank mask and one message, while an object
    // without an image gives no mask at all.
    StdRecordingDialogHandler recorder;
    auto odd = Make(image.get(), 7, {{1, 1}, {5, 5}});
    std::unique_ptr<DCM_STRUCT> blank = odd->GetEdgeFromObject();
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(Marked(*blank).empty());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Problème dans la fonction GetEdgeFromObject");
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_EQ(Make(nullptr, 0, {{1, 1}})->GetEdgeFromObject(), nullptr);
}

TEST(DrawnObjectMasks, FillMatchesAFloodFillFromEveryBorder) {
    // A polygon zig-zagging along anti-diagonals 3 pixels apart over the upper-left half of the
    // image: every row of every diagonal opens a provisional label on its right, some 41,000 in
    // all, more than a fixed table of 32,000 holds.
    Points zigzag;
    // Diagonal k spans about 3k rows, so the 166 diagonals add up to 3 * 166 * 167 / 2 = 41,583
    // rows. The largest coordinate is 1.5 + 3 * 166 = 499.5, still within the 512 pixels.
    for (int k = 1; k <= 166; ++k) {
        const float t = 1.5f + 3.0f * static_cast<float>(k);
        // Odd diagonals run down to the left edge and even ones back up to the top edge. The
        // direction has to alternate so that the link between two neighbours is a short step along
        // the border and not another line across the image.
        if (k % 2 == 1) {
            zigzag.emplace_back(t, 1.5f);
            zigzag.emplace_back(1.5f, t);
        } else {
            zigzag.emplace_back(1.5f, t);
            zigzag.emplace_back(t, 1.5f);
        }
    }
    struct Case {
        const char* what;
        unsigned int w, h;
        short lineType;
        Points points;
        bool inside;                           // whether anything off the outline is inside
        std::pair<int, int> notch = {-1, -1};  // a pixel of a pocket open to the last row or column
    };
    const Case cases[] = {
        {"square in the bottom rows",
         20,
         20,
         0,
         {{5.5f, 15.5f}, {12.5f, 15.5f}, {12.5f, 18.5f}, {5.5f, 18.5f}},
         true},
        {"square against the right column",
         20,
         20,
         0,
         {{15.5f, 5.5f}, {18.5f, 5.5f}, {18.5f, 9.5f}, {15.5f, 9.5f}},
         true},
        {"notch open to the last row",
         20,
         20,
         0,
         {{2.5f, 5.5f},
          {17.5f, 5.5f},
          {17.5f, 18.5f},
          {12.5f, 18.5f},
          {12.5f, 10.5f},
          {7.5f, 10.5f},
          {7.5f, 18.5f},
          {2.5f, 18.5f}},
         true,
         {10, 17}},
        {"notch open to the last column",
         20,
         20,
         0,
         {{5.5f, 2.5f},
          {18.5f, 2.5f},
          {18.5f, 7.5f},
          {10.5f, 7.5f},
          {10.5f, 12.5f},
          {18.5f, 12.5f},
          {18.5f, 17.5f},
          {5.5f, 17.5f}},
         true,
         {16, 10}},
        {"closed curve", 40, 40, 1, {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, true},
        {"zig-zag across 512 x 512", 512, 512, 0, zigzag, true},
    };
    for (const Case& c : cases) {
        auto image = Blank(c.w, c.h);
        auto object = Make(image.get(), c.lineType, c.points);
        std::unique_ptr<DCM_STRUCT> edge = object->GetEdgeFromObject();
        std::unique_ptr<DCM_STRUCT> filled = object->GetBinaryImage();
        ASSERT_NE(filled, nullptr) << c.what;
        // The expected area is built from the object's own outline, so a difference in how lines
        // are drawn can't fail this test. Only the filling is compared.
        const std::vector<bool> expected = FloodFillInside(*edge);
        size_t wrong = 0, insideOnly = 0;
        for (unsigned int y = 0; y < c.h; ++y) {
            for (unsigned int x = 0; x < c.w; ++x) {
                const bool in = expected[y * c.w + x];
                wrong += (filled->Data->GetValue(x, y) == (in ? DCM_BINARY_VALUE : 0)) ? 0 : 1;
                // Pixels inside but off the outline are counted separately. Without this a fill
                // that returned the bare outline could pass on a shape whose interior the
                // reference flood had also lost.
                insideOnly += in && edge->Data->GetValue(x, y) == 0;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.what;
        EXPECT_EQ(insideOnly > 0, c.inside) << c.what;
        if (c.notch.first >= 0) {
            EXPECT_EQ(filled->Data->GetValue(c.notch.first, c.notch.second), 0)
                << c.what << ": the pocket is outside";
        }
    }

    // Open outlines stay outlines, even when their ends meet.
    auto image = Blank(20, 20);
    // The first and last points are equal, so the outline encloses a triangle. Type 2 still isn't
    // filled: whether an area is filled depends on the line type and not on the geometry.
    auto open = Make(image.get(), 2, {{5.5f, 5.5f}, {12.5f, 5.5f}, {12.5f, 12.5f}, {5.5f, 5.5f}});
    EXPECT_EQ(Marked(*open->GetBinaryImage()), Marked(*open->GetEdgeFromObject()));
}

TEST(DrawnObjectStatistics, ValuesInside) {
    auto image = Blank(50, 50);
    const int values[] = {10, 20, 30, 40};
    for (int i = 0; i < 4; ++i) image->Data->SetValue(5 + i, 7, values[i]);
    const double pixelArea = 0.5 * 2.0;
    struct Case {
        const char* what;
        Points points;  // an open polyline along row 7
        int n;
        double mean, median, q1, q3, minimum, maximum, area;
    };
    // Quartiles are actual pixel values, not interpolated ones: for 10, 20, 30, 40 they are 10 and
    // 30, the first and third in order. The median does average the two middle values, which gives
    // 25.
    const Case cases[] = {
        {"no pixel", {}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"one pixel", {{5.5f, 7.5f}}, 1, 10, 10, 10, 10, 10, 10, pixelArea},
        {"two values", {{5.5f, 7.5f}, {6.5f, 7.5f}}, 2, 15, 15, 10, 20, 10, 20, 2 * pixelArea},
        {"four values", {{5.5f, 7.5f}, {8.5f, 7.5f}}, 4, 25, 25, 10, 30, 10, 40, 4 * pixelArea},
    };
    for (const Case& c : cases) {
        // A single point is given type 0, which marks just its own pixel, so n is 1. The other
        // cases use an open polyline along row 7, which covers only the pixels set above.
        auto object = Make(image.get(), c.points.size() == 1 ? 0 : 2, c.points);
        double mean = -1, sd = -1, median = -1, q1 = -1, q3 = -1, area = -1, maximum = -1, minimum = -1;
        EXPECT_EQ(object->GetStats(mean, sd, median, q1, q3, area, maximum, minimum), c.n) << c.what;
        EXPECT_DOUBLE_EQ(mean, c.mean) << c.what;
        EXPECT_DOUBLE_EQ(median, c.median) << c.what;
        EXPECT_DOUBLE_EQ(q1, c.q1) << c.what;
        EXPECT_DOUBLE_EQ(q3, c.q3) << c.what;
        EXPECT_DOUBLE_EQ(minimum, c.minimum) << c.what;
        EXPECT_DOUBLE_EQ(maximum, c.maximum) << c.what;
        EXPECT_DOUBLE_EQ(area, c.area) << c.what;
        EXPECT_DOUBLE_EQ(object->GetArea(), c.area) << c.what;
        EXPECT_DOUBLE_EQ(object->GetMedianValue(), c.median) << c.what;
        if (c.n == 2) {
            // The standard deviation divides by n - 1. For 10 and 20 the squared distances from 15
            // add up to 50, and 50 / 1 gives sqrt(50); dividing by n would give 5. With one value
            // the divisor would be 0, so the result is set to 0 instead.
            EXPECT_DOUBLE_EQ(sd, std::sqrt(50.0)) << c.what;
        }
        if (c.n <= 1) {
            EXPECT_EQ(sd, 0.0) << c.what;
        }
        if (c.n > 0) {
            EXPECT_DOUBLE_EQ(object->GetValMoy(), c.mean) << c.what;
        }
    }
    // Without pixels GetValMoy returns NaN, whereas GetStats reports a mean of 0 and a count of 0.
    // Callers of GetStats have to use the count to tell an empty area from one whose mean is 0.
    EXPECT_TRUE(std::isnan(Make(image.get(), 0, {})->GetValMoy()));
}

TEST(DrawnObjectStatistics, RescaleOfEachModalityAndCsvExport) {
    // The process id in the folder name keeps test processes that run at the same time from
    // overwriting or removing each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("kestrano_obj_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Stored value 100 under each modality's own rescale pair (intercept, slope).
    struct Case {
        const char* what;
        const char* modality;
        double intercept, slope;
        const char* line;  // the CSV line
        double mean;       // GetStats
    };
    // Slope 2 gives 100 * 2 - 1024 = -824. With slope 0 the statistics use 1 instead, so 100 -
    // 1024 = -924, for both MR and CT. The export does the same for CT but keeps 0 for MR and
    // writes -1024.
    const Case cases[] = {
        {"MR", "MR", -1024, 2.0, "12;40;-824", -824},
        {"MR with slope 0: the export keeps it", "MR", -1024, 0.0, "12;40;-1024", -924},
        {"CT in HU", "CT", -1024, 2.0, "12;40;-824", -824},
        {"CT with slope 0 keeps 1", "CT", -1024, 0.0, "12;40;-924", -924},
        {"PT", "PT", 0, 0.25, "12;40;25", 25},
        {"CR", "CR", 200, 0.684, "12;40;268.4", 268.4},
        {"NM stays as stored", "NM", -1024, 2.0, "12;40;100", 100},
    };
    for (const Case& c : cases) {
        auto image = Blank(50, 50);
        DCM_HEADER* header = image->GetHeaderAddress();
        std::strcpy(header->modality, c.modality);
        const std::string m = c.modality;
        if (m == "MR") {
            header->mr.bitField |= 0x2000000;
            header->mr.rescaleIntercept = c.intercept;
            // MR and CR hold the pair as given, but the CT and PT branches narrow it to float. The
            // table uses values for them that a float stores exactly; a slope such as 0.1 would be
            // off by more than the 1e-9 allowed below.
            header->mr.rescaleSlope = c.slope;
        } else if (m == "CT" || m == "NM") {
            // NM gets the same fields filled in as CT, so its case shows that a pair which is
            // present is ignored for that modality, not that it is absent.
            header->ct.bitField |= 0x3000;
            header->ct.rescaleIntercept = static_cast<float>(c.intercept);
            header->ct.rescaleSlope = static_cast<float>(c.slope);
        } else if (m == "PT") {
            header->pt.bitField |= 0x300000;
            header->pt.rescaleIntercept = static_cast<float>(c.intercept);
            header->pt.rescaleSlope = static_cast<float>(c.slope);
        } else {
            header->cr.bitField |= 0x300;
            header->cr.rescaleIntercept = c.intercept;
            header->cr.rescaleSlope = c.slope;
        }
        image->Data->SetValue(12, 40, 100);
        auto object = Make(image.get(), 0, {{12.5f, 40.5f}});
        const auto path = folder / "values.csv";
        // Every case writes to the same path. Removing the old file first makes sure that the text
        // read back comes from this export.
        std::filesystem::remove(path);
        EXPECT_EQ(object->ExportAreaValuesToCSV(path.string()), 1) << c.what;
        EXPECT_EQ(ReadFile(path), std::string("X;Y;Value\r\n") + c.line + "\r\n") << c.what;
        double mean, sd, median, q1, q3, area, maximum, minimum;
        object->GetStats(mean, sd, median, q1, q3, area, maximum, minimum);
        EXPECT_NEAR(mean, c.mean, 1e-9) << c.what;
    }
    auto image = Blank(50, 50);
    const auto path = folder / "none.csv";
    // With no pixels the export returns 0 and creates no file, not even one holding just the
    // header line.
    EXPECT_EQ(Make(image.get(), 0, {})->ExportAreaValuesToCSV(path.string()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(folder);
}

TEST(DrawnObjectStatistics, CtRegionInHounsfieldUnitsAsPydicom) {
    const std::string path = kestrano::testing::PydicomFile("CT_small.dcm");
    if (path.empty() || !kestrano::testing::HavePython()) GTEST_FAIL() << "pydicom or CT_small.dcm missing";
    kestrano::testing::TempDir dir;
    bool ok = false;
    // The array is indexed by row first and the slice end is exclusive, so [30, 10:41] is row 30,
    // columns 10 to 40, 31 values. repr prints enough digits to read back the same double, which
    // the 1e-9 comparisons need.
    const std::string reference = kestrano::testing::RunPythonScript(
        "import pydicom\n"
        "d = pydicom.dcmread('" +
            path +
            "')\n"
            "v = d.pixel_array[30, 10:41].astype(float) * float(d.RescaleSlope) + float(d.RescaleIntercept)\n"
            "print(repr(v.mean()), repr(v.min()), repr(v.max()))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << reference;
    std::istringstream in(reference);
    double mean = 0, minimum = 0, maximum = 0;
    in >> mean >> minimum >> maximum;
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT image(path.c_str(), false, true);
    ASSERT_TRUE(image.IsOk());
    auto object = Make(&image, 2, {{10.5f, 30.5f}, {40.5f, 30.5f}});  // row 30, columns 10 to 40
    double m, sd, median, q1, q3, area, high, low;
    ASSERT_EQ(object->GetStats(m, sd, median, q1, q3, area, high, low), 31);
    EXPECT_NEAR(m, mean, 1e-9);
    EXPECT_NEAR(low, minimum, 1e-9);
    EXPECT_NEAR(high, maximum, 1e-9);
    EXPECT_LT(m, 0.0) << "air and tissue below water read in HU, not as stored values";
}

TEST(ObjectList, UnionsNamesRemovalAndLookup) {
    auto image = Blank(30, 30);
    OBJ_OBJECTS_LIST& list = *image->Objects;
    // An empty list has no mask to give and nothing to delete, so the results are null and false.
    // A list with objects but no match behaves differently on deletion: there the call returns
    // true.
    EXPECT_EQ(list.GetBinaryImage(), nullptr);
    EXPECT_FALSE(list.DeleteObject("A"));

    // An open polyline first contributes its outline; a closed polygon its filled area; an open
    // object later nothing.
    AddTo(*image, "line", 2, {{1.5f, 1.5f}, {4.5f, 1.5f}});
    AddTo(*image, "box", 0, {{10.5f, 10.5f}, {12.5f, 10.5f}, {12.5f, 12.5f}, {10.5f, 12.5f}});
    AddTo(*image, "line", 2, {{1.5f, 20.5f}, {4.5f, 20.5f}});
    AddTo(*image, "box", 0, {{20.5f, 20.5f}, {21.5f, 20.5f}, {21.5f, 21.5f}, {20.5f, 21.5f}});
    std::unique_ptr<DCM_STRUCT> all = list.GetBinaryImage();
    ASSERT_NE(all, nullptr);
    // The first line gives 4 pixels, the first box 3 x 3 = 9 and the second 2 x 2 = 4. The line on
    // row 20 is open and not the first object, so it adds nothing.
    EXPECT_EQ(Marked(*all).size(), 4u + 9u + 4u);
    EXPECT_EQ(all->Data->GetValue(11, 11), DCM_BINARY_VALUE);
    EXPECT_EQ(all->Data->GetValue(2, 20), 0);
    std::unique_ptr<DCM_STRUCT> boxes = list.GetBinaryImage("box");
    EXPECT_EQ(Marked(*boxes).size(), 9u + 4u);
    EXPECT_EQ(Marked(*list.GetBinaryImage("line")).size(), 4u);  // only the base may be open
    EXPECT_EQ(list.GetBinaryImage("none"), nullptr);

    // The vector already holds "box". Names are added to what is there and skipped when present,
    // so two boxes and two lines add just one new entry.
    std::vector<std::string> names = {"box"};
    EXPECT_TRUE(list.GetNameObjects(&names));
    EXPECT_EQ(names, (std::vector<std::string>{"box", "line"}));
    // With two objects of the same name the first one in list order is returned, and the cursor
    // moves to it.
    EXPECT_EQ(list.GetObject("box"), list.GetAt(1));
    EXPECT_EQ(list.GetCurrent(), list.GetAt(1));
    EXPECT_EQ(list.GetObject("none"), nullptr);
}

TEST(ObjectList, DeleteObjectUnlinksAndClearsTheSelection) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> left;
    };
    // The cases cover neighbouring matches in the middle, a list that becomes empty, matches at
    // both ends, and no match. Removing an object while walking the list most easily skips the
    // next one in the first two.
    const Case cases[] = {
        {{"B", "A", "A", "B"}, {"B", "B"}},
        {{"A", "A"}, {}},
        {{"A", "B", "A"}, {"B"}},
        {{"B"}, {"B"}},
    };
    for (const Case& c : cases) {
        auto image = Blank(30, 30);
        OBJ_OBJECTS_LIST& list = *image->Objects;
        std::vector<OBJ_OBJECT*> all;
        for (const std::string& n : c.names) all.push_back(AddTo(*image, n, 0, {{5, 5}, {9, 5}, {9, 9}}));
        // All objects have the same outline, so this hit selects the first one. The selection must
        // then become null if that object is removed, and must stay on it if it is called "B".
        ASSERT_TRUE(list.IsObject(5, 5));
        EXPECT_TRUE(list.DeleteObject("A"));
        std::vector<std::string> left;
        for (int i = 0; i < list.GetCount(); ++i) left.push_back(list.GetAt(i)->GetName());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(list.GetLastSelectedObject(), c.names[0] == "A" ? nullptr : all[0]);
        // The removed objects belong to the caller now.
        for (OBJ_OBJECT* o : all)
            if (o->GetName() == "A") delete o;
    }
}

namespace {

std::unique_ptr<DCM_STRUCT> MaskWith(unsigned int w, unsigned int h,
                                     const std::vector<std::pair<int, int>>& on) {
    auto mask = Blank(w, h);
    for (auto [x, y] : on) mask->Data->SetValue(x, y, DCM_BINARY_VALUE);
    return mask;
}

std::vector<std::pair<int, int>> Square(int x0, int y0, int size) {
    std::vector<std::pair<int, int>> on;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) on.emplace_back(x, y);
    return on;
}

// Pixel centres of (column, row) pairs moved by the offset.
Points Centres(const std::vector<std::pair<int, int>>& pixels, int dx = 0, int dy = 0) {
    Points out;
    for (auto [x, y] : pixels) out.emplace_back(x + dx + 0.5f, y + dy + 0.5f);
    return out;
}

}  // namespace

TEST(ContourTracing, TablesOfMasks) {
    // The trace starts one pixel below the top left corner, goes down the left side, along the
    // bottom, up the right side and back along the top, ending on the corner itself. That makes 4
    // * (5 - 1) = 16 points with no point repeated.
    const std::vector<std::pair<int, int>> squareBorder = {
        {10, 11}, {10, 12}, {10, 13}, {10, 14}, {11, 14}, {12, 14}, {13, 14}, {14, 14},
        {14, 13}, {14, 12}, {14, 11}, {14, 10}, {13, 10}, {12, 10}, {11, 10}, {10, 10}};
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> on;
        short step;
        int dx, dy;
        std::vector<Points> contours;
    };
    // Step 2 keeps points 0, 2, 4 and so on of the full trace, which leaves 8 of 16. A single
    // pixel traces to three points, two of them on its neighbours; every second one would leave
    // just two, and no contour is made.
    const Case cases[] = {
        {"5 x 5 square, step 1", Square(10, 10, 5), 1, 0, 0, {Centres(squareBorder)}},
        {"5 x 5 square, step 2",
         Square(10, 10, 5),
         2,
         0,
         0,
         {Centres({{10, 11}, {10, 13}, {11, 14}, {13, 14}, {14, 13}, {14, 11}, {13, 10}, {11, 10}})}},
        {"offset (10, 20)", Square(10, 10, 5), 1, 10, 20, {Centres(squareBorder, 10, 20)}},
        {"single pixel, step 1", {{7, 9}}, 1, 0, 0, {Centres({{7, 10}, {8, 9}, {7, 9}})}},
        {"single pixel, step 2", {{7, 9}}, 2, 0, 0, {}},
        {"empty mask", {}, 1, 0, 0, {}},
        {"step 0", Square(10, 10, 5), 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto image = Blank(30, 30);
        auto mask = MaskWith(30, 30, c.on);
        const std::vector<std::pair<int, int>> before = Marked(*mask);
        const int n = image->Objects->GetFromBinaryImageWithOffset(mask.get(), nullptr, c.step, c.dx, c.dy);
        // The counts must stop the test on a mismatch, because the loop below indexes both the
        // list and the expected contours by the same i.
        ASSERT_EQ(n, static_cast<int>(c.contours.size())) << c.what;
        ASSERT_EQ(image->Objects->GetCount(), n) << c.what;
        for (int i = 0; i < n; ++i) {
            OBJ_OBJECT* o = image->Objects->GetAt(i);
            EXPECT_EQ(PointsOf(*o), c.contours[static_cast<size_t>(i)]) << c.what;
            EXPECT_EQ(o->GetName(), "Default") << c.what;
            // A traced contour belongs to the image whose list made it and not to the mask, which
            // the caller is free to discard.
            EXPECT_EQ(o->GetIma(), image.get()) << c.what;
        }
        EXPECT_EQ(Marked(*mask), before) << c.what << ": the caller's mask is untouched";
    }
    auto image = Blank(30, 30);
    EXPECT_EQ(image->Objects->GetFromBinaryImage(nullptr, nullptr, 1), 0);
}

TEST(ContourTracing, ModelStyleAndManyRegions) {
    auto image = Blank(200, 200);
    OBJ_OBJECT model(image.get());
    model.SetName("Prostate");
    model.SetLineType(0);
    model.SetLineColor(1, 2, 3);
    // A grid of 100 separate squares of various sizes.
    std::vector<std::pair<int, int>> on;
    // Squares start 19 pixels apart and are 3 to 14 wide, so at least 5 empty pixels separate them
    // and none can merge. The furthest reaches column 186, inside the 200.
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
            for (auto p : Square(2 + 19 * i, 2 + 19 * j, 3 + (i + j) % 12)) on.push_back(p);
    auto mask = MaskWith(200, 200, on);
    EXPECT_EQ(image->Objects->GetFromBinaryImage(mask.get(), &model, 1), 100);
    // The model's handle is in the list from the start, so a contour that copied it along with the
    // name and colour would be caught, as would two contours sharing one.
    std::vector<int32_t> handles = {model.GetHandle()};
    for (int i = 0; i < image->Objects->GetCount(); ++i) {
        OBJ_OBJECT* o = image->Objects->GetAt(i);
        EXPECT_EQ(o->GetName(), "Prostate");
        EXPECT_EQ(o->GetLineType(), 0);
        EXPECT_EQ(o->GetLineColor(), model.GetLineColor());
        for (int32_t h : handles) EXPECT_NE(o->GetHandle(), h);
        handles.push_back(o->GetHandle());
        // Each contour runs round its square's border: 4 (size - 1) points, whose fill is the square.
        std::unique_ptr<DCM_STRUCT> filled = o->GetBinaryImage();
        // The side is worked back from the point count: 16 points give 16 / 4 + 1 = 5, and the
        // fill must have 25 pixels. The points lie on pixel centres, so drawing them again marks
        // the same border pixels they were traced from.
        const size_t side = static_cast<size_t>(o->GetCount()) / 4 + 1;
        EXPECT_EQ(Marked(*filled).size(), side * side);
    }
}
