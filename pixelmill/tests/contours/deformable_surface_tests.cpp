// The deformable contour: the segmentation session's sequence, the greedy and PDE deformations, the
// resampling, copies, and the shape model's files and annealing fit.
#include <Maths/mth_random.h>
#include <Pixelmill/ipg_deformable_surface.h>
#include <Pixelmill/ipg_deformable_surface_cost_fct.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/test_image.h"

namespace {

// A columns x rows image of 0 with a disc of value 1000 (pixels whose centre distance is <= radius).
std::unique_ptr<DCM_STRUCT> DiscImage(unsigned cols, unsigned rows, double cx, double cy, double radius) {
    std::vector<int> v(static_cast<size_t>(cols) * rows, 0);
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x)
            if (std::hypot(x - cx, y - cy) <= radius) v[static_cast<size_t>(y) * cols + x] = 1000;
    return MakeImage(cols, rows, v);
}

// A contour of the points appended to the image's objects (the image owns it).
OBJ_OBJECT* AddContour(DCM_STRUCT& image, const std::string& name,
                       const std::vector<std::pair<float, float>>& pts) {
    // The elements are handed to the object and the object to the image, so the returned pointer
    // is a borrowed one that lasts as long as the image keeps the object.
    auto* object = new OBJ_OBJECT(&image);
    object->SetName(name);
    for (const auto& [x, y] : pts) object->Add(new OBJ_ELEMENT(x, y));
    image.Objects->Add(object);
    return object;
}

// Point i lies at angle 2 pi i / n, so point 0 is (cx + r, cy). The first point is not repeated at
// the end, because a contour closes itself from its last point back to its first.
std::vector<std::pair<float, float>> Circle(double cx, double cy, double r, int n) {
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < n; ++i)
        pts.emplace_back(static_cast<float>(cx + r * std::cos(2 * kPi * i / n)),
                         static_cast<float>(cy + r * std::sin(2 * kPi * i / n)));
    return pts;
}

std::vector<std::pair<float, float>> Points(OBJ_OBJECT* contour) {
    std::vector<std::pair<float, float>> pts;
    for (int32_t i = 0; i < contour->GetCount(); ++i)
        pts.emplace_back(contour->GetAt(i)->x, contour->GetAt(i)->y);
    return pts;
}

// The segmentation session's parameters.
IPG_SNAKE_PARAMETERS SessionParameters() {
    // The initialisation is positional, so reordering the struct's fields would silently reassign
    // these numbers. Tests that need a variation change single fields by name on their own copy.
    return IPG_SNAKE_PARAMETERS{0.6, 0.3, 1.0, 0.05, 4, 9, 0.1, 1000, 1, 0.1, 3};
}

// The session's sequence: the default object, its parameters, then for each image of a series
// SetImage (image, false, name) and DeformContour (false, false); deleted at the end. The contour is
// each image's own object; its points end on the disc's edge.
TEST(Contracts, SessionDeformsTheContourOfEachImageOfASeries) {
    // contour is borrowed from image. Moving a Slice moves the unique_ptr and leaves the
    // DCM_STRUCT where it was, so contour stays valid when the vector takes the slice or grows.
    struct Slice {
        double radius;
        std::unique_ptr<DCM_STRUCT> image;
        OBJ_OBJECT* contour = nullptr;
    };
    std::vector<Slice> series;
    for (double r : {40.0, 36.0, 44.0}) {
        Slice s{r, DiscImage(256, 256, 128, 128, r)};
        // 2 pixels outside the edge, within the gradient's reach.
        s.contour = AddContour(*s.image, "Prostate", Circle(128, 128, r + 2.5, 40));
        series.push_back(std::move(s));
    }
    // One object serves the whole series: the parameters are set once, before the first image, and
    // must survive each SetImage.
    auto snake = std::make_unique<IPG_DEFORMABLE_SURFACE>();
    IPG_SNAKE_PARAMETERS p = SessionParameters();
    snake->SetParameters(&p);
    for (Slice& s : series) {
        ASSERT_TRUE(snake->SetImage(s.image.get(), false, "Prostate"));
        ASSERT_TRUE(snake->DeformContour(false, false));
        EXPECT_EQ(snake->GetContour(), s.contour);
        EXPECT_EQ(s.image->Objects->GetAt(0), s.contour);
        ASSERT_EQ(s.contour->GetCount(), 40);
        // The allowed distance for radius 40 is 39 to 42, and the points began at 42.5. A contour
        // that had not moved would therefore fail.
        for (const auto& [x, y] : Points(s.contour))
            EXPECT_NEAR(std::hypot(x - 128.0, y - 128.0), s.radius + 0.5, 1.5) << "radius " << s.radius;
    }
    // The snake goes first while the images still live, so reading the contours afterwards shows
    // that it did not delete what it borrowed.
    snake.reset();
    // The contours stay with their images.
    for (Slice& s : series) EXPECT_EQ(s.contour->GetCount(), 40);
}

// Far from any edge the measure grows with the contour's length, so a point moved again until it
// stays would walk outward without end; the pass ends all the same.
TEST(DeformableSurface, ContourFarFromEdgesEnds) {
    auto image = DiscImage(64, 64, 32, 32, 4);
    OBJ_OBJECT* contour = AddContour(*image, "c", Circle(32, 32, 24, 16));
    IPG_DEFORMABLE_SURFACE snake;
    IPG_SNAKE_PARAMETERS p = SessionParameters();
    p.MaxIterations = 3;
    snake.SetParameters(&p);
    ASSERT_TRUE(snake.SetImage(image.get(), false, "c"));
    EXPECT_TRUE(snake.DeformContour(false, false));
    EXPECT_EQ(contour->GetCount(), 16);
}

TEST(DeformableSurface, SquareLengthAndCurvature) {
    auto image = MakeImage(32, 32, {});
    OBJ_OBJECT* square = AddContour(*image, "s", {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    IPG_DEFORMABLE_SURFACE snake;
    ASSERT_TRUE(snake.SetImage(image.get(), true, "s"));
    EXPECT_EQ(snake.GetContour(), square);
    EXPECT_DOUBLE_EQ(snake.GetLength(), 40.0);
    EXPECT_DOUBLE_EQ(snake.GetCurvature(), 4.0);
}

// The cases of the contour's operations, each on its own image and object.
TEST(DeformableSurface, Cases) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // An ASSERT that fails inside a lambda leaves that lambda alone, so the loop goes on to the
    // next case. The lambdas capture nothing and build their own image, which keeps the cases
    // independent.
    const Case cases[] = {
        {"two points: no deformation",
         [] {
             auto image = DiscImage(64, 64, 32, 32, 10);
             OBJ_OBJECT* c = AddContour(*image, "c", {{20, 32}, {44, 32}});
             IPG_DEFORMABLE_SURFACE snake;
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             const auto before = Points(c);
             // The two arguments are the resampling flag and nextAfterMove; with two points both
             // combinations tried here refuse and the points stay put.
             EXPECT_FALSE(snake.DeformContour(false, false));
             EXPECT_FALSE(snake.DeformContour(true, true));
             EXPECT_EQ(Points(c), before);
         }},
        {"unknown name: no contour; without a name the first object",
         [] {
             auto image = MakeImage(16, 16, {});
             OBJ_OBJECT* first = AddContour(*image, "a", {{1, 1}, {5, 1}, {5, 5}});
             AddContour(*image, "b", {{2, 2}, {6, 2}, {6, 6}, {2, 6}});
             IPG_DEFORMABLE_SURFACE snake;
             // The name match is case-sensitive: "B" does not find "b". The refused call leaves no
             // contour and no gradient behind.
             EXPECT_FALSE(snake.SetImage(image.get(), true, "B"));
             EXPECT_EQ(snake.GetContour(), nullptr);
             EXPECT_EQ(snake.GetGradient(), nullptr);
             // With false as the second argument the name does not decide: "b" is asked for, yet
             // the first object, with 3 points, is taken. With true the name decides and the
             // 4-point object is found.
             ASSERT_TRUE(snake.SetImage(image.get(), false, "b"));
             EXPECT_EQ(snake.GetContour(), first);
             EXPECT_EQ(snake.GetnbPts(), 3);
             ASSERT_TRUE(snake.SetImage(image.get(), true, "b"));
             EXPECT_EQ(snake.GetnbPts(), 4);
         }},
        {"search range 0: nothing moves",
         [] {
             auto image = DiscImage(64, 64, 32, 32, 10);
             AddContour(*image, "c", Circle(32, 32, 13, 12));
             IPG_DEFORMABLE_SURFACE snake;
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             p.SearchRange = 0;
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             // With a range of 0 the sole candidate is k = 0, the present position, so MovePoint
             // reports 0 for each of the 12 points.
             for (int i = 0; i < 12; ++i) EXPECT_EQ(snake.MovePoint(i), 0);
         }},
        {"equal energies: the lowest k wins; a flat image gives no forces",
         [] {
             auto image = MakeImage(32, 32, {});
             OBJ_OBJECT* c = AddContour(*image, "c", {{0, 10}, {5, 10}, {10, 10}, {10, 20}, {0, 20}});
             IPG_DEFORMABLE_SURFACE snake;
             // p{} zeroes the other weights, so length alone decides. MovePoint prefers the larger
             // measure: shifting (5, 10) by one pixel either way turns two sides of 5 into
             // sqrt(26), about 5.1 each, which beats staying. On the tie k = -1 comes first and
             // gives y = 9.
             IPG_SNAKE_PARAMETERS p{};
             p.LengthWeight = 1.0;
             p.SearchRange = 1;
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             for (const MTH_MATRIX* f : {snake.GetFx(), snake.GetFy()}) {
                 ASSERT_NE(f, nullptr);
                 for (int y = 0; y < 32; ++y)
                     for (int x = 0; x < 32; ++x) ASSERT_EQ(f->Get(y, x), 0.0);
             }
             // The normal of (0, 10) -> (10, 10) is (0, 1): k = -1 and +1 lengthen the contour alike.
             EXPECT_EQ(snake.MovePoint(1), 1);
             EXPECT_FLOAT_EQ(c->GetAt(1)->x, 5.0f);
             EXPECT_FLOAT_EQ(c->GetAt(1)->y, 9.0f);
         }},
        {"nextAfterMove false moves a point until it stays",
         [] {
             // DeformContour moves the image's own points, so both modes need a fresh image and
             // contour to start alike.
             for (bool next : {true, false}) {
                 auto image = DiscImage(64, 64, 32, 32, 12);
                 OBJ_OBJECT* c = AddContour(*image, "c", Circle(32, 32, 14.5, 16));
                 const auto before = Points(c);
                 IPG_DEFORMABLE_SURFACE snake;
                 IPG_SNAKE_PARAMETERS p = SessionParameters();
                 // With a single pass and a search range of 1, one move per point can shift it by
                 // at most 1 pixel. A shift above 1.5 in the other mode thus takes at least two
                 // moves within the pass.
                 p.MaxIterations = 1;
                 snake.SetParameters(&p);
                 ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
                 ASSERT_TRUE(snake.DeformContour(false, next));
                 double largest = 0.0;
                 const auto after = Points(c);
                 for (size_t i = 0; i < after.size(); ++i)
                     largest = std::max(largest, std::hypot(double{after[i].first} - before[i].first,
                                                            double{after[i].second} - before[i].second));
                 if (next)
                     EXPECT_LE(largest, 1.0 + 1e-5);
                 else
                     EXPECT_GT(largest, 1.5);
             }
         }},
        {"resampling halves a 20-pixel segment into four of 5",
         [] {
             auto image = MakeImage(32, 32, {});
             // A side longer than 7 is halved: 20 gives 10 and 10, which are still too long, then
             // four of 5. The short sides of 5 already lie between 3 and 7, so the result has 4 +
             // 1 + 4 + 1 = 10 points.
             OBJ_OBJECT* c = AddContour(*image, "c", {{0, 0}, {20, 0}, {20, 5}, {0, 5}});
             IPG_DEFORMABLE_SURFACE snake;
             IPG_SNAKE_PARAMETERS p{};
             p.MinDistance = 3;
             p.MaxDistance = 7;
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             snake.ResampleContour();
             EXPECT_EQ(snake.GetnbPts(), 10);
             const auto pts = Points(c);
             ASSERT_EQ(pts.size(), 10u);
             for (size_t i = 0; i < pts.size(); ++i) {
                 const auto& a = pts[i];
                 const auto& b = pts[(i + 1) % pts.size()];
                 EXPECT_FLOAT_EQ(std::hypot(b.first - a.first, b.second - a.second), 5.0f) << i;
             }
         }},
        {"resampling with parameters left at 0 halves nothing",
         [] {
             auto image = MakeImage(32, 32, {});
             AddContour(*image, "c", {{0, 0}, {20, 0}, {20, 5}, {0, 5}});
             // No SetParameters call here, so MaxDistance stays 0. Every side is longer than 0,
             // and halving can never bring one down to it, so 0 has to mean no limit for the
             // resampling to end.
             IPG_DEFORMABLE_SURFACE snake;
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             snake.ResampleContour();
             EXPECT_EQ(snake.GetnbPts(), 4);
         }},
        {"resampling a contour shorter than MinDistance everywhere leaves too few points",
         [] {
             auto image = DiscImage(32, 32, 16, 16, 5);
             // The sides are 1 pixel long, so resampling removes points until fewer than 3 remain,
             // too few to deform; DeformContour then returns false although the contour itself
             // still exists.
             AddContour(*image, "c", {{10, 10}, {11, 10}, {11, 11}, {10, 11}});
             auto snake = std::make_unique<IPG_DEFORMABLE_SURFACE>();
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake->SetParameters(&p);
             ASSERT_TRUE(snake->SetImage(image.get(), false, ""));
             OBJ_OBJECT* c = snake->GetContour();
             c->IsElement(11, 10);  // selects a point the resampling deletes
             EXPECT_FALSE(snake->DeformContour(true, false));
             EXPECT_LT(snake->GetnbPts(), 3);
             EXPECT_EQ(c->GetCount(), snake->GetnbPts());
             // The selection must not keep pointing at an element the resampling has deleted.
             EXPECT_EQ(c->GetLastSelectedElement(), nullptr);
         }},
        {"PDE steps: 0 until convergence, -2 one, 10 ten; a singular matrix none",
         [] {
             // asked goes to DeformContourByPDE; lowest and highest bound the number of steps it
             // returns. An exact count is a range of one value, while the run to convergence may
             // take anywhere from 1 to 5000.
             struct Steps {
                 int asked;
                 double elasticity;
                 int lowest;
                 int highest;
             };
             for (const Steps s : {Steps{0, 0.05, 1, 5000}, Steps{-2, 0.05, 1, 1}, Steps{10, 0.05, 10, 10},
                                   Steps{10, 0.0, 0, 0}}) {
                 auto image = DiscImage(64, 64, 32, 32, 12);
                 OBJ_OBJECT* c = AddContour(*image, "c", Circle(32, 32, 14.5, 20));
                 const auto before = Points(c);
                 IPG_DEFORMABLE_SURFACE snake;
                 IPG_SNAKE_PARAMETERS p = SessionParameters();
                 p.Elasticity = s.elasticity;
                 // With elasticity and both shape weights at 0 the matrix cannot be inverted, so
                 // the run must stop before moving anything: 0 steps and the points as they were.
                 if (s.elasticity == 0.0) p.CurvatureWeight = p.LengthWeight = 0.0;
                 snake.SetParameters(&p);
                 ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
                 const int steps = snake.DeformContourByPDE(s.asked);
                 EXPECT_GE(steps, s.lowest) << s.asked;
                 EXPECT_LE(steps, s.highest) << s.asked;
                 if (steps == 0) {
                     EXPECT_EQ(Points(c), before);
                 }
             }
         }},
        {"gradient vector flow: GvfIterations reads 4; a zero flow writes 0",
         [] {
             auto image = MakeImage(24, 16, {});
             AddContour(*image, "c", Circle(12, 8, 4, 8));
             IPG_DEFORMABLE_SURFACE snake(image.get(), "c");
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             snake.GradientVectorFlow();
             EXPECT_EQ(snake.GetParameters()->GvfIterations, 4);
             ASSERT_NE(snake.GetU(), nullptr);
             EXPECT_EQ(snake.GetU()->GetNbRows(), 16);
             EXPECT_EQ(snake.GetU()->GetNbCols(), 24);
             // A flat image has no direction to normalise: a vector of length 0 must not be
             // divided by its length, and the three output images hold plain 0.
             for (DCM_STRUCT* out : {snake.GetXGradient(), snake.GetYGradient(), snake.GetGVFGradient()}) {
                 ASSERT_NE(out, nullptr);
                 for (int v : Values(*out)) ASSERT_EQ(v, 0);
             }
             // A flow on a real edge is a unit vector x 1000.
             auto disc = DiscImage(24, 16, 12, 8, 4);
             AddContour(*disc, "c", Circle(12, 8, 6, 8));
             ASSERT_TRUE(snake.SetImage(disc.get(), false, ""));
             snake.GradientVectorFlow();
             const std::vector<int> gx = Values(*snake.GetXGradient());
             const std::vector<int> gy = Values(*snake.GetYGradient());
             // Pixels without flow are skipped below, so this flag keeps the loop from passing
             // when it has checked nothing.
             bool some = false;
             for (size_t i = 0; i < gx.size(); ++i) {
                 if (gx[i] == 0 && gy[i] == 0) continue;
                 some = true;
                 // The components are stored as whole numbers; an error below 1 in each shifts the
                 // length by less than 1.42, which 2.0 covers.
                 EXPECT_NEAR(std::hypot(gx[i], gy[i]), 1000.0, 2.0);
             }
             EXPECT_TRUE(some);
         }},
        {"an image of another size rebuilds the flow matrices",
         [] {
             auto small = DiscImage(16, 16, 8, 8, 4);
             auto large = DiscImage(40, 30, 20, 15, 8);
             AddContour(*large, "c", Circle(20, 15, 10, 12));
             // The object is first built on a 16 x 16 image without a contour; SetImage then
             // brings both a contour and matrices of 30 rows by 40 columns.
             IPG_DEFORMABLE_SURFACE snake(small.get(), "c");
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(large.get(), false, ""));
             for (const MTH_MATRIX* m : {snake.GetFx(), snake.GetFy(), snake.GetU(), snake.GetV()}) {
                 ASSERT_NE(m, nullptr);
                 EXPECT_EQ(m->GetNbRows(), 30);
                 EXPECT_EQ(m->GetNbCols(), 40);
             }
             snake.SetGVF(true);
             snake.GradientVectorFlow();
             EXPECT_EQ(snake.DeformContourByPDE(3), 3);
         }},
        {"coinciding points: length 0, curvature 0, no normal",
         [] {
             auto image = DiscImage(16, 16, 8, 8, 4);
             // The three sides have length 0, so angles and normals have nothing to divide by. The
             // exact comparisons with 0.0 also catch a NaN, which equals nothing.
             OBJ_OBJECT* c = AddContour(*image, "c", {{3, 3}, {3, 3}, {3, 3}});
             IPG_DEFORMABLE_SURFACE snake;
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake.SetParameters(&p);
             ASSERT_TRUE(snake.SetImage(image.get(), false, ""));
             EXPECT_EQ(snake.GetLength(), 0.0);
             EXPECT_EQ(snake.GetCurvature(), 0.0);
             EXPECT_EQ(snake.MovePoint(1), 0);
             EXPECT_FLOAT_EQ(c->GetAt(1)->x, 3.0f);
             EXPECT_FLOAT_EQ(c->GetAt(1)->y, 3.0f);
         }},
        {"without gradient or contour nothing runs",
         [] {
             IPG_DEFORMABLE_SURFACE snake;
             IPG_SNAKE_PARAMETERS p = SessionParameters();
             snake.SetParameters(&p);
             auto image = MakeImage(16, 16, {});
             OBJ_OBJECT* c = AddContour(*image, "c", Circle(8, 8, 4, 6));
             // A contour set by hand brings no gradient, as no image was given. The calls that
             // need one return 0 or false, or do nothing, and leave the points alone.
             snake.SetContour(c);
             const auto before = Points(c);
             EXPECT_EQ(snake.GetEnergy(), 0.0);
             EXPECT_EQ(snake.MovePoint(0), 0);
             EXPECT_FALSE(snake.DeformContour(false, false));
             snake.GradientVectorFlow();
             snake.ComputeGradient();
             EXPECT_EQ(snake.DeformContourByPDE(5), 0);
             EXPECT_EQ(Points(c), before);
             EXPECT_FALSE(snake.SetImage(nullptr, false, ""));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// Copies own what they hold: source and copy delete in either order, and moving one's points never
// moves the other's.
TEST(DeformableSurface, CopiesAndAssignmentsOwnTheirData) {
    auto image = DiscImage(48, 48, 24, 24, 8);
    AddContour(*image, "c", Circle(24, 24, 10, 12));
    for (bool sourceFirst : {true, false}) {
        auto source = std::make_unique<IPG_DEFORMABLE_SURFACE>(image.get(), "c");
        IPG_SNAKE_PARAMETERS p = SessionParameters();
        source->SetParameters(&p);
        ASSERT_TRUE(source->SetImage(image.get(), false, ""));
        source->GradientVectorFlow();
        source->SetCenter(3.0, 4.0);
        auto copy = std::make_unique<IPG_DEFORMABLE_SURFACE>(source.get(), image.get());
        // This object gets its content by assignment and is then assigned to itself, which must
        // not free data before it is read.
        auto assigned = std::make_unique<IPG_DEFORMABLE_SURFACE>();
        *assigned = *source;
        *assigned = *assigned;
        for (IPG_DEFORMABLE_SURFACE* s : {copy.get(), assigned.get()}) {
            ASSERT_NE(s->GetContour(), nullptr);
            EXPECT_NE(s->GetContour(), source->GetContour());
            EXPECT_EQ(Points(s->GetContour()), Points(source->GetContour()));
            EXPECT_EQ(s->GetnbPts(), 12);
            EXPECT_DOUBLE_EQ(s->GetCenterX(), 3.0);
            EXPECT_NE(s->GetGradient(), nullptr);
            EXPECT_EQ(s->GetParameters()->SearchRange, 1);
        }
        EXPECT_NE(copy->GetU(), source->GetU());
        EXPECT_NE(copy->GetFx(), source->GetFx());
        EXPECT_EQ(copy->GetFx()->Get(24, 14), source->GetFx()->Get(24, 14));
        copy->GetContour()->GetAt(0)->x += 5;
        EXPECT_NE(copy->GetContour()->GetAt(0)->x, source->GetContour()->GetAt(0)->x);
        EXPECT_TRUE(copy->DeformContour(false, false));
        // With source gone, assigned must still deform using its own gradient and contour. In the
        // other order source goes last; resetting a pointer that is already empty does nothing.
        if (sourceFirst) {
            source.reset();
            EXPECT_TRUE(assigned->DeformContour(false, true));
        }
        copy.reset();
        assigned.reset();
        source.reset();
    }
    // A setter given what the object already holds keeps it.
    IPG_DEFORMABLE_SURFACE snake(image.get(), "c");
    MTH_MATRIX* u = snake.GetU();
    // For the length of this call two owners name the same matrix. A setter that freed its old
    // matrix before storing the new one would be left with a dangling pointer, so it has to notice
    // that both are the same.
    snake.SetU(std::unique_ptr<MTH_MATRIX>(u));
    EXPECT_EQ(snake.GetU(), u);
    snake.SetU(std::make_unique<MTH_MATRIX>(2, 2, 1));
    EXPECT_EQ(snake.GetU()->GetNbRows(), 2);
}

// ---------------------------------------------------------------------------------------------
// Shape model

class ShapeModel : public ::testing::Test {
  protected:
    // BadFilesLeaveNoModel also calls this by hand to put the good files back; create_directories
    // accepts a folder that exists already. The process id and test name keep concurrent tests
    // apart.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("kestrano_shape_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // A square of side 10 mm centred on (15, 15) mm; mode 0 scales it, mode 1 has no spread.
        Write("mean.txt", "7\t4\n10.0\t10.0\n20.0\t10.0\n20.0\t20.0\n10.0\t20.0\n");
        // A count, then one value per mode. The model keeps a spread for each: -4.0 is read as
        // 2.0, the square root of its magnitude.
        Write("values.txt", "2\n-4.0\n0.0\n");
        // One column per mode, two rows per point: x, then y. Column 0 gives point 2, in rows 4
        // and 5, the displacement (0.5, 0.5), away from the centre as for the other corners.
        Write("vectors.txt", "-0.5\t1\n-0.5\t0\n0.5\t0\n-0.5\t0\n0.5\t0\n0.5\t0\n-0.5\t0\n0.5\t0\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a loader opens it. Binary mode keeps "\r\n" as written.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::unique_ptr<IPG_DEFORMABLE_SURFACE> Load(DCM_STRUCT* image) {
        return std::make_unique<IPG_DEFORMABLE_SURFACE>(Path("mean.txt"), Path("values.txt"),
                                                        Path("vectors.txt"), image);
    }
    // A 64 x 64 image with a bright square, pixel size 0.5 mm.
    std::unique_ptr<DCM_STRUCT> Image(double pixelSize) {
        std::vector<int> v(64 * 64, 0);
        // The square covers columns 20 to 39 and rows 24 to 43, 20 pixels a side, which is 10 mm
        // at 0.5 mm per pixel, the size of the mean shape.
        for (int y = 24; y < 44; ++y)
            for (int x = 20; x < 40; ++x) v[y * 64 + x] = 1000;
        auto image = MakeImage(64, 64, v);
        image->GetHeaderAddress()->rowPixelSize = pixelSize;
        image->GetHeaderAddress()->colPixelSize = pixelSize;
        return image;
    }

    std::filesystem::path dir;
};

TEST_F(ShapeModel, ReadsTheModelAndConvertsMillimetres) {
    struct Case {
        double pixelSize;
        float firstX;
    };
    // 10 mm at 0.5 mm per pixel is pixel 20. At 0.01 mm the same division would give 1000, far
    // outside the image; the expected 10.0 means that the millimetres are taken unconverted.
    for (const Case c : {Case{0.5, 20.0f}, Case{0.01, 10.0f}}) {
        auto image = Image(c.pixelSize);
        auto snake = Load(image.get());
        ASSERT_TRUE(snake->HasModel());
        EXPECT_EQ(snake->GetnbPts(), 4);
        EXPECT_EQ(snake->GetnbVP(), 2);
        EXPECT_EQ(snake->GetEigenValues(), (std::vector<double>{2.0, 0.0}));
        EXPECT_EQ(snake->GetEigenVectors()->Get(0, 1), 1.0);
        EXPECT_EQ(snake->GetEigenVectors()->Get(7, 0), 0.5);
        OBJ_OBJECT* contour = snake->GetContour();
        ASSERT_EQ(contour->GetCount(), 4);
        EXPECT_FLOAT_EQ(contour->GetAt(0)->x, c.firstX);
        EXPECT_FLOAT_EQ(contour->GetAt(2)->y, 2 * c.firstX);
        EXPECT_DOUBLE_EQ(snake->GetCenterX(), 1.5 * c.firstX);
        EXPECT_DOUBLE_EQ(snake->GetParameters()->ImageWeight, 5.8);
        EXPECT_EQ(snake->GetParameters()->SearchRange, 2);
        EXPECT_NE(snake->GetGradient(), nullptr);
        // The model's contour is the object's own; the caller may take it over.
        std::unique_ptr<OBJ_OBJECT> taken = snake->ReleaseContour();
        EXPECT_EQ(taken.get(), contour);
    }
}

TEST_F(ShapeModel, BadFilesLeaveNoModel) {
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"mean.txt", "4\n10 10\n20 10\n20 20\n10 20\n"},   // a one-integer header
        {"mean.txt", "7 4\n10 10\n20 10\n20 20\n"},        // fewer points than announced
        {"mean.txt", "7 2000000000\n10 10\n"},             // a huge count
        {"mean.txt", "7 4\n10 10\n20 x\n20 20\n10 20\n"},  // a malformed number
        {"mean.txt", "7 0\n"},                             // no point
        {"values.txt", "2\n-4.0\n"},                       // fewer values than announced
        {"values.txt", "65535\n1\n"},                      // beyond a short count
        {"values.txt", "2\n1e60\n1\n"},                    // beyond single precision
        {"vectors.txt", "-0.5\t1\n-0.5\t0\n0.5\t0\n"},     // truncated
        {"missing.txt", ""},                               // a file that does not exist
    };
    auto image = Image(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The previous case left a bad or missing file, so the three good ones are written again
        // and just one file is bad at a time.
        SetUp();
        if (std::string(c.file) == "missing.txt")
            std::filesystem::remove(dir / "vectors.txt");
        else
            Write(c.file, c.text);
        auto snake = Load(image.get());
        EXPECT_FALSE(snake->HasModel());
        EXPECT_EQ(snake->GetContour(), nullptr);
        EXPECT_EQ(snake->GetnbPts(), 0);
        IPG_DEFORMABLE_SURFACE_COST_FCT fit(snake.get(), 2);
        EXPECT_FALSE(fit.Apply());
    }
    // White space of any kind and "," decimals read as well.
    SetUp();
    // Line breaks carry no meaning and a comma is a decimal sign, not a separator: "10,0 10.0" is
    // the point (10, 10).
    Write("mean.txt", "7 4   10,0 10.0\r\n20.0\n10.0 20.0 20.0 10.0 20.0");
    EXPECT_TRUE(Load(image.get())->HasModel());
}

// Displacements convert like the mean shape: x by the column pixel size, y by the row pixel size.
TEST_F(ShapeModel, DisplacementsConvertLikeTheMeanShape) {
    auto image = Image(0.5);
    // Corner 2 at (20, 20) mm becomes x = 20 / 0.5 = 40 and y = 20 / 0.25 = 80.
    image->GetHeaderAddress()->rowPixelSize = 0.25;
    auto snake = Load(image.get());
    ASSERT_TRUE(snake->HasModel());
    OBJ_OBJECT* mean = snake->GetContour();
    EXPECT_FLOAT_EQ(mean->GetAt(2)->x, 40.0f);
    EXPECT_FLOAT_EQ(mean->GetAt(2)->y, 80.0f);
    IPG_DEFORMABLE_SURFACE_COST_FCT fit(snake.get(), 2);
    fit.SetCentering(false);
    for (int32_t i = 0; i < 4; ++i) fit.GetPatternContour()->Add(new OBJ_ELEMENT(mean->GetAt(i)));
    // The weight multiplies the mode directly, without its spread of 2.0: 2 * 0.5 mm = 1 mm, which
    // is 2 pixels in x and 4 in y.
    const double weights[] = {2.0, 0.0};
    ASSERT_TRUE(fit.CreateNewSolution(weights));
    // Point 2 moves by (0.5, 0.5) mm x 2: (2, 4) pixels.
    EXPECT_FLOAT_EQ(fit.GetContour()->GetAt(2)->x, 42.0f);
    EXPECT_FLOAT_EQ(fit.GetContour()->GetAt(2)->y, 84.0f);
}

// The fit: reproducible with a fixed random clock, centred on the snake's centre, the zero-spread
// mode weighted 0; a pattern of the wrong size refuses.
TEST_F(ShapeModel, AnnealingFit) {
    StdRecordingDialogHandler dialogs;
    static const auto clock = []() -> long { return 123456; };
    // The clock outlives this test's objects, so the previous one is kept and put back at the end.
    const Mth_RandomClock previous = Mth_SetRandomClock(clock);
    auto image = Image(0.5);
    auto snake = Load(image.get());
    ASSERT_TRUE(snake->HasModel());
    // The mean shape is centred on (30, 30). Asking for (30, 34) makes the centring visible as a
    // shift of 4 pixels in y.
    snake->SetCenter(30.0, 34.0);

    auto fit = [&](int patternPoints, std::vector<double>& weights) {
        // Both runs must draw the same numbers; without this reset the second would go on where
        // the first stopped.
        Mth_ResetRandomGenerators();
        IPG_DEFORMABLE_SURFACE_COST_FCT f(snake.get(), snake->GetnbVP());
        for (int i = 0; i < patternPoints; ++i) {
            const OBJ_ELEMENT* p = snake->GetContour()->GetAt(i % 4);
            f.GetPatternContour()->Add(new OBJ_ELEMENT(p->x, p->y));
        }
        const bool ok = f.Apply();
        // The weights and points are copied out because f dies with the call. The contour is read
        // after success alone.
        weights.assign(f.GetParameters(), f.GetParameters() + f.GetNbParams());
        std::vector<std::pair<float, float>> pts;
        if (ok) pts = Points(f.GetContour());
        return std::make_pair(ok, pts);
    };
    std::vector<double> w1, w2, w3;
    const auto first = fit(4, w1);
    const auto second = fit(4, w2);
    ASSERT_TRUE(first.first);
    // Exact equality is meant: the same clock and the same starting state give the same draws and
    // so the same arithmetic.
    EXPECT_EQ(first.second, second.second);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(w1[1], 0.0);
    double gx = 0.0, gy = 0.0;
    for (const auto& [x, y] : first.second) {
        gx += x / 4.0;
        gy += y / 4.0;
    }
    EXPECT_NEAR(gx, 30.0, 1e-4);
    EXPECT_NEAR(gy, 34.0, 1e-4);
    // The caller's contour never moves.
    EXPECT_FLOAT_EQ(snake->GetContour()->GetAt(0)->x, 20.0f);
    EXPECT_FALSE(fit(3, w3).first);
    Mth_SetRandomClock(previous);
}

}  // namespace
