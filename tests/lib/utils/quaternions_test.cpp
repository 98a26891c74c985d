/*
 * Exercises the free quaternion helpers. QuaternionFromMatrix is driven down each branch of its
 * trace and largest-diagonal choice, and its results are cross-checked against the TQuaternion3D
 * constructor. Normalisation must fall back to identity. Slerp is tested at its ends, with a
 * negated target, with equal inputs and beyond its range. The TVector3D and TQuaternion3D
 * overloads must agree with the TQuaternion forms. The last test pins the small TPoint3D helpers
 * with worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "utils/Vantrel.Utils.Math.h"
#include "utils/Vantrel.Utils.Quaternions.h"
#include "utils/Vantrel.Utils.Vectors.h"

namespace {

using namespace vantrel;

// Compares component by component; 1e-6 suits unit quaternions produced through sqrt and
// trigonometry.
void ExpectQuaternionNear(const TQuaternion& AActual, const TQuaternion& AExpected,
                          double ATolerance = 1e-6) {
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
  EXPECT_NEAR(AActual.W, AExpected.W, ATolerance);
}

// Diagonal matrix with the three given entries, used to control which diagonal element is largest.
TMatrix3D ScalingMatrix(float A11, float A22, float A33) {
  TMatrix3D m = TMatrix3D::CreateScaling({A11, A22, A33});
  return m;
}

// Each matrix forces a different path: positive trace, or the largest of m11, m22 and m33. The
// second check requires the TQuaternion3D(TMatrix3D) constructor to agree exactly.
TEST(Quaternions, FromMatrixTakesEachBranch) {
  struct TCase {
    const char* Branch;
    TMatrix3D Matrix;
    TQuaternion Expected;
  };
  // In a tie where m11 = m22, the m22 branch is expected to win. The all-zero matrix has no
  // positive trace and no larger diagonal entry, so it ends in the m33 branch and gives (0,0,1,0).
  const TCase cases[] = {
      {"positive trace", TMatrix3D::Identity(), {0, 0, 0, 1}},
      {"m11 largest", ScalingMatrix(1, -1, -1), {1, 0, 0, 0}},
      {"m22 largest", ScalingMatrix(-1, 1, -1), {0, 1, 0, 0}},
      {"m33 largest", ScalingMatrix(-1, -1, 1), {0, 0, 1, 0}},
      {"tie m11 = m22 falls through", ScalingMatrix(1, 1, -3), {0, 1, 0, 0}},
      {"zero matrix", TMatrix3D{}, {0, 0, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Branch);
    ExpectQuaternionNear(QuaternionFromMatrix(c.Matrix), c.Expected);
    EXPECT_EQ(QuaternionToQuaternion3D(QuaternionFromMatrix(c.Matrix)), TQuaternion3D(c.Matrix));
  }
  // A half turn about (1, 1, 0) selects the m11 branch and comes back normalised.
  const TMatrix3D halfTurn = TQuaternion3D::Create({1, 1, 0}, float(std::numbers::pi)).ToMatrix();
  const TQuaternion q = QuaternionFromMatrix(halfTurn);
  // The length is 1, and |X| = |Y| = sqrt(0.5) = 0.7071 is the unit axis (1,1,0)/sqrt(2) times
  // sin(pi/2) = 1. Absolute values are used because q and -q are the same rotation.
  EXPECT_NEAR(QuaternionLength(q), 1, 1e-6);
  EXPECT_NEAR(std::fabs(q.X), std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(std::fabs(q.Y), std::sqrt(0.5), 1e-6);
}

// A zero length, or one as small as 1e-31, gives the identity instead of dividing. (0,3,0,4) has
// length 5, so it scales to (0,0.6,0,0.8).
TEST(Quaternions, NormalizeFallsBackToIdentity) {
  EXPECT_EQ(QuaternionNormalize({0, 0, 0, 0}), QuaternionIdentity());
  EXPECT_EQ(QuaternionNormalize({0, 0, 0, 1e-31f}), QuaternionIdentity());
  ExpectQuaternionNear(QuaternionNormalize({0, 3, 0, 4}), {0, 0.6f, 0, 0.8f});
}

TEST(Quaternions, Slerp) {
  // s = sqrt(0.5) is both cos and sin of pi/4, so from is a quarter turn about z and to is a
  // quarter turn about y.
  const float s = float(std::sqrt(0.5));
  const TQuaternion from{0, 0, s, s}, to{0, s, 0, s};
  const TQuaternion opposite{-to.X, -to.Y, -to.Z, -to.W};
  struct TCase {
    const char* Name;
    float Factor;
    TQuaternion From, To, Expected;
  };
  // At factor 0 with the negated target the result is -from, so a negative dot is handled by
  // flipping the start. Factor 2 from identity towards the quarter turn (0,0,s,s) reaches the half
  // turn (0,0,1,0), which shows the factor is not clamped.
  const TCase cases[] = {
      {"start", 0, from, to, from},
      {"end", 1, from, to, to},
      {"negative dot at start gives -from", 0, from, opposite, {-from.X, -from.Y, -from.Z, -from.W}},
      {"equal inputs blend linearly", 0.3f, from, from, from},
      {"midway between identity and a half turn about z", 0.5f, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, s, s}},
      {"extrapolates without clamping", 2, {0, 0, 0, 1}, {0, 0, s, s}, {0, 0, 1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectQuaternionNear(QuaternionSlerp(c.Factor, c.From, c.To), c.Expected);
  }
  // Not renormalised: inputs of length 2 give a result of length 2.
  ExpectQuaternionNear(QuaternionSlerp(0.5f, TQuaternion{0, 0, 0, 2}, TQuaternion{0, 0, 0, 2}), {0, 0, 0, 2});
}

// The TVector3D overloads must equal converting to TQuaternion, running the quaternion form and
// converting back. The midpoint between identity and a half turn about z must be the quarter turn,
// with Z = W = sqrt(0.5).
TEST(Quaternions, VectorFormsMatchTheQuaternionForms) {
  const float s = float(std::sqrt(0.5));
  const TVector3D from{0, 0, 0, 1}, to{0, 0, 1, 0};
  EXPECT_EQ(QuaternionSlerp(0.5f, from, to), QuaternionToVector(QuaternionSlerp(0.5f, VectorToQuaternion(from),
                                                                                 VectorToQuaternion(to))));
  const TVector3D mid = QuaternionSlerp(0.5f, from, to);
  EXPECT_NEAR(mid.Z, s, 1e-6);
  EXPECT_NEAR(mid.W, s, 1e-6);
  const TMatrix3D turn = TQuaternion3D::Create({0, 1, 0}, 0.7f).ToMatrix();
  TVector3D fromMatrix;
  // The out-parameter overload must fill the vector with exactly what the returning overload
  // gives.
  QuaternionFromMatrix(turn, fromMatrix);
  EXPECT_EQ(fromMatrix, QuaternionToVector(QuaternionFromMatrix(turn)));
}

// Copies between the three quaternion-like types keep X, Y, Z and W in place. The out-parameter
// and returning forms of EulerToQuaternion must agree, as must QuaternionToEuler on TQuaternion
// and TVector3D.
TEST(Quaternions, ConversionsCopyFields) {
  EXPECT_EQ(VectorToQuaternion({1, 2, 3, 4}), (TQuaternion{1, 2, 3, 4}));
  EXPECT_EQ(QuaternionToVector({1, 2, 3, 4}), (TVector3D{1, 2, 3, 4}));
  EXPECT_EQ(QuaternionToQuaternion3D({1, 2, 3, 4}), TQuaternion3D({1, 2, 3}, 4));
  TQuaternion q;
  EulerToQuaternion({0, 90, 0}, 0, q);
  EXPECT_EQ(QuaternionToQuaternion3D(q), EulerToQuaternion({0, 90, 0}, 0));
  const TPoint3D angles = QuaternionToEuler(q, 0);
  EXPECT_EQ(QuaternionToEuler(QuaternionToVector(q), 0), angles);
}

// The dot product of (1,2,3) and (4,5,6) is 4 + 10 + 18 = 32, and the length of (2,3,6) is
// sqrt(49) = 7. The direction from (1,1,1) to (1,1,-3) is (0,0,-4) normalised to (0,0,-1).
// Normalising the zero vector returns zero.
TEST(Vectors, Helpers) {
  EXPECT_EQ(VectorToPoint3D({1, 2, 3}), (TPoint3D{1, 2, 3}));
  EXPECT_EQ(Point3DCross({1, 0, 0}, {0, 1, 0}), (TPoint3D{0, 0, 1}));
  EXPECT_EQ(Point3DDot({1, 2, 3}, {4, 5, 6}), 32);
  EXPECT_EQ(Point3DLength({2, 3, 6}), 7);
  EXPECT_EQ(Point3DNormalize({0, 0, 0}), (TPoint3D{0, 0, 0}));
  EXPECT_EQ(Point3DDirection({1, 1, 1}, {1, 1, -3}), (TPoint3D{0, 0, -1}));
  EXPECT_EQ(Point3DAbs({-1, 2, -3}), (TPoint3D{1, 2, 3}));
  EXPECT_EQ(Point3DMin({1, 5, -2}, {3, 0, -1}), (TPoint3D{1, 0, -2}));
  EXPECT_EQ(Point3DMax({1, 5, -2}, {3, 0, -1}), (TPoint3D{3, 5, -1}));
}

} // namespace
