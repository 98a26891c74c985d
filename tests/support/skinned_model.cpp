/*
 * Builds the definitions of a small skinned model in code and loads a model control from them, and
 * starts and stops the scene units that this needs. TSkinnedModelUnits starts the units in order
 * and stops them in reverse. At both ends it frees the animation list and resets the forced step.
 * On TSkinnedModel, call BuildDefinitions (or the Add helpers) before Load, and Load before the
 * accessors, which all dereference Model. The destructor frees Model and also frees ModelDef,
 * unless Model took ModelDef over.
 */
#include "support/skinned_model.h"

#include <utility>

#include "scene/Vantrel.Model.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Mesh.h"
#include "scene/Vantrel.Segment.h"
#include "ui/animations.h"

namespace vtest {

using namespace vantrel;

TSkinnedModelUnits::TSkinnedModelUnits() {
  // Runs before any unit starts, so an animation list or forced step left by earlier code does not
  // carry into these units.
  ui::FreeAniThread();
  TVantrelAnimationManager::ResetForceStep();
  InitializeDefTypes();
  InitializeDefTypesNodes();
  InitializeControl();
  InitializeTransform();
  InitializeGroup();
  InitializeSegment();
  InitializeMesh();
  InitializeAnimation();
  InitializeJoint();
  InitializeArmature();
  InitializeModel();
}

TSkinnedModelUnits::~TSkinnedModelUnits() {
  FinalizeModel();
  FinalizeArmature();
  FinalizeJoint();
  FinalizeAnimation();
  FinalizeMesh();
  FinalizeSegment();
  FinalizeGroup();
  FinalizeTransform();
  FinalizeControl();
  FinalizeDefTypesNodes();
  FinalizeDefTypes();
  // Repeated after the units stop, so the next test finds no animation list made while these units
  // ran.
  ui::FreeAniThread();
  TVantrelAnimationManager::ResetForceStep();
}

TSkinnedModel::~TSkinnedModel() {
  // ModelDef goes with Model only when the load took it over, so freeing it here as well would
  // free it twice.
  const bool defOwnedByModel = Model && ModelOwnsDefinition;
  if (Model)
    Model->Free();
  if (ModelDef && !defOwnedByModel)
    ModelDef->Free();
}

void TSkinnedModel::BuildDefinitions(bool ABodyOnArm, float AScale, bool AWalk) {
  ModelDef = rtl::New<TModelDef>();
  ModelDef->SetId("M");
  Body = AddMesh("Body", AScale);
  Armature = rtl::New<TArmatureDef>(ModelDef);
  ModelDef->AddArmature(Armature);
  Root = rtl::New<TJointDef>(Armature);
  Root->SetId("Root");
  Armature->SetRoot(Root);
  Arm = rtl::New<TJointDef>(Armature);
  Arm->SetId("Arm");
  Arm->SetTransform(rtl::TMatrix3D::CreateTranslation({1, 0, 0}));
  Arm->SetParent(Root);
  Root->AddJoint(Arm);
  // By default, vertices 0 and 2 go on Root and vertex 1 on Arm; with ABodyOnArm, Root gets no
  // vertices and Arm gets all three.
  Controller = AddController(Body, ABodyOnArm ? std::vector<int32_t>{} : std::vector<int32_t>{0, 2},
                             ABodyOnArm ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{1});
  if (AWalk)
    Walk = AddWalk("Walk");
}

TMeshDef* TSkinnedModel::AddMesh(const std::string& AId, float AScale) {
  auto* mesh = rtl::New<TMeshDef>(ModelDef);
  mesh->SetId(AId);
  ModelDef->AddChild(mesh);
  mesh->CreateVertexSource(TCustomMeshDef::DefaultVertexFormat());
  ui::TVertexBuffer* vertices = mesh->GetVertexSource();
  vertices->SetLength(3);
  const rtl::TPoint3D points[] = {{0, 0, 0}, {AScale, 0, 0}, {0, AScale, 0}};
  for (int i = 0; i < 3; ++i) {
    vertices->SetVertices(i, points[i]);
    vertices->SetNormals(i, {0, 0, 1});
    vertices->SetColorF(0, i, {1, 1, 1, 1});
  }
  mesh->CreateIndexSource(ui::TIndexFormat::UInt16);
  ui::TIndexBuffer* indices = mesh->GetIndexSource();
  indices->SetLength(3);
  for (int i = 0; i < 3; ++i)
    indices->SetIndices(i, i);
  // Called only after both buffers are filled.
  mesh->BoundingBoxChanged();
  return mesh;
}

TControllerDef* TSkinnedModel::AddController(TTransformDef* ATarget, std::vector<int32_t> ARootIndices,
                                             std::vector<int32_t> AArmIndices) {
  auto* controller = rtl::New<TControllerDef>(ATarget);
  // The Id comes from the count before this controller is pushed: the first call gets "C0", the
  // second "C1".
  controller->SetId("C" + std::to_string(Controllers.size()));
  ModelDef->AddController(controller);
  controller->SetSkin(rtl::New<TSkinDef>(controller));
  TSkinDef* skin = controller->GetSkin();
  skin->AddSkeleton(rtl::New<TJointRefDef>(Root, controller, true));
  auto link = [&](TJointDef* AJoint, std::vector<int32_t> AIndices) {
    TJointRefDef* ref = skin->LinkJoint(AJoint);
    // The weights are sized from AIndices before it is moved into the reference; moving first
    // would leave them empty. Each weight is 1, so {0, 2} gives {1, 1}.
    ref->GetWeights().assign(AIndices.size(), 1.0f);
    ref->GetIndices() = std::move(AIndices);
  };
  link(Root, std::move(ARootIndices));
  link(Arm, std::move(AArmIndices));
  Armature->AddController(controller);
  Controllers.push_back(controller);
  return controller;
}

TAnimationDef* TSkinnedModel::AddWalk(const std::string& AId, float AY) {
  auto* animation = rtl::New<TAnimationDef>(ModelDef);
  animation->SetId(AId);
  auto* stage = rtl::New<TAnimationStageDef>(animation);
  stage->SetId(AId + "_Arm");
  stage->SetReference(Arm);
  auto* track = rtl::New<TPoint3DInterpolatorDef>(stage);
  track->SetId(AId + "_ArmPosition");
  track->SetPath("Position.Point");
  track->SetDuration(1);
  track->SetLoop(false);
  track->AddKey(0, rtl::TPoint3D{1, 0, 0}, ui::TInterpolationType::Linear);
  // With the default AY of 2, Arm goes from (1,0,0) to (1,2,0). The first key equals the
  // translation BuildDefinitions gives Arm.
  track->AddKey(1, rtl::TPoint3D{1, AY, 0}, ui::TInterpolationType::Linear);
  stage->AddInterpolator(track);
  animation->AddStage(stage);
  animation->PrepareAnimationData();
  ModelDef->AddAnimation(animation);
  Animations.push_back(animation);
  return animation;
}

TVantrelModel* TSkinnedModel::Load(rtl::TComponent* AOwner) {
  Model = rtl::New<TVantrelModel>(AOwner);
  // A refused load leaves the definition here.
  Model->LoadFromDefinition(ModelDef);
  // Read only after the load; a standalone definition stays with this object, and the destructor
  // frees it.
  ModelOwnsDefinition = !ModelDef->GetIsStandalone();
  return Model;
}

TVantrelMesh* TSkinnedModel::BodyMesh() const {
  // Found by Id. The cast yields null when the control named "Body" is not a mesh.
  return dynamic_cast<TVantrelMesh*>(Model->FindControlByDeepSearch("Body"));
}

TVantrelArmature* TSkinnedModel::ArmatureControl() const {
  return Model->GetFirstArmature();
}

TVantrelJoint* TSkinnedModel::ArmJoint() const {
  // The joint control built from the Arm definition, looked up through the loaded armature.
  return ArmatureControl()->FindJoint(Arm);
}

rtl::TPoint3D TSkinnedModel::BodyVertex(int AIndex) const {
  // Reads the loaded mesh's own data, not the buffer AddMesh filled in the definition.
  return BodyMesh()->GetMeshData()->VertexBuffer().GetVertices(AIndex);
}

} // namespace vtest
