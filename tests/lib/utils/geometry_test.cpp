/*
 * Tests the geometry records: ray casts against axis-aligned boxes, triangles, oriented boxes and
 * planes; bounding-box transforms; box overlap; and triangle-box intersection, the last both
 * against fixed cases and against a clipping reference on random input. The main behaviours run as
 * parameterised suites whose case structs carry a Name, printed through PrintTo so each failure
 * names its case. Less used members go in the Records suite, where each TCheck holds its own
 * assertions in a lambda. Every cast goes through Ray, and most cases share kUnitBox and kFlat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "rtl/exceptions.h"
#include "utils/Vantrel.Utils.Geometry.h"

namespace {

using namespace vantrel;

constexpr float kPi = std::numbers::pi_v<float>;

// Compares each coordinate within a tolerance, for results that pass through rotations or
// normalisation and so cannot be compared exactly.
void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, double ATolerance = 1e-6) {
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

// Set stores the third argument as the ray's T (RayRecordAndBoxFromBoundingBox reads it back as
// 50). A limit of 1000 lies well beyond every distance these cases reach.
TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData ray;
  ray.Set(AStart, ADir, 1000);
  return ray;
}

// kUnitBox spans -1..1 on each axis. kFlat lies in z = 0 with its right angle at the origin, and
// its front face looks along +z: TriangleCast expects normal (0, 0, 1) and hits only for rays
// heading down.
const TAABB kUnitBox{{-1, -1, -1}, {1, 1, 1}};
const TTriangle kFlat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// A test case that checks itself, for the lean tables of the less used members.
struct TCheck {
  const char* Name;
  std::function<void()> Run;
};

// gtest prints parameters through PrintTo. A std::function has no printer, so only the name is
// shown.
void PrintTo(const TCheck& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

// --- Slab cast -----------------------------------------------------------------------------------

struct TSlabCase {
  const char* Name;
  TPoint3D Start;
  TPoint3D Dir;
  float Expected;
};

void PrintTo(const TSlabCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class SlabCast : public testing::TestWithParam<TSlabCase> {};

// Raycast without a result gives the ray parameter of the entry face, the exit face when the start
// is inside, or -1 on a miss. For Entry, starting at z = -5 with dir (0, 0, 1), the face z = -1 is
// reached at t = 4. For UnnormalisedDir, dir (0, 0, 2) reaches it at t = 2, because t counts
// multiples of the direction. A ray running along the min face hits, and one along the max face
// misses.
TEST_P(SlabCast, GivesParameter) {
  EXPECT_EQ(kUnitBox.Raycast(Ray(GetParam().Start, GetParam().Dir)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Geometry, SlabCast,
                         testing::Values(TSlabCase{"Entry", {0, 0, -5}, {0, 0, 1}, 4},
                                         TSlabCase{"InsideGivesExit", {0, 0, 0}, {0, 0, 1}, 1},
                                         TSlabCase{"Behind", {0, 0, 5}, {0, 0, 1}, -1},
                                         TSlabCase{"Beside", {2, 0, -5}, {0, 0, 1}, -1},
                                         TSlabCase{"Reverse", {0, 0, 5}, {0, 0, -1}, 4},
                                         TSlabCase{"UnnormalisedDir", {0, 0, -5}, {0, 0, 2}, 2},
                                         TSlabCase{"GrazesMinFace", {-1, 0, -5}, {0, 0, 1}, 4},
                                         TSlabCase{"GrazesMaxFace", {1, 0, -5}, {0, 0, 1}, -1}));

// The box does not supply the normal: on a hit, the result copies the ray's Normal field, and the
// point is start + 4 * dir = (0, 0, -1).
TEST(Geometry, BoxCastResultCopiesRayNormal) {
  TRaycastData ray = Ray({0, 0, -5}, {0, 0, 1});
  ray.Normal = {7, 8, 9};
  TRaycastResult result;
  EXPECT_TRUE(kUnitBox.Raycast(ray, result));
  EXPECT_EQ(result, (TRaycastResult{4, {7, 8, 9}, true, {0, 0, -1}}));

  // The result is prefilled with a hit, to show that a miss resets every field, not only T.
  result = {5, {1, 2, 3}, true, {4, 5, 6}};
  EXPECT_FALSE(kUnitBox.Raycast(Ray({0, 0, 5}, {0, 0, 1}), result));
  EXPECT_EQ(result, (TRaycastResult{-1, {}, false, {}}));
}

TEST(Geometry, RayRecordAndBoxFromBoundingBox) {
  // FromBoundingBox reads six floats as min x, y, z followed by max x, y, z.
  EXPECT_EQ(TAABB::FromBoundingBox({1, 2, 3, 4, 5, 6}).Min, TPoint3D({1, 2, 3}));
  EXPECT_EQ(TAABB::FromBoundingBox({1, 2, 3, 4, 5, 6}).Max, TPoint3D({4, 5, 6}));

  TRaycastData ray;
  ray.Toi = 2;
  ray.Normal = {0, 1, 0};
  // Set replaces start, direction and T but keeps the Toi and Normal set beforehand.
  ray.Set({1, 1, 1}, {0, 0, 3}, 50);
  EXPECT_EQ(ray.T, 50);
  EXPECT_EQ(ray.Toi, 2);
  EXPECT_EQ(ray.Normal, TPoint3D({0, 1, 0}));
  // The impact point is start + Toi * dir: (1, 1, 1) + 2 * (0, 0, 3) = (1, 1, 7).
  EXPECT_EQ(ray.GetImpactPoint(), TPoint3D({1, 1, 7}));
}

// --- Ray-triangle cast ---------------------------------------------------------------------------

struct TTriangleCastCase {
  const char* Name;
  TPoint3D Start;
  TPoint3D Dir;
  bool Hit;
  float T = -1;
  TPoint3D Point{};
};

void PrintTo(const TTriangleCastCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class TriangleCast : public testing::TestWithParam<TTriangleCastCase> {};

TEST_P(TriangleCast, HitsFrontFaceOnly) {
  const TTriangleCastCase& c = GetParam();
  // The 9s make a miss visible: the result must be overwritten with a default TRaycastResult, not
  // left alone.
  TRaycastResult result{9, {9, 9, 9}, true, {9, 9, 9}};
  EXPECT_EQ(kFlat.Raycast(Ray(c.Start, c.Dir), &result), c.Hit);
  const TRaycastResult expected = c.Hit ? TRaycastResult{c.T, {0, 0, 1}, true, c.Point} : TRaycastResult{};
  EXPECT_EQ(result, expected);
  // All three overloads must agree: with a result pointer, returning the distance only, and with a
  // null pointer.
  EXPECT_EQ(kFlat.Raycast(Ray(c.Start, c.Dir)), c.Hit ? c.T : -1);
  EXPECT_EQ(kFlat.Raycast(Ray(c.Start, c.Dir), nullptr), c.Hit);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, TriangleCast,
    testing::Values(TTriangleCastCase{"Inside", {0.25f, 0.25f, 1}, {0, 0, -1}, true, 1, {0.25f, 0.25f, 0}},
                    TTriangleCastCase{"BackFace", {0.25f, 0.25f, -1}, {0, 0, 1}, false},
                    TTriangleCastCase{"Vertex", {0, 0, 1}, {0, 0, -1}, true, 1, {0, 0, 0}},
                    TTriangleCastCase{"Edge", {0.5f, 0.5f, 1}, {0, 0, -1}, true, 1, {0.5f, 0.5f, 0}},
                    TTriangleCastCase{"JustOutside", {0.5f, 0.5001f, 1}, {0, 0, -1}, false},
                    TTriangleCastCase{"Parallel", {0.25f, 0.25f, 1}, {1, 0, 0}, false},
                    TTriangleCastCase{"PlaneBehind", {0.25f, 0.25f, -1}, {0, 0, -1}, false},
                    TTriangleCastCase{
                        "UnnormalisedDir", {0.25f, 0.25f, 2}, {0, 0, -2}, true, 1, {0.25f, 0.25f, 0}}));

// All three vertices lie on one line, so the triangle has no normal. The cast must miss and clear
// the result, and ClosestPoint2 must still return finite coordinates.
TEST(Geometry, DegenerateTriangleMissesWithoutNaN) {
  const TTriangle line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  TRaycastResult result{3, {3, 3, 3}, true, {3, 3, 3}};
  EXPECT_FALSE(line.Raycast(Ray({1, 1, 5}, {0, 0, -1}), &result));
  EXPECT_EQ(result, TRaycastResult{});
  EXPECT_EQ(line.Raycast(Ray({1, 1, 5}, {0, 0, -1})), -1);
  const TPoint3D closest = line.ClosestPoint2({0, 5, 0});
  EXPECT_FALSE(std::isnan(closest.X) || std::isnan(closest.Y) || std::isnan(closest.Z));
}

// --- TransformBoundingBox ------------------------------------------------------------------------

struct TTransformCase {
  const char* Name;
  TMatrix3D Matrix;
  TBoundingBox Expected;
};

void PrintTo(const TTransformCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class TransformBox : public testing::TestWithParam<TTransformCase> {};

TEST_P(TransformBox, SpansTransformedCorners) {
  // The -1..1 box is mapped by each matrix, and the result must span the transformed corners. For
  // TurnZ45, the corners (±1, ±1) reach ±sqrt(2) on x and y while z stays ±1. For NegativeScale,
  // min and max swap under the mirror yet must still come out ordered.
  const TBoundingBox actual = TransformBoundingBox({-1, -1, -1, 1, 1, 1}, GetParam().Matrix);
  const TBoundingBox& expected = GetParam().Expected;
  ExpectNear(actual.MinPoint(), expected.MinPoint());
  ExpectNear(actual.MaxPoint(), expected.MaxPoint());
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, TransformBox,
    testing::Values(
        TTransformCase{"Identity", TMatrix3D::Identity(), {-1, -1, -1, 1, 1, 1}},
        TTransformCase{"Translation", TMatrix3D::CreateTranslation({1, 2, 3}), {0, 1, 2, 2, 3, 4}},
        TTransformCase{"Scaling", TMatrix3D::CreateScaling({2, 3, 4}), {-2, -3, -4, 2, 3, 4}},
        TTransformCase{"TurnZ45",
                       TMatrix3D::CreateRotationZ(kPi / 4),
                       {-1.4142135f, -1.4142135f, -1, 1.4142135f, 1.4142135f, 1}},
        TTransformCase{"NegativeScale", TMatrix3D::CreateScaling({-2, 1, -1}), {-2, -1, -1, 2, 1, 1}}));

// --- Box overlap ---------------------------------------------------------------------------------

struct TOverlapCase {
  const char* Name;
  TAABB Other;
  bool Expected;
};

void PrintTo(const TOverlapCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class BoxOverlap : public testing::TestWithParam<TOverlapCase> {};

// Both argument orders are checked, and SharedFace shows that boxes which only touch count as
// overlapping.
TEST_P(BoxOverlap, IsSymmetric) {
  EXPECT_EQ(AABBOverlap(kUnitBox, GetParam().Other), GetParam().Expected);
  EXPECT_EQ(AABBOverlap(GetParam().Other, kUnitBox), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, BoxOverlap,
    testing::Values(TOverlapCase{"SharedFace", {{1, -1, -1}, {3, 1, 1}}, true},
                    TOverlapCase{"ApartOnX", {{1.5f, -1, -1}, {3, 1, 1}}, false},
                    TOverlapCase{"ApartOnY", {{-1, -3, -1}, {1, -1.5f, 1}}, false},
                    TOverlapCase{"ApartOnZ", {{-1, -1, 2}, {1, 1, 3}}, false},
                    TOverlapCase{"Contained", {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}, true}));

// --- Triangle against box ------------------------------------------------------------------------

struct TTriangleBoxCase {
  const char* Name;
  TTriangle Triangle;
  bool Expected;
};

void PrintTo(const TTriangleBoxCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class TriangleBox : public testing::TestWithParam<TTriangleBoxCase> {};

TEST_P(TriangleBox, SeparatingAxes) {
  EXPECT_EQ(GetParam().Triangle.IntersectsWith(TAABB{{0, 0, 0}, {1, 1, 1}}), GetParam().Expected);
}

// The box is 0..1 on each axis. EdgeCrossAxis overlaps it in x and y, and its plane z = 0.5 cuts
// the box, but its edge x + y = 2.8 passes beyond the corner sum 2, so only an edge-cross axis
// separates them. NormalAxis lies on x + y + z = 3.5, beyond the farthest corner sum of 3.
// PlaneCutsCorner at 2.9 does cut that corner, and touching a corner counts as a hit.
INSTANTIATE_TEST_SUITE_P(
    Geometry, TriangleBox,
    testing::Values(
        TTriangleBoxCase{"Inside", {{0.2f, 0.2f, 0.2f}, {0.8f, 0.2f, 0.2f}, {0.2f, 0.8f, 0.2f}}, true},
        TTriangleBoxCase{"SlicesThrough", {{-1, -1, 0.5f}, {3, -1, 0.5f}, {-1, 3, 0.5f}}, true},
        TTriangleBoxCase{"EdgeCrossAxis", {{2, 0.8f, 0.5f}, {0.8f, 2, 0.5f}, {2, 2, 0.5f}}, false},
        TTriangleBoxCase{"NormalAxis", {{3.5f, 0, 0}, {0, 3.5f, 0}, {0, 0, 3.5f}}, false},
        TTriangleBoxCase{"PlaneCutsCorner", {{2.9f, 0, 0}, {0, 2.9f, 0}, {0, 0, 2.9f}}, true},
        TTriangleBoxCase{"TouchesCorner", {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, true}));

// A box with zero thickness still meets a triangle lying in its plane.
TEST(Geometry, ZeroThicknessBoxMeetsTriangleInItsPlane) {
  const TTriangle triangle{{0.2f, 0.2f, 0.5f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}};
  EXPECT_TRUE(triangle.IntersectsWith(TAABB{{0, 0, 0.5f}, {1, 1, 0.5f}}));
}

// The reference: clip the triangle against the six box planes; it meets the box when anything is
// left.
bool ClippedTriangleRemains(const TTriangle& ATriangle, const TAABB& ABox, double AGrow) {
  struct P {
    double v[3];
  };
  std::vector<P> polygon{{{ATriangle.A.X, ATriangle.A.Y, ATriangle.A.Z}},
                         {{ATriangle.B.X, ATriangle.B.Y, ATriangle.B.Z}},
                         {{ATriangle.C.X, ATriangle.C.Y, ATriangle.C.Z}}};
  // AGrow widens every side of the box when positive and narrows it when negative. Narrowing can
  // leave low above high, and then the box is empty and nothing remains.
  const double low[3] = {ABox.Min.X - AGrow, ABox.Min.Y - AGrow, ABox.Min.Z - AGrow};
  const double high[3] = {ABox.Max.X + AGrow, ABox.Max.Y + AGrow, ABox.Max.Z + AGrow};
  for (int axis = 0; axis < 3; ++axis) {
    if (low[axis] > high[axis])
      return false;
    for (int side = 0; side < 2; ++side) {
      // Keep points with sign * (v - bound) <= 0.
      const double sign = side == 0 ? -1 : 1, bound = side == 0 ? low[axis] : high[axis];
      std::vector<P> kept;
      for (size_t i = 0; i < polygon.size(); ++i) {
        const P& a = polygon[i];
        const P& b = polygon[(i + 1) % polygon.size()];
        // da and db are signed distances past the current bound; a point with a value of 0 or less
        // is on the kept side.
        const double da = sign * (a.v[axis] - bound), db = sign * (b.v[axis] - bound);
        if (da <= 0)
          kept.push_back(a);
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
          // The edge is cut only when its ends lie strictly on opposite sides; t is the fraction
          // of the way from a to b. For example, da = -1 and db = 3 give t = 0.25.
          const double t = da / (da - db);
          P cut;
          for (int k = 0; k < 3; ++k)
            cut.v[k] = a.v[k] + (b.v[k] - a.v[k]) * t;
          kept.push_back(cut);
        }
      }
      polygon = std::move(kept);
      // Once one plane removes every point, the triangle lies wholly outside the box.
      if (polygon.empty())
        return false;
    }
  }
  return true;
}

// The fixed seed keeps the random cases the same on every run.
TEST(Geometry, TriangleBoxMatchesClippingReference) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-2, 2), size(0.05f, 1.5f);
  int compared = 0;
  for (int i = 0; i < 600; ++i) {
    const TPoint3D corner{coordinate(random), coordinate(random), coordinate(random)};
    const TAABB box{corner, corner + TPoint3D{size(random), size(random), size(random)}};
    const TTriangle triangle{{coordinate(random), coordinate(random), coordinate(random)},
                             {coordinate(random), coordinate(random), coordinate(random)},
                             {coordinate(random), coordinate(random), coordinate(random)}};
    const bool grown = ClippedTriangleRemains(triangle, box, 1e-4),
               shrunk = ClippedTriangleRemains(triangle, box, -1e-4);
    // When growing and shrinking the box by 1e-4 disagree, the triangle is within rounding of
    // touching, so either answer would be acceptable and the case is skipped.
    if (grown != shrunk)
      continue;
    ++compared;
    EXPECT_EQ(triangle.IntersectsWith(box), grown) << "case " << i;
  }
  // Requiring over 500 compared cases keeps the skip from hiding a broken comparison.
  EXPECT_GT(compared, 500);
}

// --- The other records ---------------------------------------------------------------------------

class Records : public testing::TestWithParam<TCheck> {};

TEST_P(Records, Behave) {
  GetParam().Run();
}

// Set takes an axis and an angle. The Transform cases rely on this turn carrying x onto y, as when
// B (1, 0, 0) ends at (0, 1, 5).
TMat3 RotationQuarterTurnZ() {
  TMat3 result;
  result.Set({0, 0, 1}, kPi / 2);
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    AABB, Records,
    testing::Values(
        TCheck{"CornerOrder",
               [] {
                 // Read at indices 1, 2, 4 and 7, the corners fit a scheme where bit 0 picks max
                 // x, bit 1 max y and bit 2 max z.
                 const TCornerArray corners = TAABB{{0, 0, 0}, {1, 2, 3}}.GetCorners();
                 EXPECT_EQ(corners[1], TPoint3D({1, 0, 0}));
                 EXPECT_EQ(corners[2], TPoint3D({0, 2, 0}));
                 EXPECT_EQ(corners[4], TPoint3D({0, 0, 3}));
                 EXPECT_EQ(corners[7], TPoint3D({1, 2, 3}));
               }},
        TCheck{"SizeAndArea",
               [] {
                 const TAABB box = TAABB::CreateFromOrigin({1, 1, 1}, {1, 2, 3}, {-1, -1, -1});
                 EXPECT_EQ(box.Min, TPoint3D({0, 0, 0}));
                 // 22 is the surface area of a 1 x 2 x 3 box: 2 * (2 + 3 + 6).
                 EXPECT_EQ(box.SurfaceArea(), 22);
                 // Create with three sizes centres the box on the origin, so the min is minus half
                 // of each size.
                 EXPECT_EQ(TAABB::Create(2, 4, 6).Min, TPoint3D({-1, -2, -3}));
                 // GetPosition gives the centre of the box.
                 EXPECT_EQ(box.GetPosition(), TPoint3D({0.5f, 1, 1.5f}));
               }},
        TCheck{"CombineAndInflate",
               [] {
                 // Combine takes the smaller min and the larger max on each axis.
                 const TAABB combined = TAABB{{0, 0, 0}, {1, 1, 1}}.Combine({{-1, 0.5f, 0}, {0.5f, 2, 1}});
                 EXPECT_EQ(combined.Min, TPoint3D({-1, 0, 0}));
                 EXPECT_EQ(combined.Max, TPoint3D({1, 2, 1}));
                 // Inflate moves every face outward by the amount given.
                 EXPECT_EQ(kUnitBox.Inflate(1).Max, TPoint3D({2, 2, 2}));
               }},
        TCheck{"ContainsInclusive",
               [] {
                 // Points on the faces count as inside. A box contains itself but not a copy
                 // inflated by 0.1.
                 EXPECT_TRUE(kUnitBox.Contains(TPoint3D{1, -1, 1}));
                 EXPECT_FALSE(kUnitBox.Contains(TPoint3D{1.001f, 0, 0}));
                 EXPECT_TRUE(kUnitBox.Contains(kUnitBox));
                 EXPECT_FALSE(kUnitBox.Contains(kUnitBox.Inflate(0.1f)));
               }},
        TCheck{"VertexPAndN",
               [] {
                 // GetVertexP takes max on each axis whose direction component is 0 or more and
                 // min otherwise, so the 0 in z picks max (1). GetVertexN does the opposite, and
                 // the 0 picks min.
                 EXPECT_EQ(kUnitBox.GetVertexP({1, -1, 0}), TPoint3D({1, -1, 1}));
                 EXPECT_EQ(kUnitBox.GetVertexN({1, -1, 0}), TPoint3D({-1, 1, -1}));
               }},
        TCheck{"ClosestAndFarthestCandidates",
               [] {
                 TPoint3D point;
                 float distance;
                 // For a point inside, the result is the centre (0, 0, 0) at distance 0.1, not the
                 // point itself.
                 kUnitBox.GetClosestPointAndDistance({0.1f, 0, 0}, point, distance);
                 EXPECT_EQ(point, TPoint3D({0, 0, 0}));
                 EXPECT_FLOAT_EQ(distance, 0.1f);
                 kUnitBox.GetClosestPointAndDistance({5, 5, 5}, point, distance);
                 EXPECT_EQ(point, TPoint3D({1, 1, 1}));
                 // Every corner is as far as the first; only a strictly farther one replaces it.
                 kUnitBox.GetFarestPointAndDistance({0, 0, 0}, point, distance);
                 EXPECT_EQ(point, TPoint3D({-1, -1, -1}));
               }},
        TCheck{"TransformsKeepBoxValid",
               [] {
                 // Both Transform overloads, a translation with a rotation and a single matrix,
                 // must give the same ordered box. The x range 0..2 turns into y 0..2, and x
                 // becomes -1..0, then 9..10 after the move of 10.
                 const TAABB box{{0, 0, 0}, {2, 1, 1}};
                 for (const TAABB& turned : {box.Transform({10, 0, 0}, RotationQuarterTurnZ()),
                                             box.Transform(RotationQuarterTurnZ().ToMatrix3D() *
                                                           TMatrix3D::CreateTranslation({10, 0, 0}))}) {
                   ExpectNear(turned.Min, {9, 0, 0});
                   ExpectNear(turned.Max, {10, 2, 1});
                 }
               }},
        TCheck{"PlanesFollowCornerOrder", [] {
                 const auto planes = kUnitBox.GetPlanes();
                 // Corners 3, 1, 0 lie in z = -1 and 7, 5, 4 in z = 1, wound alike: the second normal
                 // points into the box.
                 EXPECT_EQ(planes[0], (TVector3D{0, 0, -1, -1}));
                 EXPECT_EQ(planes[1], (TVector3D{0, 0, -1, 1}));
               }}));

// The three vectors give half extents, centre and orientation. The quarter turn puts the x half
// extent 1 along y and the y half extent 2 along x, around the centre (10, 0, 0).
const TOBB kTurnedBox = TOBB::Create({1, 2, 3}, {10, 0, 0}, RotationQuarterTurnZ());

INSTANTIATE_TEST_SUITE_P(
    OBB, Records,
    testing::Values(
        TCheck{"ContainsFacePoint",
               [] {
                 // With half extents 1, 2 and 3, the face points (1, 0, 0) and (0, -2, 3) count as
                 // inside, while y = 2.01 does not.
                 const TOBB box = TOBB::Create({1, 2, 3}, {0, 0, 0});
                 EXPECT_TRUE(box.Contains({1, 0, 0}));
                 EXPECT_TRUE(box.Contains({0, -2, 3}));
                 EXPECT_FALSE(box.Contains({0, 2.01f, 0}));
               }},
        TCheck{"ClosestPoint",
               [] {
                 // Given three numbers, Create takes full sizes, so Create(2, 2, 2) has half
                 // extent 1 and clamps (5, 0, -5) to (1, 0, -1). A point inside is returned
                 // unchanged.
                 EXPECT_EQ(TOBB::Create(4, 4, 4).ClosestPoint({0.5f, -1, 1.5f}), TPoint3D({0.5f, -1, 1.5f}));
                 EXPECT_EQ(TOBB::Create(2, 2, 2).ClosestPoint({5, 0, -5}), TPoint3D({1, 0, -1}));
               }},
        TCheck{"CornerAndEdgeOrder",
               [] {
                 // The OBB uses its own corner order, starting at the all-positive corner and
                 // differing from the AABB order above.
                 const TOBB box = TOBB::Create({1, 2, 3}, {0, 0, 0});
                 const TCornerArray corners = box.GetCorners();
                 EXPECT_EQ(corners[0], TPoint3D({1, 2, 3}));
                 EXPECT_EQ(corners[1], TPoint3D({-1, 2, 3}));
                 EXPECT_EQ(corners[3], TPoint3D({1, 2, -3}));
                 EXPECT_EQ(corners[7], TPoint3D({-1, -2, 3}));
                 // The edges refer to corners by that order: edge 0 joins corners 4 and 5, and
                 // edge 11 joins corners 1 and 6.
                 const auto edges = box.GetEdges();
                 EXPECT_EQ(edges[0].Start, corners[4]);
                 EXPECT_EQ(edges[0].Stop, corners[5]);
                 EXPECT_EQ(edges[11].Start, corners[1]);
                 EXPECT_EQ(edges[11].Stop, corners[6]);
               }},
        TCheck{"AABBOfTurnedBox",
               [] {
                 // After the turn, the box spans x 10 ± 2, y ± 1 and z ± 3.
                 const TAABB box = kTurnedBox.GetAABB();
                 ExpectNear(box.Min, {8, -1, -3}, 1e-5);
                 ExpectNear(box.Max, {12, 1, 3}, 1e-5);
               }},
        TCheck{"CastNormalPointsAtCentre",
               [] {
                 TRaycastResult result;
                 // From x = 20 heading -x, the ray reaches the face at x = 12 after 8 units.
                 EXPECT_NEAR(kTurnedBox.Raycast(Ray({20, 0.5f, 0}, {-1, 0, 0}), &result), 8, 1e-5);
                 EXPECT_TRUE(result.Hit);
                 ExpectNear(result.Point, {12, 0.5f, 0}, 1e-5);
                 // The normal is the normalised vector from the hit point toward the box centre,
                 // (10, 0) - (12, 0.5), not the face normal (-1, 0, 0).
                 ExpectNear(result.Normal, TPoint3D{-2, -0.5f, 0}.Normalize());
               }},
        TCheck{"ParallelOutsideMisses",
               [] {
                 TRaycastResult result{1, {1, 1, 1}, true, {1, 1, 1}};
                 // At y = 5 the ray runs parallel to the turned box, outside its y range of ±1, so
                 // it misses and the result is reset.
                 EXPECT_EQ(kTurnedBox.Raycast(Ray({20, 5, 0}, {-1, 0, 0}), &result), -1);
                 EXPECT_EQ(result, TRaycastResult{});
               }},
        TCheck{"MeshDataHoldsCorners",
               [] {
                 // The mesh holds the eight corners in GetCorners order, with indices 0 to 7 in
                 // sequence.
                 const auto mesh = kTurnedBox.ToMeshData();
                 ASSERT_EQ(mesh->VertexBuffer().Length(), 8);
                 ASSERT_EQ(mesh->IndexBuffer().Length(), 8);
                 EXPECT_EQ(mesh->VertexBuffer().GetVertices(5), kTurnedBox.GetCorners()[5]);
                 EXPECT_EQ(mesh->IndexBuffer().GetIndices(7), 7u);
               }},
        TCheck{"AxisOutsideRowsRaises", [] {
                 // Indices 0 to 2 return pointers into the Orientation rows; any other index fails
                 // an assertion.
                 EXPECT_EQ(kTurnedBox.GetAxis(2), &kTurnedBox.Orientation.ez);
                 EXPECT_THROW(kTurnedBox.GetAxis(3), rtl::EAssertionFailed);
               }}));

INSTANTIATE_TEST_SUITE_P(
    Line, Records,
    testing::Values(
        TCheck{"ClosestPointClampsToEnds",
               [] {
                 // The segment from x = 0 to x = 2 clamps points beyond either end to that end.
                 // Contains allows no distance off the segment.
                 const TLine line = TLine::Create({0, 0, 0}, {2, 0, 0});
                 EXPECT_EQ(line.ClosestPoint({-5, 1, 0}), TPoint3D({0, 0, 0}));
                 EXPECT_EQ(line.ClosestPoint({9, 1, 0}), TPoint3D({2, 0, 0}));
                 EXPECT_EQ(line.ClosestPoint({1.5f, 1, 0}), TPoint3D({1.5f, 0, 0}));
                 EXPECT_TRUE(line.Contains({1, 0, 0}));
                 EXPECT_FALSE(line.Contains({1, 0.01f, 0}));
               }},
        TCheck{"ZeroLengthGivesStart",
               [] {
                 // A zero-length segment returns its start as closest point. SphereLinetest counts
                 // a distance equal to the radius as a hit: distance 1 with radius 1 passes, and
                 // distance 1.5 does not.
                 const TLine line = TLine::Create({1, 2, 3}, {1, 2, 3});
                 EXPECT_EQ(line.ClosestPoint({5, 5, 5}), TPoint3D({1, 2, 3}));
                 EXPECT_TRUE(line.SphereLinetest({1, 2, 4}, 1));
                 EXPECT_FALSE(line.SphereLinetest({1, 2, 4.5f}, 1));
               }},
        TCheck{
            "Linetests", [] {
              // reaching ends at the box centre, while tooShort stops at z = -2, short of the face
              // at z = -1.
              const TLine reaching = TLine::Create({0, 0, -5}, {0, 0, 0});
              const TLine tooShort = TLine::Create({0, 0, -5}, {0, 0, -2});
              const TOBB obb = TOBB::Create(2, 2, 2);
              TRaycastResult result;
              EXPECT_TRUE(reaching.AABBLinetest(kUnitBox));
              EXPECT_FALSE(tooShort.AABBLinetest(kUnitBox));
              EXPECT_TRUE(reaching.OBBLinetest(obb));
              EXPECT_TRUE(reaching.OBBLinetest(obb, result));
              // Measured from the start at z = -5, the face of the OBB with half extent 1 lies 4
              // units away.
              EXPECT_EQ(result.T, 4);
              EXPECT_FALSE(tooShort.OBBLinetest(obb));
              // The winding is the reverse of kFlat's: (B - A) x (C - A) = (0, 0, -1). A segment
              // rising from z = -1 therefore meets its front face, while one that stops at z =
              // -0.5 never reaches the plane.
              const TTriangle facingDown{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
              EXPECT_TRUE(TLine::Create({0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}).TriangleLinetest(&facingDown));
              EXPECT_FALSE(
                  TLine::Create({0.25f, 0.25f, -1}, {0.25f, 0.25f, -0.5f}).TriangleLinetest(&facingDown));
              // The length is sqrt(3² + 4²) = 5. With true, GetDirection gives the unit vector
              // from stop back to start.
              EXPECT_EQ(TLine::Create(TEdge{{0, 0, 0}, {0, 3, 4}}).Length(), 5);
              EXPECT_EQ(TLine::Create(TEdge{{0, 0, 0}, {0, 3, 4}}).GetDirection(true),
                        TPoint3D({0, -0.6f, -0.8f}));
            }}));

INSTANTIATE_TEST_SUITE_P(
    Plane, Records,
    testing::Values(
        TCheck{"NormalAndPointGiveZeroDistanceAtPoint",
               [] {
                 // The first argument is a normal, normalised from (0, 0, 2); the second is a
                 // point on the plane, so its height z = 3 has distance 0.
                 const TPlane plane = TPlane::Create(TPoint3D{0, 0, 2}, TPoint3D{0, 0, 3});
                 EXPECT_EQ(plane.Normal, TPoint3D({0, 0, 1}));
                 EXPECT_EQ(plane.SignedDistance({5, 5, 3}), 0);
               }},
        TCheck{"VectorRoundTrip",
               [] {
                 // The normal (0, 3, 4) is normalised, and converting through ToVector3D and back
                 // keeps both normal and distance.
                 const TPlane plane = TPlane::Create(TPoint3D{0, 3, 4}, 2.0f);
                 EXPECT_EQ(TPlane::Create(plane.ToVector3D()).Normal, plane.Normal);
                 EXPECT_EQ(TPlane::Create(plane.ToVector3D()).Distance, 2);
               }},
        TCheck{"ContainsIsTwoSided",
               [] {
                 // Contains requires zero distance, so points on either side fail. ClosestPoint
                 // drops the point straight onto z = 1.
                 const TPlane plane = TPlane::Create(TPoint3D{0, 0, 1}, 1.0f);
                 EXPECT_TRUE(plane.Contains({7, 7, 1}));
                 EXPECT_FALSE(plane.Contains({0, 0, -5}));
                 EXPECT_FALSE(plane.Contains({0, 0, 5}));
                 EXPECT_EQ(plane.ClosestPoint({1, 2, 9}), TPoint3D({1, 2, 1}));
               }},
        TCheck{"BoxesUseHalfExtents",
               [] {
                 // The plane z = 1.5 misses the unit box, whose top is z = 1, but touches it once
                 // inflated by 0.5. The OBB sizes are full sizes: 2 gives half 1, which misses,
                 // and 3 gives half 1.5, which touches.
                 const TPlane plane = TPlane::Create(TPoint3D{0, 0, 1}, 1.5f);
                 EXPECT_FALSE(plane.IntersectsWith(kUnitBox));
                 EXPECT_TRUE(plane.IntersectsWith(kUnitBox.Inflate(0.5f)));
                 EXPECT_FALSE(plane.IntersectsWith(TOBB::Create(2, 2, 2)));
                 EXPECT_TRUE(plane.IntersectsWith(TOBB::Create(3, 3, 3)));
               }},
        TCheck{"PlanesMeetUnlessParallelApart",
               [] {
                 // Planes that are not parallel always meet, and parallel planes apart never do.
                 // The same plane, and its copy with both normal and distance negated, count as
                 // meeting.
                 const TPlane floor = TPlane::Create(TPoint3D{0, 0, 1}, 1.5f);
                 EXPECT_TRUE(floor.IntersectsWith(TPlane::Create(TPoint3D{1, 0, 0}, 0.0f)));
                 EXPECT_FALSE(floor.IntersectsWith(TPlane::Create(TPoint3D{0, 0, 1}, 2.0f)));
                 EXPECT_TRUE(floor.IntersectsWith(TPlane::Create(TPoint3D{0, 0, 1}, 1.5f)));
                 EXPECT_TRUE(floor.IntersectsWith(TPlane::Create(TPoint3D{0, 0, -1}, -1.5f)));
               }},
        TCheck{"ThreePointsUseConventionZ",
               [] {
                 // A plane made from three points keeps SignedDistance = n·p + Distance: for z =
                 // 2, Distance is -2, and z = 5 gives 3.
                 const TPlane plane = TPlane::Create(TPoint3D{0, 0, 2}, TPoint3D{1, 0, 2}, TPoint3D{0, 1, 2});
                 EXPECT_EQ(plane.Distance, -2);
                 EXPECT_EQ(plane.SignedDistance({3, 4, 2}), 0);
                 EXPECT_EQ(plane.SignedDistance({3, 4, 5}), 3);
               }},
        TCheck{"TrianglePlaneUsesConventionD", [] {
                 // A triangle's plane keeps the opposite sign instead: the same z = 2 plane has
                 // Distance 2.
                 const TPlane plane = TTriangle{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}.ToPlane();
                 EXPECT_EQ(plane.Distance, 2);
                 // Cast down from z = 5, the ray meets the plane at t = 3; cast up, it misses with
                 // -1.
                 EXPECT_EQ(plane.Raycast(Ray({0.2f, 0.2f, 5}, {0, 0, -1})), 3);
                 EXPECT_EQ(plane.Raycast(Ray({0.2f, 0.2f, 5}, {0, 0, 1})), -1);
               }}));

INSTANTIATE_TEST_SUITE_P(
    Triangle, Records,
    testing::Values(
        TCheck{"ClosestPointNearVertex",
               [] {
                 // (2, -1, 0) lies on the line through B and C; B is nearest.
                 EXPECT_EQ(kFlat.ClosestPoint2({2, -1, 0}), TPoint3D({1, 0, 0}));
                 // ClosestPoint and ClosestPoint2 agree here too. The off-plane point (3, 0.5, 2)
                 // also lands on B.
                 EXPECT_EQ(kFlat.ClosestPoint({2, -1, 0}), TPoint3D({1, 0, 0}));
                 EXPECT_FALSE(kFlat.Contains({2, -1, 0}));
                 EXPECT_TRUE(kFlat.Contains({0.5f, 0.5f, 0}));
                 EXPECT_EQ(kFlat.ClosestPoint({3, 0.5f, 2}), TPoint3D({1, 0, 0}));
               }},
        TCheck{"ClosestPointMethodsAgree",
               [] {
                 // The fixed seed reproduces 300 random triangles and points; both closest-point
                 // methods must agree within 1e-5.
                 std::mt19937 random(5);
                 std::uniform_real_distribution<float> value(-3, 3);
                 const auto point = [&] { return TPoint3D{value(random), value(random), value(random)}; };
                 for (int i = 0; i < 300; ++i) {
                   const TTriangle triangle{point(), point(), point()};
                   const TPoint3D p = point();
                   ExpectNear(triangle.ClosestPoint2(p), triangle.ClosestPoint(p), 1e-5);
                 }
               }},
        TCheck{"CenterAndLines",
               [] {
                 // Center is the vertex average: (0 + 3 + 0) / 3 = 1 on x and y.
                 EXPECT_EQ((TTriangle{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}.Center()), TPoint3D({1, 1, 0}));
                 // GetLine(3) is past the three edges and returns a zero line instead of raising.
                 EXPECT_EQ(kFlat.GetLine(3).Start, TPoint3D{});
                 EXPECT_EQ(kFlat.GetLine(3).Stop, TPoint3D{});
                 EXPECT_EQ(kFlat.GetLine(2, true).Start, kFlat.A);
               }},
        TCheck{"IndexedAccess",
               [] {
                 // Values indexes the nine floats flat from A.X to C.Z, so index 7 is C.Y. Points
                 // indexes the vertices, and both raise ERangeError outside their range.
                 TTriangle triangle = kFlat;
                 triangle.Values(7) = 5;
                 EXPECT_EQ(triangle.C, TPoint3D({0, 5, 0}));
                 EXPECT_EQ(triangle.Points(1), kFlat.B);
                 EXPECT_THROW(triangle.Values(9), rtl::ERangeError);
                 EXPECT_THROW(triangle.Points(-1), rtl::ERangeError);
               }},
        TCheck{"Transforms",
               [] {
                 // The quarter turn carries B (1, 0, 0) to (0, 1, 0), and the offset then lifts it
                 // to z = 5.
                 const TTriangle turned = kFlat.Transform({0, 0, 5}, RotationQuarterTurnZ());
                 ExpectNear(turned.B, {0, 1, 5});
                 EXPECT_EQ(kFlat.Transform(TMatrix3D::CreateTranslation({0, 0, 5})).C, TPoint3D({0, 1, 5}));
               }},
        TCheck{"TriangleAndBoxOverlaps",
               [] {
                 // crossing pierces kFlat at (0.25, 0.25, 0), and above lies parallel one unit
                 // higher; both routines must agree.
                 const TTriangle crossing{{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, {0.25f, 2, 0}};
                 EXPECT_TRUE(kFlat.IntersectsWith(crossing));
                 EXPECT_TRUE(kFlat.IntersectsWithRobust(crossing));
                 const TTriangle above{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
                 EXPECT_FALSE(kFlat.IntersectsWith(above));
                 EXPECT_FALSE(kFlat.IntersectsWithRobust(above));
                 // An OBB with half extent 0.1, centred at (0.2, 0.2, 0), straddles the plane z =
                 // 0. The same box lifted to z = 0.5 is clear of it.
                 EXPECT_TRUE(kFlat.IntersectsWith(
                     TOBB::Create({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0}, RotationQuarterTurnZ())));
                 EXPECT_FALSE(kFlat.IntersectsWith(TOBB::Create({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.5f})));
                 // For these inputs, SatCrossEdge gives the axis (0, -1, 0), not a zero vector.
                 EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}),
                           TPoint3D({0, -1, 0}));
               }},
        TCheck{"EdgeCastsCountCrossings", [] {
                 // One triangle edge runs through the box; the plane z = 0 cuts its four upright edges.
                 const TTriangle wide{{-5, 0, 0}, {5, 0, 0}, {0, 5, 0}};
                 std::vector<TRaycastResult> hits;
                 // Five hits: one for the triangle edge running through the box, and four where
                 // the box's upright edges pass through the plane z = 0.
                 EXPECT_TRUE(wide.Raycast(TOBB::Create(2, 2, 2), hits));
                 EXPECT_EQ(hits.size(), 5u);
                 const TTriangle upright{{0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, {5, 5, 5}};
                 // hits is reused: a successful cast replaces its earlier five entries with the
                 // single crossing.
                 EXPECT_TRUE(kFlat.Raycast(upright, hits));
                 ASSERT_EQ(hits.size(), 1u);
                 EXPECT_EQ(hits[0].Point, TPoint3D({0.25f, 0.25f, 0}));
                 // A miss leaves hits empty.
                 EXPECT_FALSE(kFlat.Raycast(TTriangle{{5, 5, 1}, {6, 5, 1}, {5, 6, -1}}, hits));
                 EXPECT_TRUE(hits.empty());
               }}));

} // namespace
