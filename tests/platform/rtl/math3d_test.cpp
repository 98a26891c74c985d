/*
 * Tests the single-precision 3D math types: matrix product and inverse, the camera and projection
 * constructors, vector and point conversion and component access, quaternions, bounding boxes and
 * colour conversion. Matrices act on row vectors (point * matrix), so in a product the left factor
 * is applied first. Fixed-seed engines make the randomized checks repeatable. The helpers compare
 * element by element within a tolerance and name a failing element by its 1-based row and column,
 * as in the m11..m44 fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>

#include "rtl/colors.h"
#include "rtl/math3d.h"

namespace {

using namespace rtl;

constexpr double kPi = std::numbers::pi;

void ExpectNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, double ATolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(AActual(r, c), AExpected(r, c), ATolerance) << "element m" << r + 1 << c + 1;
}

void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, double ATolerance) {
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

TQuaternion3D RandomUnitQuaternion(std::mt19937& AEngine) {
  std::normal_distribution<float> normal;
  // Four independent normal samples, normalised, give a unit quaternion spread evenly over all
  // rotations.
  return TQuaternion3D({normal(AEngine), normal(AEngine), normal(AEngine)}, normal(AEngine)).Normalize();
}

TEST(Matrix3D, ProductAppliesTheLeftFactorFirst) {
  const TMatrix3D translate = TMatrix3D::CreateTranslation({1, 0, 0});
  const TMatrix3D scale = TMatrix3D::CreateScaling({2, 2, 2});
  // translate * scale moves (1,0,0) to 2, then doubles it to 4. scale * translate doubles first to
  // 2, then adds 1 to give 3.
  EXPECT_EQ((TPoint3D{1, 0, 0} * (translate * scale)), (TPoint3D{4, 0, 0}));
  EXPECT_EQ((TPoint3D{1, 0, 0} * (scale * translate)), (TPoint3D{3, 0, 0}));
}

// Every element is the double sum from zero in the order k = 0..3, rounded once to float: the bits
// the stored matrices and their shaders were made with. Random factors, and factors holding the
// values where a different order or a fused step shows: signed zeros, overflow to infinity in the
// float rounding, denormal products and cancellation.
TEST(Matrix3D, ProductIsTheOrderedDoubleSumBitForBit) {
  // Accumulates in double from zero in k order and rounds to float once per element. This is the
  // bit pattern the product must reproduce.
  const auto reference = [](const TMatrix3D& ALeft, const TMatrix3D& ARight) {
    TMatrix3D result;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k)
          sum += double(ALeft(r, k)) * ARight(k, c);
        result(r, c) = float(sum);
      }
    return result;
  };
  std::mt19937 engine(11);
  std::uniform_real_distribution<float> any(-1000, 1000);
  const float specials[] = {0.0f, -0.0f, 3.0e38f, -3.0e38f, 1.0e-30f, 1.0f + 1.0e-7f, -1.0f, 16777217.0f};
  // pick spans 0..16, 17 values. Choices 0..7 take a special and 8..16 a random value, so about 8
  // in 17 elements are specials.
  std::uniform_int_distribution<int> pick(0, int(std::size(specials)) * 2);
  const auto draw = [&] {
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const int choice = pick(engine);
        m(r, c) = choice < int(std::size(specials)) ? specials[choice] : any(engine);
      }
    return m;
  };
  for (int round = 0; round < 2000; ++round) {
    const TMatrix3D left = draw(), right = draw();
    const TMatrix3D product = left * right, expected = reference(left, right);
    // memcmp compares bit patterns, so a +0 where -0 is expected fails, which a float ==
    // comparison would let pass.
    ASSERT_EQ(std::memcmp(&product, &expected, sizeof product), 0) << "round " << round;
  }
}

TEST(Matrix3D, InverseOfRandomMatricesAndSingularGivesIdentity) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> value(-5, 5);
  for (int i = 0; i < 50; ++i) {
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        m(r, c) = value(engine);
    // Matrices with |determinant| below 1 are skipped, so the inverse is well conditioned enough
    // for the 1e-4 tolerance.
    if (std::fabs(m.Determinant()) < 1)
      continue;
    ExpectNear(m.Inverse() * m, TMatrix3D::Identity(), 1e-4);
  }
  TMatrix3D singular = TMatrix3D::Identity();
  singular.m33 = 0;
  // A singular matrix inverts to the identity rather than raising or filling with NaNs.
  EXPECT_EQ(singular.Inverse(), TMatrix3D::Identity());
}

TEST(Matrix3D, ConstructorsPlaceTheirTerms) {
  const TMatrix3D yaw = TMatrix3D::CreateRotationYawPitchRoll(float(kPi / 2), 0, 0);
  // In the row-vector convention, a yaw of pi/2 puts -1 at m12 and 1 at m21.
  EXPECT_FLOAT_EQ(yaw.m12, -1);
  EXPECT_FLOAT_EQ(yaw.m21, 1);
  EXPECT_FLOAT_EQ(yaw.m33, 1);

  const TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(float(kPi / 4), 4.0f / 3, 0.1f, 10000);
  // m22 is 1/tan(fov/2) = 1/tan(pi/8) ≈ 2.4142136, and m11 is that divided by the aspect 4/3. m33
  // = far/(near-far) = 10000/-9999.9 ≈ -1.00001. m43 = near*far/(near-far) ≈ -0.100001. m34 = -1
  // moves -z into w.
  EXPECT_FLOAT_EQ(p.m22, 2.4142136f);
  EXPECT_FLOAT_EQ(p.m11, 2.4142136f * 3 / 4);
  EXPECT_FLOAT_EQ(p.m33, -1.00001f);
  EXPECT_FLOAT_EQ(p.m34, -1);
  EXPECT_FLOAT_EQ(p.m43, -0.100001f);
  EXPECT_FLOAT_EQ(p.m44, 0);

  // The pixel rectangle 0..640 x 0..480 (top 480) maps onto -1..1 in both axes.
  const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0, 480, 640, 0, 1, 100);
  const TVector3D corner = TVector3D{640, 480, -1, 1} * o;
  EXPECT_FLOAT_EQ(corner.X, 1);
  EXPECT_FLOAT_EQ(corner.Y, 1);
  // Depth runs from 0 at z = -1 (distance 1, the near value) to 1 at z = -100 (the far value), as
  // the origin case shows.
  EXPECT_FLOAT_EQ(corner.Z, 0);
  const TVector3D origin = TVector3D{0, 0, -100, 1} * o;
  EXPECT_FLOAT_EQ(origin.X, -1);
  EXPECT_FLOAT_EQ(origin.Y, -1);
  EXPECT_FLOAT_EQ(origin.Z, 1);

  // The centred box 32 x 16, near 0.1, far 1000: the identity with the four terms in place.
  TMatrix3D centred = TMatrix3D::Identity();
  // 0.0625 is 2/32 and 0.125 is 2/16, the box's width and height mapped onto -1..1.
  centred.m11 = 0.0625f;
  centred.m22 = 0.125f;
  // The depth term is -1/(far - near) = -1/(1000 - 0.1).
  centred.m33 = -1.0f / 999.9f;
  centred.m42 = -0.1f / 999.9f;
  ExpectNear(TMatrix3D::CreateOrthoRH(32, 16, 0.1f, 1000), centred, 1e-9);

  const TMatrix3D view = TMatrix3D::CreateRotationZ(0.3f) * TMatrix3D::CreateTranslation({1, 2, 3});
  // For a view made as R * T, the eye is the translation taken back through the transposed
  // rotation and negated.
  ExpectNear(view.EyePosition(), TPoint3D{1, 2, 3} * TMatrix3D::CreateRotationZ(0.3f).Transpose() * -1, 1e-6);
}

TEST(Vector3D, ToPoint3DDividesByWUnlessTooSmall) {
  struct TCase {
    TVector3D Vector;
    TPoint3D Expected;
  };
  // w = 2 divides to (1,2,3). w = 0 and w = ±1e-4 leave x, y, z as they are. w = 2e-4 divides. So
  // the cut-off lies between 1e-4 and 2e-4 in magnitude, and the sign of w does not matter.
  const TCase cases[] = {{{2, 4, 6, 2}, {1, 2, 3}},
                         {{2, 4, 6, 0}, {2, 4, 6}},
                         {{2, 4, 6, 1e-4f}, {2, 4, 6}},
                         {{2, 4, 6, -1e-4f}, {2, 4, 6}},
                         {{2, 4, 6, 2e-4f}, {10000, 20000, 30000}}};
  for (const TCase& c : cases)
    ExpectNear(c.Vector.ToPoint3D(), c.Expected, 1e-2);
}

TEST(Vector3D, ComponentIndexesXYZAndWForAnyOtherIndex) {
  TVector3D vector{1, 2, 3, 4};
  const TVector3D& constant = vector;
  // Index 3 and any out-of-range index, negative included, give W. The const and non-const forms
  // return the same element's address.
  const std::pair<int, float> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 4}, {-1, 4}};
  for (const auto& [index, expected] : cases) {
    EXPECT_EQ(Component(vector, index), expected) << index;
    EXPECT_EQ(&Component(constant, index), &Component(vector, index)) << index;
  }
  Component(vector, 1) = 7;
  EXPECT_EQ(vector, (TVector3D{1, 7, 3, 4}));
}

TEST(Point3D, ComponentIndexesXYAndZForAnyOtherIndex) {
  TPoint3D point{1, 2, 3};
  const TPoint3D& constant = point;
  // For a point, index 2 and anything out of range give Z.
  const std::pair<int, float> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {-1, 3}};
  for (const auto& [index, expected] : cases) {
    EXPECT_EQ(Component(point, index), expected) << index;
    EXPECT_EQ(&Component(constant, index), &Component(point, index)) << index;
  }
  Component(point, 0) = 7;
  EXPECT_EQ(point, (TPoint3D{7, 2, 3}));
}

TEST(Point3D, NormalizeKeepsZeroAndBoxSpansPoints) {
  // A zero vector normalises to zero rather than NaN. (0,3,4) has length 5, giving (0, 0.6, 0.8).
  EXPECT_EQ((TPoint3D{0, 0, 0}.Normalize()), (TPoint3D{0, 0, 0}));
  EXPECT_EQ((TPoint3D{0, 3, 4}.Normalize()), (TPoint3D{0, 0.6f, 0.8f}));
  const TPoint3D points[] = {{1, -2, 3}, {-1, 5, 0}, {0, 0, 7}};
  // The box lists the minimum corner then the maximum: (-1,-2,0) and (1,5,7) from the three
  // points.
  EXPECT_EQ(TBoundingBox::Create(points), (TBoundingBox{-1, -2, 0, 1, 5, 7}));
}

TEST(Quaternion3D, ConventionsOverRandomRotations) {
  std::mt19937 engine(2024);
  for (int i = 0; i < 200; ++i) {
    const TQuaternion3D a = RandomUnitQuaternion(engine), b = RandomUnitQuaternion(engine);
    const TQuaternion3D back(a.ToMatrix());
    // q and -q are the same rotation, so the quaternion recovered from the matrix is compared
    // after matching the sign of its real part.
    const float sign = (back.RealPart * a.RealPart) < 0 ? -1.0f : 1.0f;
    ExpectNear(back.ImagPart * sign, a.ImagPart, 1e-5);
    EXPECT_NEAR(back.RealPart * sign, a.RealPart, 1e-5);
    // The quaternion product maps to the matrix product in the same order, so a * b also applies a
    // first.
    ExpectNear((a * b).ToMatrix(), a.ToMatrix() * b.ToMatrix(), 1e-5);
  }
}

// Row-vector rotation by AAngle about a unit axis, written out independently.
TMatrix3D AxisRotation(const TPoint3D& AAxis, double AAngle) {
  // Sine and cosine are rounded to float, and the axis terms are multiplied in double before each
  // element's single rounding.
  const float s = float(std::sin(AAngle)), c = float(std::cos(AAngle)), t = 1 - c;
  const double x = AAxis.X, y = AAxis.Y, z = AAxis.Z;
  TMatrix3D m = TMatrix3D::Identity();
  m.m11 = float(x * x * t + c), m.m12 = float(x * y * t + z * s), m.m13 = float(z * x * t - y * s);
  m.m21 = float(x * y * t - z * s), m.m22 = float(y * y * t + c), m.m23 = float(y * z * t + x * s);
  m.m31 = float(z * x * t + y * s), m.m32 = float(y * z * t - x * s), m.m33 = float(z * z * t + c);
  return m;
}

TEST(Quaternion3D, AxisAngleTurnsRowVectorsByThePositiveAngle) {
  std::mt19937 engine(99);
  std::uniform_real_distribution<float> angle(-6, 6);
  for (int i = 0; i < 50; ++i) {
    const TQuaternion3D random = RandomUnitQuaternion(engine);
    const TPoint3D axis = random.ImagPart.Normalize();
    const float radians = angle(engine);
    ExpectNear(TQuaternion3D::Create(axis, radians).ToMatrix(), AxisRotation(axis, radians), 1e-5);
  }
  // The axis of length 2 is normalised by Create. A quarter turn about +z carries (1,0,0) to
  // (0,1,0).
  const TMatrix3D quarterTurn = TQuaternion3D::Create({0, 0, 2}, float(kPi / 2)).ToMatrix();
  ExpectNear(TPoint3D{1, 0, 0} * quarterTurn, {0, 1, 0}, 1e-6);
  ExpectNear(TQuaternion3D::Create({0, 0, 1}, float(kPi / 2)).ToMatrix(),
             TMatrix3D::CreateRotationZ(float(kPi / 2)), 1e-6);
  // Conversion normalises first.
  EXPECT_EQ(TQuaternion3D({0, 0, 0}, 2).ToMatrix(), TMatrix3D::Identity());
}

TEST(AlphaColor, FloatRoundTripIsExactForEveryByteAndClamps) {
  for (uint32_t b = 0; b < 256; ++b) {
    // b, 255-b and b^0x5A each run through all 256 values as b does, so every channel meets every
    // byte.
    const TAlphaColor color = b << 24 | (255 - b) << 16 | b << 8 | (b ^ 0x5A);
    ASSERT_EQ(TAlphaColorF::Create(color).ToAlphaColor(), color) << b;
  }
  // From the expectation, packing is 0xAARRGGBB. R 1.5 clamps to 0xFF, G -0.2 clamps to 0, B 0.5
  // rounds to 0x80 (127.5 rounds up), and the NaN alpha gives 0.
  EXPECT_EQ((TAlphaColorF{1.5f, -0.2f, 0.5f, NAN}.ToAlphaColor()), 0x00FF0080u);
  EXPECT_EQ(TAlphaColorF::Create(claTomato).R, 1.0f);
  EXPECT_EQ(TAlphaColorRec::Create(claTomato), (TAlphaColorRec{0x47, 0x63, 0xFF, 0xFF}));
}

} // namespace

namespace {

TEST(Matrix3D, LookAtRHPutsTheViewAxisOnNegativeZ) {
  const TPoint3D eye{1, 2, 3}, center{1, 2, -7}, up{0, 1, 0};
  const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, center, up);
  // The eye goes to the origin, and the centre 10 units ahead goes to (0,0,-10).
  ExpectNear(eye * view, {0, 0, 0}, 1e-5);
  ExpectNear(center * view, {0, 0, -10}, 1e-5);
  ExpectNear(view.EyePosition(), eye, 1e-5);
  // Columns are x = up x z, y = z x x, z = normalise(eye - centre).
  EXPECT_NEAR(view.m11, 1, 1e-6);
  EXPECT_NEAR(view.m22, 1, 1e-6);
  EXPECT_NEAR(view.m33, 1, 1e-6);
  EXPECT_EQ(view.m44, 1);
  // An oblique eye: the rotation part stays orthonormal.
  const TMatrix3D oblique = TMatrix3D::CreateLookAtRH({3, -2, 5}, {0, 1, 0}, {0, -1, 0});
  ExpectNear(oblique * oblique.Inverse(), TMatrix3D::Identity(), 1e-5);
  // The centre lands on -z at the eye's distance from it, |(3,-2,5) - (0,1,0)| = |(3,-3,5)|.
  ExpectNear(TPoint3D{0, 1, 0} * oblique, {0, 0, -TPoint3D{3, -3, 5}.Length()}, 1e-4);
}

} // namespace

TEST(BoundingBox, ExtentsUnionOffsetAndFitInto) {
  const TBoundingBox box{0, 0, 0, 2, 1, 4};
  // The box lists the minimum corner then the maximum. Its centre is ((0+2)/2, (0+1)/2, (0+4)/2).
  EXPECT_EQ(box.CenterPoint(), (TPoint3D{1, 0.5f, 2}));
  // Union takes the smaller minimum and the larger maximum per axis. Offset shifts both corners.
  EXPECT_EQ(box.Union({-1, 0.5f, 1, 1, 3, 2}), (TBoundingBox{-1, 0, 0, 2, 3, 4}));
  EXPECT_EQ(box.Offset({1, 1, 1}), (TBoundingBox{1, 1, 1, 3, 2, 5}));
  float ratio = 0;
  // The largest extent ratio (depth 4 / 2) scales the box, centred on the target.
  EXPECT_EQ(box.FitInto({-1, -1, -1, 1, 1, 1}, ratio), (TBoundingBox{-0.5f, -0.25f, -1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(ratio, 2);
  // A target with a zero extent leaves the box as it is and reports a ratio of 1.
  EXPECT_EQ(box.FitInto({0, 0, 0, 1, 0, 1}, ratio), box);
  EXPECT_EQ(ratio, 1);
}
