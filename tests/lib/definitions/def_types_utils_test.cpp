/*
 * Tests the text codecs and naming helpers of the definitions utilities. The codecs read points,
 * vectors, quaternions, matrices and arrays from text and write them back with fixed decimals.
 * Other tests cover element sets by name and component names made valid or unique. Names are
 * checked against owners, a UI parent, global components and a global hook. The unique-name tests
 * share a fixture owning a root component, and the hook is global state, so the test that sets it
 * clears it at its end.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "rtl/classes.h"
#include "ui/fmx_object.h"

namespace {

using namespace vantrel;

// The table's expectations show the split rule: text holding a comma splits only at commas, other
// text only at blanks, and tabs never split. Empty pieces are dropped, so ",,7" puts 7 in X. A
// piece that is not wholly a number still takes its slot as zero, as in "1 2,3", whose pieces are
// "1 2" and "3". Pieces past the third are ignored.
TEST(DefTypesCodecs, PointsSplitAtCommasOrBlanksAndIgnoreWhatIsNoNumber) {
  struct Case {
    const char* Text;
    TPoint3D Point;
  } cases[] = {
      {"1,2,3", {1, 2, 3}},   {"1 2 3", {1, 2, 3}},          {" 1  2 3 ", {1, 2, 3}},
      {"1, x, 3", {1, 0, 3}}, {"1 2 3 4", {1, 2, 3}},        {"", {0, 0, 0}},
      {"1 2,3", {0, 3, 0}},   {"1e2 -0.5", {100, -0.5f, 0}}, {",,7", {7, 0, 0}},
      {"1\t2 3", {0, 3, 0}},  {"NAN INF -INF", {}},          {"1 2 ,", {0, 0, 0}},
      {"1 2 3 ", {1, 2, 3}},  {"-1 .5", {-1, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TPoint3D point = StringToPoint3D(c.Text);
    // NaN never equals itself, so this case is checked component by component instead of comparing
    // whole points.
    if (std::string_view(c.Text).starts_with("NAN")) {
      EXPECT_TRUE(std::isnan(point.X));
      EXPECT_EQ(point.Y, std::numeric_limits<float>::infinity());
      EXPECT_EQ(point.Z, -std::numeric_limits<float>::infinity());
      continue;
    }
    EXPECT_EQ(point, c.Point);
  }
  // A vector takes four numbers, so the fifth is dropped; a two-number point reads "x" as zero.
  EXPECT_EQ(StringToVector3D("1,2,3,4,5"), (TVector3D{1, 2, 3, 4}));
  EXPECT_EQ(StringToPointF("0.5 x"), (TPointF{0.5f, 0}));
  EXPECT_EQ(StringToQuaternion("1 2 3 4"), TQuaternion3D({1, 2, 3}, 4));
  // The second argument replaces the blank separator, and each number gets seven decimals.
  EXPECT_EQ(QuaternionToString(TQuaternion3D({1, 2, 3}, 4), ','), "1.0000000,2.0000000,3.0000000,4.0000000");
}

// Short decimals are read by their own path: each must give the float of the correctly rounded
// double, as the general reading does, up to and beyond its 15-digit limit and at its edges, alone
// and after another number (text as the writers put it is read in one pass).
TEST(DefTypesCodecs, DecimalsReadAsTheCorrectlyRoundedValue) {
  // The list mixes texts that from_chars reads whole with texts it rejects or reads only in part
  // ("-", ".", "1.2.3", "12a"). It also holds texts of more than 15 significant digits and
  // 16777217, which has no exact float.
  const char* const texts[] = {"0.1", "-0.1", "1.", ".5", "-.5", "-0", "-0.0000000", "007.25", "0.3333333",
                               "123456789012345", "1234567890.12345", "0.000000000000001", "1234567890123456",
                               "0.1234567890123456", "16777217", "2.5e3", "-", ".", "1.2.3", "12a"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string_view view(text);
    double expected = 0;
    // from_chars gives the correctly rounded double, the reference each read is compared with
    // after narrowing to float.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), expected);
    const bool whole = error == std::errc() && end == view.data() + view.size();
    // Each text is read twice, alone as X and after "0.5 " as Y, so both the first number and a
    // following one are checked.
    for (const float read : {StringToPoint3D(text).X, StringToPoint3D("0.5 " + std::string(view)).Y}) {
      if (!whole) {
        EXPECT_EQ(read, 0.0f);
        continue;
      }
      EXPECT_EQ(read, static_cast<float>(expected));
      // -0 and 0 compare equal, so the sign bit is checked on its own to keep "-0" negative.
      EXPECT_EQ(std::signbit(read), std::signbit(expected));
    }
  }
}

TEST(DefTypesCodecs, FixedNumbersHaveTheirDecimalsAndNoSignForZero) {
  // Seven decimals are written; 1e-9 rounds to zero.
  EXPECT_EQ(Point3DToString({1.5f, -0.25f, 1e-9f}), "1.5000000 -0.2500000 0.0000000");
  // Negative zero and negatives that round to zero are written with no minus sign, while large
  // values keep every integer digit.
  EXPECT_EQ(Point3DToString({-0.0f, -1e-8f, -1e10f}, ','), "0.0000000,0.0000000,-10000000000.0000000");
  // With true all four components are written, with false only three; both use four decimals.
  EXPECT_EQ(Vector3DToString({0.5f, 0.25f, 1, 1}, true), "0.5000 0.2500 1.0000 1.0000");
  EXPECT_EQ(Vector3DToString({0.5f, -0.00004f, 1, 1}, false, ';'), "0.5000;0.0000;1.0000");
  EXPECT_EQ(PointFToString({0.1f, 2}), "0.1000000 2.0000000");
  EXPECT_EQ(Vector4ToString(1, 2, 3, 4, ','), "1.0000000,2.0000000,3.0000000,4.0000000");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Non-finite values are written as the same words the first test reads back.
  EXPECT_EQ(Point3DToString({nan, inf, -inf}), "NAN INF -INF");
}

TEST(DefTypesCodecs, MatricesAndArrays) {
  // Empty or blank-only text gives the identity matrix, while any piece at all starts from the
  // default matrix.
  EXPECT_EQ(StringToMatrix3D(""), TMatrix3D::Identity());
  EXPECT_EQ(StringToMatrix3D(" \t "), TMatrix3D::Identity());
  // Pieces that are no number still count, as zeros.
  EXPECT_EQ(StringToMatrix3D("x y"), TMatrix3D{});
  std::string text;
  TMatrix3D counted;
  // Fills row-major with 1 to 16: i = 5 sets row 1, column 1 to 6; the extra "99" past sixteen is
  // ignored.
  for (int i = 0; i < 16; ++i) {
    counted(i / 4, i % 4) = static_cast<float>(i + 1);
    text += std::to_string(i + 1) + " ";
  }
  EXPECT_EQ(StringToMatrix3D(text + "99"), counted);
  // Only the first two entries are read, and the rest keep the default matrix's values, not the
  // identity's.
  TMatrix3D partial;
  partial.m11 = 5;
  partial.m12 = 6;
  EXPECT_EQ(StringToMatrix3D("5 6"), partial);
  EXPECT_EQ(Matrix3DToString(TMatrix3D::Identity()), "1.0000000 0.0000000 0.0000000 0.0000000 "
                                                     "0.0000000 1.0000000 0.0000000 0.0000000 "
                                                     "0.0000000 0.0000000 1.0000000 0.0000000 "
                                                     "0.0000000 0.0000000 0.0000000 1.0000000");
  std::string builder = "M=";
  // Given a builder, the text is appended to it and the return is the whole builder, prefix
  // included.
  EXPECT_EQ(Matrix3DToString(counted, &builder, ','), "M=" + Matrix3DToString(counted, nullptr, ','));
  // 22 characters are "M=" (2) plus two numbers of ten characters each with their commas.
  EXPECT_EQ(builder.substr(0, 22), "M=1.0000000,2.0000000,");

  const std::vector<float> singles{1.5f, -2, 0.1f};
  EXPECT_EQ(SingleArrayToString(singles), "1.5000000 -2.0000000 0.1000000");
  EXPECT_EQ(StringToSingleArray(" 1.5  -2 x "), (std::vector<float>{1.5f, -2, 0}));
  // Arrays split only at blanks, so "1,5" is one piece and reads as zero.
  EXPECT_EQ(StringToSingleArray("1,5 2"), (std::vector<float>{0, 2}));
  EXPECT_EQ(IntegerArrayToString(std::vector<int32_t>{}), "");
  EXPECT_EQ(IntegerArrayToString(std::vector<int32_t>{3, -4}, ','), "3,-4");
  // A fraction and a value beyond 32 bits both read as zero, not truncated or clamped.
  EXPECT_EQ(StringToIntegerArray("3 -4 1.5 99999999999 x"), (std::vector<int32_t>{3, -4, 0, 0, 0}));

  const std::vector<TPoint3D> points{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(Point3DArrayToString(points, ';'), "1.0000000 2.0000000 3.0000000;4.0000000 5.0000000 6.0000000");
  EXPECT_EQ(StringToPoint3DArray(Point3DArrayToString(points)), points);
  // Trailing numbers that do not fill a whole point are dropped.
  EXPECT_EQ(StringToPoint3DArray("1 2 3 4 5"), (std::vector<TPoint3D>{{1, 2, 3}}));

  // Each byte is followed by a blank, the last one too.
  EXPECT_EQ(BytesToString(std::vector<uint8_t>{0, 255}), "0 255 ");
  EXPECT_EQ(BytesToString({}), "");
  EXPECT_EQ(StringToBytes("0 255 256 x -1"), (std::vector<uint8_t>{0, 255, 0, 0, 255}));
  EXPECT_TRUE(StringToBytes("").empty());
}

TEST(DefTypesCodecs, SetsByElementName) {
  using enum ui::TVertexFormat;
  // Names match regardless of case, and unknown names are dropped.
  EXPECT_EQ(StringToVertexFormats("Vertex,normal,Bogus"), (TVertexFormats{Vertex, Normal}));
  // Pieces are not trimmed, so " Normal" matches nothing.
  EXPECT_EQ(StringToVertexFormats("Vertex, Normal"), (TVertexFormats{Vertex}));
  // Output follows the enum's order, not the order of the set literal.
  EXPECT_EQ(VertexFormatsToString({Tangent, Vertex, TexCoord0}), "Vertex,TexCoord0,Tangent");
  EXPECT_EQ(VertexFormatsToString({}), "");
  EXPECT_TRUE(StringToVertexFormats("").IsEmpty());

  const TTextureFlippings both{TTextureFlipping::Horizontal, TTextureFlipping::Vertical};
  EXPECT_EQ(TextureFlippingsToString(both), "Vertical,Horizontal");
  // Empty pieces are skipped and case is ignored.
  EXPECT_EQ(StringToTextureFlippings("horizontal,,VERTICAL"), both);
  EXPECT_EQ(TextureFlippingsToString({}), "");
}

TEST(DefTypesNames, ValidNamesReplaceEachForeignCharacterOnce) {
  // A character needing several bytes becomes one underscore, not one per byte; a leading digit
  // gets an underscore in front.
  const std::pair<const char*, const char*> cases[] = {
      {"3D Box", "_3D_Box"}, {"Mesh", "Mesh"},          {"", ""},     {"a-b.c", "a_b_c"},
      {"\xc3\x84x", "_x"},   {"\xf0\x9f\x98\x80", "_"}, {"_1", "_1"}, {"9", "_9"},
  };
  for (const auto& [text, name] : cases)
    EXPECT_EQ(ToValidComponentName(text), name) << text;
}

class DefTypesUniqueNames : public ::testing::Test {
protected:
  TOwned<TComponent> FRoot = MakeOwned<TComponent>(nullptr);

  // Creates a component owned by AOwner, or unowned when AOwner is null, and names it.
  TComponent* Make(TComponent* AOwner, const std::string& AName) {
    auto* component = New<TComponent>(AOwner);
    component->SetName(AName);
    return component;
  }
};

// Suffixes are added to the taken candidate rather than counted: from inner, "Mesh" is held by the
// root and "Mesh_1" clashes with "mesh_1" regardless of case, so the answer is "Mesh_1_1".
TEST_F(DefTypesUniqueNames, SuffixesGrowUntilNoOwnerUpTheChainHoldsTheName) {
  TComponent* inner = Make(FRoot.get(), "Inner");
  Make(FRoot.get(), "Mesh");
  Make(inner, "mesh_1");
  // With no owner there is no chain to search, so the name comes back as it is.
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Mesh"), "Mesh");
  EXPECT_EQ(GetUniqueComponentName(FRoot.get(), "Mesh"), "Mesh_1");
  EXPECT_EQ(GetUniqueComponentName(inner, "Mesh"), "Mesh_1_1");
  EXPECT_TRUE(IsUniqueComponentName(inner, "Other"));
  EXPECT_FALSE(IsUniqueComponentName(inner, "MESH"));

  const auto node = MakeOwned<TTransformDef>();
  node->SetId("3D Box");
  // The qualified name is the id made valid, and after two copies "_Copy2" is appended.
  EXPECT_EQ(node->GetQualifiedComponentName(), "_3D_Box");
  node->IncCopyCount();
  node->IncCopyCount();
  EXPECT_EQ(node->GetQualifiedComponentName(), "_3D_Box_Copy2");
}

TEST_F(DefTypesUniqueNames, AnUnownedUIObjectLooksThroughItsParent) {
  auto parent = MakeOwned<ui::TFmxObject>(nullptr);
  Make(parent.get(), "Mesh");
  Make(parent.get(), "Mesh_1");
  auto child = MakeOwned<ui::TFmxObject>(nullptr);
  parent->AddObject(child.get());
  EXPECT_FALSE(IsUniqueComponentName(child.get(), "mesh"));
  // While attached, the parent's owned names count: "Mesh" and "Mesh_1" are taken, giving
  // "Mesh_1_1".
  EXPECT_EQ(GetUniqueComponentName(child.get(), "Mesh"), "Mesh_1_1");
  parent->RemoveObject(child.get());
  EXPECT_TRUE(IsUniqueComponentName(child.get(), "Mesh"));
}

TEST_F(DefTypesUniqueNames, GlobalComponentsAndTheGlobalHookDecide) {
  TComponent* form = Make(nullptr, "MainForm");
  AddGlobalComponent(form);
  // A registered global component counts for a null owner, regardless of case, until it is freed.
  EXPECT_FALSE(IsUniqueComponentName(nullptr, "mainform"));
  EXPECT_EQ(GetUniqueComponentName(nullptr, "MainForm"), "MainForm_1");
  form->Free();
  EXPECT_TRUE(IsUniqueComponentName(nullptr, "MainForm"));

  Make(FRoot.get(), "Taken");
  // Once set, the hook decides alone: the root still owns "Taken", yet the name is reported
  // unique.
  SetIsUniqueGlobalComponentNameProc([](const std::string& AName) { return AName != "Free"; });
  EXPECT_TRUE(IsUniqueComponentName(FRoot.get(), "Taken"));
  EXPECT_EQ(GetUniqueComponentName(FRoot.get(), "Free"), "Free_1");

  SetIsUniqueGlobalComponentNameProc([](const std::string&) { return false; });
  // A hook that refuses every name makes the search raise EComponentError.
  EXPECT_THROW(GetUniqueComponentName(nullptr, "Any"), EComponentError);
  // The hook is global, so it is cleared before other tests run.
  SetIsUniqueGlobalComponentNameProc(nullptr);
}

} // namespace
