// The reference scene of skinning: a model loaded from definitions with one triangle skinned to
// two joints; the arm joint is bent and the frame shows the triangle with its arm vertex carried
// along, against the pose computed on the CPU by linear blend skinning from the joint's matrices.

#include <gtest/gtest.h>

#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Mesh.h"
#include "scene/Vantrel.Model.h"
#include "support/reference_scene.h"
#include "support/skinned_model.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace skinning_scene {
namespace {

using namespace vantrel;
using vtest::TPicture;

constexpr TAlphaColor Backdrop = 0xFF000000;

class SkinningReferenceGL : public vtest::ReferenceSceneGL {};

TPoint3D Through(const TPoint3D& APoint, const TMatrix3D& AMatrix) {
  return (TVector3D{APoint.X, APoint.Y, APoint.Z, 1} * AMatrix).ToPoint3D();
}

// Metric: on the pixels away from the edges where the bent and the unbent triangle differ (the
// CPU's linear blend skinning, corners 0 and 2 on the root joint, corner 1 on the bent arm, against
// the bind pose), the drawn pixels follow the bent one on at least 95 %.
TEST_F(SkinningReferenceGL, ABentArmCarriesItsVertex) {
  MakeViewport(64, 64, Backdrop);
  LookAt({1, 1, -4.5f}, {1, 1, 0});
  vtest::TSkinnedModel model;
  model.BuildDefinitions(false, 2, false);
  model.Load(FScene.get())->SetParent(FViewport);
  TVantrelMesh* body = model.BodyMesh();
  ASSERT_NE(body, nullptr);
  body->SetMaterialSource(FlatColour(0xFFFFFFFF));
  body->SetTwoSide(true);
  TVantrelJoint* arm = model.ArmJoint();
  const TMatrix3D bind = arm->AbsoluteMatrix();
  arm->RotationAngle()->SetZ(60);
  const TMatrix3D pose = arm->AbsoluteMatrix();

  const TPicture picture = Render();
  SavePicture(picture, "Skinned bend");

  const TMatrix3D draw = body->GetMeshMatrix() * body->AbsoluteMatrix();
  const TPoint3D bent = Through(Through({2, 0, 0}, bind.Inverse() * pose), draw);
  const TPoint3D corners[] = {Through({0, 0, 0}, draw), Through({2, 0, 0}, draw), Through({0, 2, 0}, draw)};
  ASSERT_GT((bent - corners[1]).Length(), 0.5f) << "the bend moves the arm's vertex";
  vtest::TRayScene skinned, unbent;
  skinned.AddTriangles({corners[0], bent, corners[2]}, body);
  unbent.AddTriangles({corners[0], corners[1], corners[2]}, body);
  std::vector<int> labels(picture.Pixels.size());
  vtest::TMask cast(picture.Pixels.size()), still(picture.Pixels.size()), drawn(picture.Pixels.size());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const size_t i = size_t(y) * 64 + size_t(x);
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      cast[i] = skinned.Cast(origin, direction).Hit;
      still[i] = unbent.Cast(origin, direction).Hit;
      labels[i] = cast[i] ? 1 : 0;
      drawn[i] = picture.Pixels[i].ToAlphaColor() != Backdrop;
    }
  const vtest::TMask interior = vtest::Interior(labels, 64, 64);
  vtest::TMask drawnMoved, castMoved;
  for (size_t i = 0; i < interior.size(); ++i)
    if (interior[i] && cast[i] != still[i]) {
      drawnMoved.push_back(drawn[i]);
      castMoved.push_back(cast[i]);
    }
  ASSERT_GT(castMoved.size(), 40u) << "the bend changes too few pixels to judge";
  EXPECT_GT(vtest::MaskAgreement(drawnMoved, castMoved), 0.95);
}

} // namespace
} // namespace skinning_scene
