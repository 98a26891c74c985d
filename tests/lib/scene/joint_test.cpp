/*
 * Exercises the skeleton joint control, mostly against the skinned-model fixture. It covers the
 * sixteen controller-indexed matrix slots, how a joint finds its armature, the skin offset each
 * joint computes, show-joint settings passed down from the model, the spreading of vertex weights
 * into a TVertexJointsList, inverse bind matrices, and debug output. Tests that use Fixture() must
 * call BuildDefinitions before Load. JointWeights does both in SetUp and keeps a three-record list
 * and the root joint's control. Several tests edit the controller's joint references or target in
 * place.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "definitions/Vantrel.DefTypes.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Model.h"
#include "scene/Vantrel.Segment.h"
#include "support/error_of.h"
#include "support/log_capture.h"
#include "support/skinned_model_test.h"
#include "ui/animations.h"

namespace {

using namespace vantrel;

using vtest::ErrorOf;

// Compares all sixteen entries within 1e-6 and names the failing row and column; this tolerance is
// used where a matrix comes out of float arithmetic such as an inverse.
void ExpectMatrix(const TMatrix3D& AActual, const TMatrix3D& AExpected) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(AActual(r, c), AExpected(r, c), 1e-6) << r << "," << c;
}

using JointTest = vtest::TSkinnedModelTest<>;

// Slots 0 to 15 are valid, so index 16 is the first one outside the range: both reads return
// identity and each setter raises its own message. Index 15, the last valid slot, accepts a write
// and reads it back.
TEST_F(JointTest, ControllerSlotsOutsideSixteenReadIdentityAndRefuseWrites) {
  auto joint = MakeOwned<TVantrelJoint>(nullptr);
  TControllerDef controller;
  controller.SetIndex(16);
  ExpectMatrix(joint->GetLocalBindTransform(&controller), TMatrix3D::Identity());
  ExpectMatrix(joint->GetCurrentOffsetMatrix(&controller), TMatrix3D::Identity());
  const TMatrix3D shift = TMatrix3D::CreateTranslation({1, 2, 3});
  EXPECT_EQ(ErrorOf([&] { joint->SetLocalBindTransformMatrix(&controller, shift); }), SJointLocalBindIndex);
  EXPECT_EQ(ErrorOf([&] { joint->SetInverseBindTransformMatrix(&controller, shift); }), SJointInverseBindIndex);
  EXPECT_EQ(ErrorOf([&] { joint->SetCurrentOffsetMatrix(&controller, shift); }), SJointCurrentOffsetIndex);
  controller.SetIndex(15);
  joint->SetLocalBindTransformMatrix(&controller, shift);
  ExpectMatrix(joint->GetLocalBindTransform(&controller), shift);
  EXPECT_FALSE(joint->FrustumCullingCheck());
}

// The armature is looked up through joint parents only. lower → upper → armature succeeds, while
// stray's parent is a group, so it gets none and its skeleton transform falls back to its absolute
// matrix.
TEST_F(JointTest, ArmatureIsFoundThroughJointsOnly) {
  auto model = MakeOwned<TVantrelModel>(nullptr);
  auto* armature = New<TVantrelArmature>(model.get());
  armature->SetParent(model.get());
  auto* upper = New<TVantrelJoint>(armature);
  upper->SetParent(armature);
  auto* lower = New<TVantrelJoint>(upper);
  lower->SetParent(upper);
  EXPECT_EQ(lower->Armature(), armature);
  auto* group = New<TVantrelGroup>(armature);
  group->SetParent(armature);
  auto* stray = New<TVantrelJoint>(group);
  stray->SetParent(group);
  EXPECT_EQ(stray->Armature(), nullptr);
  EXPECT_EQ(stray->GetSkeletonTransformMatrix(), stray->AbsoluteMatrix());
}

TEST_F(JointTest, EachOffsetIsTheInverseBindTimesThePoseInTheJointsOwnArmature) {
  // The refresh finds the armature once for the tree; a joint linked below Arm whose parent lies
  // outside the armature must still get its own (none), not Arm's.
  auto& fixture = Fixture();
  fixture.BuildDefinitions();
  fixture.Load();
  TVantrelArmature* armature = fixture.ArmatureControl();
  armature->Position()->SetPoint({0, 0, 5});
  TVantrelJoint* arm = fixture.ArmJoint();
  arm->Position()->SetPoint({1, 3, 0});
  auto* group = New<TVantrelGroup>(fixture.Model);
  group->SetParent(fixture.Model);
  auto* stray = New<TVantrelJoint>(group);
  stray->SetParent(group);
  stray->Position()->SetPoint({2, 0, 0});
  // Links stray below Arm although stray's parent is the group outside the armature.
  arm->AddJoint(stray);
  // Offsets are read only after every controller of the armature definition has had its skin step
  // prepared.
  for (TControllerDef* controller : fixture.Armature->GetControllers())
    armature->PrepareSkinAnimationStep(controller);
  const TControllerDef* controller = fixture.Controller;
  // With no controller target, the target term is identity.
  const TMatrix3D targetInverse =
      controller->GetTarget() ? controller->GetTarget()->GetTransform().Inverse() : TMatrix3D::Identity();
  // Root, Arm and the stray joint each satisfy offset = inverse bind × skeleton transform × target
  // inverse.
  for (TVantrelJoint* joint : {armature->FindJoint(fixture.Root), arm, stray}) {
    SCOPED_TRACE(joint->Name());
    EXPECT_EQ(joint->GetCurrentOffsetMatrix(controller), joint->GetInverseBindTransform(controller) *
                                                             joint->GetSkeletonTransformMatrix() *
                                                             targetInverse);
  }
  // Linking under Arm did not give stray an armature: its skeleton transform is still its absolute
  // matrix.
  EXPECT_EQ(stray->GetSkeletonTransformMatrix(), stray->AbsoluteMatrix());
}

// Show and colour settings made on the model reach the joints below it, though the armature
// reported no joints shown beforehand. Only the root definition's joint counts as skeleton root.
TEST_F(JointTest, ShowJointAndColourReachEveryJointBelow) {
  auto& fixture = Fixture();
  fixture.BuildDefinitions();
  fixture.Load();
  TVantrelArmature* armature = fixture.ArmatureControl();
  EXPECT_FALSE(armature->ShowJoints());
  fixture.Model->SetShowJoints(true);
  fixture.Model->SetJointsColor(0xFF00FF00);
  EXPECT_TRUE(fixture.ArmJoint()->ShowJoint());
  EXPECT_EQ(fixture.ArmJoint()->JointRenderColor(), 0xFF00FF00u);
  EXPECT_TRUE(fixture.Model->ShowJoints());
  EXPECT_EQ(fixture.Model->JointsColor(), 0xFF00FF00u);
  EXPECT_TRUE(armature->FindJoint(fixture.Root)->IsSkeletonRoot());
  EXPECT_FALSE(fixture.ArmJoint()->IsSkeletonRoot());
}

// ---- weights ----

class JointWeights : public JointTest {
protected:
  // The fixture's joints under a loaded model; the list has one record per vertex of Body.
  void SetUp() override {
    // Base set-up comes first, then definitions before loading. The list gets three records, one
    // per vertex of Body, on the fixture's controller.
    JointTest::SetUp();
    Fixture().BuildDefinitions();
    Fixture().Load();
    FList = MakeOwned<TVertexJointsList>(Fixture().Controller, 3);
    FRoot = Fixture().ArmatureControl()->FindJoint(Fixture().Root);
  }
  void TearDown() override {
    // The list was made on the fixture's controller, so it is released before the base tear-down.
    FList.reset();
    JointTest::TearDown();
  }
  // The controller's reference record for a joint definition; tests overwrite its indices and
  // weights in place.
  TJointRefDef* Ref(TJointDef* AJoint) { return Fixture().Controller->GetJointRef(AJoint); }
  // How many joints the list's record for AVertex holds.
  int Joints(int AVertex) { return FList->GetItem(AVertex).JointsCount; }

  TOwned<TVertexJointsList> FList;
  TVantrelJoint* FRoot = nullptr;
};

// A walk from the root with no explicit target uses the controller's own target: vertex 0 gets one
// joint, vertex 1's first joint is Arm and vertex 2's is Root.
TEST_F(JointWeights, ReferencesSpreadTheirWeightsDownTheTree) {
  FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), nullptr);
  EXPECT_EQ(Joints(0), 1);
  EXPECT_EQ(FList->GetItem(1).JointsArray[0], Fixture().Arm);
  EXPECT_EQ(FList->GetItem(2).JointsArray[0], Fixture().Root);
}

// A TTransformDef is no mesh: whether passed in or set as the controller's target, it adds nothing
// to any of the three vertices.
TEST_F(JointWeights, TargetsThatAreNoMeshAddNothingAndAMissingTargetIsLogged) {
  TTransformDef node;
  FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), &node);
  Fixture().Controller->SetTarget(&node);
  FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), nullptr);
  EXPECT_EQ(Joints(0) + Joints(1) + Joints(2), 0);
  Fixture().Controller->SetTarget(nullptr);
  vtest::TLogCapture log;
  FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), nullptr);
  // The walk ends at the root: one line, not one per joint.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "TVantrelJoint.ApplyJointInfoToArmature - target not set for reference-joint Root"});
  // Puts Body back as the controller's target.
  Fixture().Controller->SetTarget(Fixture().Body);
}

// Each case starts with a fresh list and clears Arm's indices so that only Root contributes. Index
// 3 equals the count of 3 and raises before anything is added. {0, -1} adds vertex 0 and then
// raises at entry 1. Three indices with one weight pair up only the first and raise nothing, which
// ErrorOf reports as "(none)".
TEST_F(JointWeights, BadIndicesRaiseAndShortWeightsPairOnly) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Indices;
    std::vector<float> Weights;
    const char* Error;
    int Added;
  } cases[] = {
      {"index at the count", {3}, {1}, "invalid index on TVertexJointsList (0 / 3", 0},
      {"negative index", {0, -1}, {1, 1}, "invalid index on TVertexJointsList (1 / 3", 1},
      {"fewer weights than indices", {0, 1, 2}, {0.5f}, "(none)", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FList = MakeOwned<TVertexJointsList>(Fixture().Controller, 3);
    Ref(Fixture().Root)->GetIndices() = c.Indices;
    Ref(Fixture().Root)->GetWeights() = c.Weights;
    Ref(Fixture().Arm)->GetIndices().clear();
    EXPECT_EQ(ErrorOf([&] { FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), nullptr); }),
              c.Error);
    EXPECT_EQ(Joints(0) + Joints(1) + Joints(2), c.Added);
  }
}

// The map sends index 0 to vertices 0 and 2, so the single reference to 0 gives those two vertices
// one joint each. Index 3 has no mapping and is skipped without an error, which leaves vertex 1
// empty.
TEST_F(JointWeights, AMappedIndexReachesItsVerticesAndAnUnmappedOneIsSkipped) {
  TVertexIndexMap map;
  map.AddIndex(0, 0);
  map.AddIndex(0, 2);
  Fixture().Body->AddVertexIndexMap(map, 0);
  Ref(Fixture().Root)->GetIndices() = {0, 3};
  Ref(Fixture().Root)->GetWeights() = {1, 1};
  Ref(Fixture().Arm)->GetIndices().clear();
  FRoot->ApplyJointInfoToArmature(Fixture().Controller, FList.get(), nullptr);
  EXPECT_EQ(Joints(0), 1);
  EXPECT_EQ(Joints(1), 0);
  EXPECT_EQ(Joints(2), 1);
}

// ---- inverse binds ----

TEST_F(JointWeights, InverseBindsFromTheStoredMatrixOrFromTheLocalBinds) {
  TVantrelJoint* arm = Fixture().ArmJoint();
  TControllerDef* controller = Fixture().Controller;
  // Computed: Root identity, Arm T(-1, 0, 0).
  ExpectMatrix(FRoot->GetInverseBindTransform(controller), TMatrix3D::Identity());
  ExpectMatrix(arm->GetInverseBindTransform(controller), TMatrix3D::CreateTranslation({-1, 0, 0}));

  // A stored inverse bind on Root's reference is used as it stands when Root is recalculated from
  // an identity parent.
  const TMatrix3D stored = TMatrix3D::CreateTranslation({0, -3, 0});
  Ref(Fixture().Root)->SetInvBindMatrix(stored);
  FRoot->CalculateInverseBindTransformMatrix(controller, TMatrix3D::Identity());
  ExpectMatrix(FRoot->GetInverseBindTransform(controller), stored);
  // The child binds below the stored matrix's inverse, T(0, 3, 0).
  ExpectMatrix(arm->GetInverseBindTransform(controller), TMatrix3D::CreateTranslation({-1, -3, 0}));

  // Once a bind shape matrix is set, recalculation gives the computed values again (Root identity,
  // Arm T(-1, 0, 0)) instead of the stored matrix.
  controller->GetSkin()->SetBindShapeMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
  FRoot->CalculateInverseBindTransformMatrix(controller, TMatrix3D::Identity());
  ExpectMatrix(FRoot->GetInverseBindTransform(controller), TMatrix3D::Identity());
  ExpectMatrix(arm->GetInverseBindTransform(controller), TMatrix3D::CreateTranslation({-1, 0, 0}));
}

// Two lines are written: Root's, with its current matrix as sixteen numbers of seven decimals and
// its controller count; then Arm's, with the prefix plus four spaces.
TEST_F(JointWeights, DebugOutWritesTheJointLine) {
  vtest::TLogCapture log;
  FRoot->DebugOut("\t");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex line(R"(^\t?Root\n\rCurrent=\[(-?\d+\.\d{7} ){15}-?\d+\.\d{7}\]\[controllers=1\]$)");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_EQ(lines[1].rfind("\t    Arm\n\r", 0), 0u) << lines[1];
}

} // namespace
