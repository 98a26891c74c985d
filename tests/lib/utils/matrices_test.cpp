/*
 * Checks the 3x3 matrix type TMat3 against hand-computed results. A parameterised suite runs each
 * TMatrixCase by calling its Actual factory inside the test body and comparing every row with
 * Expected within a tolerance. Plain tests cover conversion to and from TMatrix and TMatrix3D,
 * vector products in both operand orders, inverse accuracy on seeded random matrices, and the
 * range check of GetRowPtr. Diagonal and QuarterTurnZ build the shared inputs, and kIdentity
 * doubles as the result expected from inverses that cannot be formed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "rtl/exceptions.h"
#include "utils/Vantrel.Utils.Matrices.h"

namespace {

using namespace vantrel;

// Walks the rows through GetRowPtr so that each failure names its row; the default tolerance of
// 1e-6 absorbs float rounding from the trigonometry.
void ExpectMatrixNear(const TMat3& AActual, const TMat3& AExpected, double ATolerance = 1e-6) {
  for (int r = 0; r < 3; ++r) {
    const TPoint3D& actual = *AActual.GetRowPtr(r);
    const TPoint3D& expected = *AExpected.GetRowPtr(r);
    EXPECT_NEAR(actual.X, expected.X, ATolerance) << "row " << r;
    EXPECT_NEAR(actual.Y, expected.Y, ATolerance) << "row " << r;
    EXPECT_NEAR(actual.Z, expected.Z, ATolerance) << "row " << r;
  }
}

TMat3 Diagonal(float x, float y, float z) {
  return TMat3::Create(x, 0, 0, 0, y, 0, 0, 0, z);
}

// Turns by pi/2 about +z through Set(axis, angle). QuarterTurnRows expects the rows (0,1,0),
// (-1,0,0), (0,0,1), so the x row turns into +y.
TMat3 QuarterTurnZ() {
  TMat3 result;
  result.Set({0, 0, 1}, std::numbers::pi_v<float> / 2);
  return result;
}

// Shared expected value, also the result required for singular and near-singular inverses.
const TMat3 kIdentity = Diagonal(1, 1, 1);

// Actual is a callable, so its computation runs inside the test body where failures are reported,
// not while the suite is instantiated.
struct TMatrixCase {
  const char* Name;
  std::function<TMat3()> Actual;
  TMat3 Expected;
};

// Lets gtest print the case name instead of the raw bytes of the struct when a parameter is shown.
void PrintTo(const TMatrixCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

class Mat3Results : public testing::TestWithParam<TMatrixCase> {};

TEST_P(Mat3Results, Match) {
  ExpectMatrixNear(GetParam().Actual(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, Mat3Results,
    testing::Values(
        TMatrixCase{"CreateZero", [] { return TMat3::Create(0); }, TMat3::Create(0, 0, 0, 0, 0, 0, 0, 0, 0)},
        TMatrixCase{"QuarterTurnRows", QuarterTurnZ, TMat3::Create(0, 1, 0, -1, 0, 0, 0, 0, 1)},
        // The axis is used as given: z*z*t + c = 4 * 2 - 1.
        TMatrixCase{"UnnormalisedAxis",
                    [] {
                      TMat3 m;
                      // With angle pi the cosine is -1, so the x and y diagonal entries become -1,
                      // while the off-diagonal terms only gather float noise from sin(pi).
                      m.Set({0, 0, 2}, std::numbers::pi_v<float>);
                      return m;
                    },
                    TMat3::Create(-1, 0, 0, 0, -1, 0, 0, 0, 7)},
        TMatrixCase{"InverseOfDiagonal", [] { return Diagonal(2, 4, 8).Inverse(); },
                    Diagonal(0.5f, 0.25f, 0.125f)},
        TMatrixCase{"InverseOfRotationIsTranspose",
                    [] {
                      TMat3 m;
                      // A normalised axis makes m a pure rotation, so its inverse must equal its
                      // transpose.
                      m.Set(TPoint3D{1, 2, 3}.Normalize(), 0.7f);
                      return m.Inverse();
                    },
                    [] {
                      TMat3 m;
                      m.Set(TPoint3D{1, 2, 3}.Normalize(), 0.7f);
                      // Takes m's columns as the new rows, which builds the transpose that the
                      // inverse is compared with.
                      return TMat3(m.Column0(), m.Column1(), m.Column2());
                    }()},
        TMatrixCase{"SingularInverseIsIdentity",
                    [] { return TMat3::Create(1, 2, 3, 2, 4, 6, 0, 1, 0).Inverse(); }, kIdentity},
        TMatrixCase{"TinyDeterminantInverseIsIdentity",
                    [] { return Diagonal(1e-13f, 1e-13f, 1e-13f).Inverse(); }, kIdentity},
        // Row k of A * B is A * row k of B, so the right operand turns first.
        TMatrixCase{"ProductAppliesRightFirst", [] { return QuarterTurnZ() * Diagonal(2, 1, 1); },
                    TMat3::Create(0, 2, 0, -1, 0, 0, 0, 0, 1)},
        TMatrixCase{"SumAndDifference",
                    [] { return Diagonal(1, 2, 3) + Diagonal(1, 1, 1) - Diagonal(0.5f, 0.5f, 0.5f); },
                    Diagonal(1.5f, 2.5f, 3.5f)},
        TMatrixCase{"Scaled", [] { return Diagonal(1, 2, 3) * 2; }, Diagonal(2, 4, 6)}));

// Embedding a zero TMat3 in the 4x4 TMatrix3D must leave every element at zero except m44, which
// becomes 1.
TEST(Matrices, ZeroEmbedsWithOnlyM44) {
  TMatrix3D expected;
  expected.m44 = 1;
  EXPECT_EQ(TMat3::Create(0).ToMatrix3D(), expected);
}

// The three routes between TMatrix and TMat3 (implicit conversion, static_cast back, and Create
// plus ToMatrix) must keep all nine values in the same order.
TEST(Matrices, MatrixRoundTripKeepsNineValues) {
  const TMatrix source{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const TMat3 m = source;
  EXPECT_EQ(m, TMat3::Create(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(static_cast<TMatrix>(m), source);
  EXPECT_EQ(TMat3::Create(source).ToMatrix(), source);
}

// The expected result for both v * m and m * v is (0,1,0), so both operand orders must turn x into
// +y.
TEST(Matrices, BothOperandOrdersTurnTheVector) {
  const TMat3 m = QuarterTurnZ();
  for (const TPoint3D& turned : {TPoint3D{1, 0, 0} * m, m * TPoint3D{1, 0, 0}}) {
    EXPECT_NEAR(turned.X, 0, 1e-6);
    EXPECT_NEAR(turned.Y, 1, 1e-6);
    EXPECT_NEAR(turned.Z, 0, 1e-6);
  }
  // Applying the rotation first would give (0, 1, 0).
  const TPoint3D product = TPoint3D{1, 0, 0} * (m * Diagonal(2, 1, 1));
  EXPECT_NEAR(product.X, 0, 1e-6);
  // Y is compared exactly, so the scaled 2 must reach y undistorted; X is only checked as near
  // zero because cos(pi/2) in float is not exactly zero.
  EXPECT_EQ(product.Y, 2);
}

TEST(Matrices, InverseTimesMatrixIsIdentity) {
  // The fixed seed keeps the 20 random matrices the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-2, 2);
  for (int i = 0; i < 20; ++i) {
    const TMat3 m = TMat3::Create(value(random), value(random), value(random), value(random), value(random),
                                  value(random), value(random), value(random), value(random));
    // Computes the determinant as the triple product of the rows. Matrices with |det| below 0.1
    // are skipped, because their inverses lose too much precision for the 1e-5 tolerance.
    const float det = (m.ez.DotProduct(m.ex.CrossProduct(m.ey)));
    if (std::fabs(det) < 0.1f)
      continue;
    ExpectMatrixNear(m * m.Inverse(), kIdentity, 1e-5);
  }
}

// Indices 0 to 2 map to ex, ey and ez. Both 3 and -1 must raise rtl::EAssertionFailed, with a
// message that starts with the fixed prefix and names the source file of the check.
TEST(Matrices, RowPointerOutsideRowsRaises) {
  TMat3 m;
  EXPECT_EQ(m.GetRowPtr(2), &m.ez);
  for (int index : {3, -1}) {
    try {
      m.GetRowPtr(index);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const rtl::EAssertionFailed& e) {
      // rfind starting at position 0 can only match at the start, so this is a prefix test.
      EXPECT_EQ(e.Message().rfind("Assertion fehlgeschlagen", 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("source/lib/utils/Vantrel.Utils.Matrices.cpp"), std::string::npos)
          << e.Message();
    }
  }
}

} // namespace
