/*
 * Draws armature joints and a skinned mesh on a real GL context, then checks pixels at the screen
 * positions of 3D points. SkinningGL extends the skinned-model fixture: SetUp adds an offscreen
 * viewport and a vertex-colour material source, and LookFrom sets a right-handed look-at camera
 * with a 45-degree view. Draw clears colour and depth, turns on depth test and write, and renders
 * the given controls directly in the order listed. Probe reads the pixel under a point, while
 * NearProbe also accepts the colour on neighbouring pixels for one-pixel lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "context/Vantrel.Context.h"
#include "definitions/Vantrel.DefTypes.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Model.h"
#include "scene/Vantrel.Segment.h"
#include "support/color_probe.h"
#include "support/gl_fixture.h"
#include "support/skinned_model_test.h"
#include "support/test_viewport.h"
#include "support/vertex_color_material.h"
#include "ui/animations.h"
#include "ui/bitmap.h"
#include "ui/shaders.h"

namespace {

using namespace vantrel;
using vtest::ViewportClearColor;
using vtest::ViewportSize;

class SkinningGL : public vtest::TSkinnedModelTest<vtest::ContextGLTest> {
protected:
  void SetUp() override {
    TSkinnedModelTest::SetUp();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(ViewportSize, ViewportSize);
    FSource = MakeOwned<vtest::TVertexColorSource>(nullptr);
  }
  void TearDown() override {
    // The fixture's model goes before the source and viewport it uses. The program and shader
    // caches are emptied last, so the next test compiles afresh.
    FFixture.reset();
    FSource.reset();
    FViewport.reset();
    TVantrelContext::FreePrograms();
    TShaderManager::Clear();
    TSkinnedModelTest::TearDown();
  }

  TVantrelContext* Context() { return CheckedCast<TVantrelContext>(FViewport->GetContext()); }

  void LookFrom(const TPoint3D& AEye, const TPoint3D& ACenter) {
    Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH(AEye, ACenter, {0, 1, 0}));
    Context()->SetCameraAngleOfView(45);
  }

  void Draw(const std::vector<TControl3D*>& AControls) {
    // A failed BeginSceneRendering aborts only this draw, because ASSERT returns from the helper
    // and not from the test.
    ASSERT_TRUE(Context()->BeginSceneRendering());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
    Context()->SetContextState(TContextState::csZTestOn);
    Context()->SetContextState(TContextState::csZWriteOn);
    for (TControl3D* control : AControls)
      control->RenderInternal();
    Context()->EndSceneRendering();
  }

  TAlphaColor Probe(const TPoint3D& APoint) { return vtest::CameraPixel(*Context(), APoint); }
  // Whether the colour is drawn around the point (a line is one pixel wide and may round to a
  // neighbour).
  bool NearProbe(const TPoint3D& APoint, TAlphaColor AColor) {
    return vtest::ColorAround(*Context(), APoint, AColor);
  }

  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<vtest::TVertexColorSource> FSource;
};

TEST_F(SkinningGL, JointsDrawCubesAndLinesBetweenNonRootJoints) {
  // Root at (-1,0,0), Arm at (0,0,0) and Hand at (1,0,0), an armature without controllers.
  auto armatureDef = MakeOwned<TArmatureDef>(nullptr);
  TJointDef* parent = nullptr;
  std::vector<TJointDef*> defs;
  for (const char* id : {"Root", "Arm", "Hand"}) {
    auto* joint = New<TJointDef>(armatureDef.get());
    joint->SetId(id);
    // The first joint sits at X = -1 and each later one 1 further along its parent, giving world X
    // of -1, 0 and 1.
    joint->SetTransform(TMatrix3D::CreateTranslation({parent ? 1.0f : -1.0f, 0, 0}));
    if (parent) {
      joint->SetParent(parent);
      parent->AddJoint(joint);
    } else {
      armatureDef->SetRoot(joint);
    }
    parent = joint;
    defs.push_back(joint);
  }
  auto model = MakeOwned<TVantrelModel>(nullptr);
  // The joints reach the viewport through the model that owns the armature.
  model->SetNewViewport(FViewport.get());
  auto* armature = New<TVantrelArmature>(model.get());
  armature->SetParent(model.get());
  armature->LoadFromDefinition(armatureDef.get());
  std::vector<TControl3D*> joints;
  for (TJointDef* def : defs) {
    joints.push_back(armature->FindJoint(def));
    ASSERT_NE(joints.back(), nullptr) << def->GetId();
  }
  LookFrom({0, 0, 6}, {0, 0, 0});

  // Before SetShowJoint nothing is drawn, so the root's spot still has the clear colour.
  Draw(joints);
  EXPECT_TRUE(vtest::ChannelsNear(Probe({-1, 0, 0}), ViewportClearColor)) << std::hex << Probe({-1, 0, 0});

  // Showing joints on the root makes all three joints draw red cubes. A white line joins Arm to
  // Hand (midpoint X = 0.5), but none joins Root to Arm (X = -0.5).
  static_cast<TVantrelJoint*>(joints[0])->SetShowJoint(true);
  Draw(joints);
  for (float x : {-1.0f, 0.0f, 1.0f})
    EXPECT_TRUE(vtest::ChannelsNear(Probe({x, 0, 0}), 0xFFFF0000))
        << x << " " << std::hex << Probe({x, 0, 0});
  EXPECT_TRUE(NearProbe({0.5f, 0, 0}, 0xFFFFFFFF));
  EXPECT_FALSE(NearProbe({-0.5f, 0, 0}, 0xFFFFFFFF));
  EXPECT_TRUE(vtest::ChannelsNear(Probe({-0.5f, 0, 0}), ViewportClearColor));
  // The model is freed while the viewport it was attached to still exists.
  model.reset();
}

TEST_F(SkinningGL, TheSkinnedMeshDrawsWhereTheJointMovedIt) {
  // All three vertices on Arm, enlarged; Arm moved by (0, 2, 0) over the bind pose.
  auto& f = Fixture();
  f.BuildDefinitions(true, 2);
  // Both faces are drawn, so the triangle shows whichever way its winding faces the camera.
  f.Body->SetFaceOrientation(TFaceOrientation::TwoFace);
  f.Load();
  f.Model->SetNewViewport(FViewport.get());
  f.BodyMesh()->SetMaterialSource(FSource.get());
  // Without the animation manager, the joint placement set next is what skinning uses.
  f.Model->FreeAnimationManager();
  f.ArmJoint()->Position()->SetPoint({1, 2, 0});
  // The camera looks straight along -Z at (1, 1.5), keeping both the bind-pose and the moved
  // triangle in view.
  LookFrom({1, 1.5f, 8}, {1, 1.5f, 0});
  // (2/3, 2/3) lies inside the enlarged triangle in its bind pose. Moved by Arm's (0, 2, 0), it
  // becomes (2/3, 8/3).
  const TPoint3D bindCentre{2.0f / 3, 2.0f / 3, 0};
  const TPoint3D movedCentre = bindCentre + TPoint3D{0, 2, 0};

  // Skinning runs when the armature renders, after the meshes before it: the first frame still
  // shows the bind pose, the second the moved one.
  Draw({f.BodyMesh(), f.ArmatureControl()});
  EXPECT_TRUE(vtest::ChannelsNear(Probe(bindCentre), 0xFFFFFFFF)) << std::hex << Probe(bindCentre);
  Draw({f.BodyMesh(), f.ArmatureControl()});
  EXPECT_TRUE(vtest::ChannelsNear(Probe(movedCentre), 0xFFFFFFFF)) << std::hex << Probe(movedCentre);
  // The bind-pose spot is clear again, so the second frame no longer shows the old placement.
  EXPECT_TRUE(vtest::ChannelsNear(Probe(bindCentre), ViewportClearColor)) << std::hex << Probe(bindCentre);
}

} // namespace
