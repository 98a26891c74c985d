/*
 * Builds an armature's scene objects from its definition and then deforms its skinned meshes every
 * frame. LoadFromDefinition either makes one root joint from the definition's root or, for each
 * controller, finds or makes the skeleton roots, finds the target mesh and its sub-meshes, fills
 * their per-vertex joint records and computes the inverse bind transforms. Render calls
 * AnimateSkin, which steps the joints for each controller and then, per mesh, gets a skin table
 * through SkinTableOf, checks it, gathers the joints' offsets and writes the positions.
 * FSkeletons, FMeshes, FJointMap and FSkinTables are shared by both phases, and Notification keeps
 * them free of removed components.
 */
#include "scene/Vantrel.Armature.h"

#include <algorithm>
#include <cstring>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Mesh.h"
#include "scene/Vantrel.Model.h"
#include "ui/mesh_buffers.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelArmature, "Vantrel.Armature")

namespace {

// Shared by all armatures: each constructor takes the next value, and only ResetArmatureCounter
// sets it back to 0.
int32_t ArmatureCounter = 0;

} // namespace

TVantrelArmature::TVantrelArmature(TComponent* AOwner) : TVantrelTransform(AOwner) {
  ArmatureIndex = ArmatureCounter++;
  SetFrustumCullingCheck(false);
}

TVantrelArmature::~TVantrelArmature() = default;

void TVantrelArmature::ResetArmatureCounter() {
  ArmatureCounter = 0;
}

TVantrelModel* TVantrelArmature::Model() const {
  // Null when there is no parent or the parent is not a model.
  return dynamic_cast<TVantrelModel*>(Parent());
}

void TVantrelArmature::Watch(TComponent* AComponent) {
  // Null and the armature itself are skipped; FreeNotification makes a removed component reach
  // Notification below, which drops every pointer to it.
  if (AComponent && AComponent != this)
    FreeNotification(AComponent);
}

void TVantrelArmature::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelTransform::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove)
    return;
  // Only removals matter: the component leaves the skeleton and mesh lists and loses its own skin
  // table, if it had one.
  std::erase(FSkeletons, AComponent);
  std::erase(FMeshes, AComponent);
  FSkinTables.erase(AComponent);
  // Loops over ToArray's array so that entries can be removed inside the loop; every table is
  // dropped because a table holds the joint pointers it resolved when it was built.
  for (const auto& pair : FJointMap.ToArray())
    if (pair.Value == AComponent) {
      FJointMap.Remove(pair.Key);
      FSkinTables.clear();
    }
}

void TVantrelArmature::LinkJoint(TJointDef* AKey, TVantrelJoint* AJoint) {
  // The first joint linked to a definition wins; a null key or a repeat changes nothing and keeps
  // the tables.
  if (!AKey || FJointMap.ContainsKey(AKey))
    return;
  FJointMap.Add(AKey, AJoint);
  // Tables resolve definitions through the map only when built, so a new mapping must make them be
  // built again.
  FSkinTables.clear();
  Watch(AJoint);
}

TVantrelJoint* TVantrelArmature::FindJoint(const TJointDef* ADef) const {
  TVantrelJoint* joint = nullptr;
  // Leaves joint null when ADef is unmapped.
  FJointMap.TryGetValue(ADef, joint);
  return joint;
}

bool TVantrelArmature::ShowJoints() const {
  // Roots that are not joints are never asked.
  for (TVantrelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root); joint && joint->ShowJoint())
      return true;
  return false;
}

void TVantrelArmature::SetShowJoints(bool AValue) {
  for (TVantrelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->SetShowJoint(AValue);
}

TAlphaColor TVantrelArmature::JointsRenderColor() const {
  for (TVantrelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      return joint->JointRenderColor();
  // Also returned when roots exist but none of them is a joint.
  return 0xFFFFFFFF;
}

void TVantrelArmature::SetJointsRenderColor(TAlphaColor AValue) {
  for (TVantrelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->SetJointRenderColor(AValue);
}

void TVantrelArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl) {
  // Loops over a copy, so a change to FSkeletons during the joints' calls cannot invalidate the
  // loop.
  for (TVantrelTransform* root : std::vector(FSkeletons))
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TVantrelArmature::PrepareSkinAnimation() {
  // The next AnimateSkin builds each table again from the records and the joint map.
  FSkinTables.clear();
  for (TVantrelTransform* root : std::vector(FSkeletons))
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->PrepareSkinAnimation();
}

void TVantrelArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
  for (TVantrelTransform* root : std::vector(FSkeletons))
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->PrepareSkinAnimationStep(ACtrl);
}

void TVantrelArmature::DebugOut() {
  Log::d(Format("Armature::%s", QualifiedName()));
  for (TVantrelTransform* root : FSkeletons)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
      joint->DebugOut("    ");
}

void TVantrelArmature::Render() {
  TVantrelTransform::Render();
  // A null buffer map, so each mesh's own vertex buffer is skinned.
  AnimateSkin(nullptr);
}

// ---- loading ----

TVantrelJoint* TVantrelArmature::NewRootJoint(TJointDef* ADef) {
  // Owned and parented by the armature, loaded before it is mapped; LinkJoint leaves an earlier
  // mapping of ADef in place.
  auto* joint = New<TVantrelJoint>(this);
  joint->SetStored(false);
  joint->SetParent(this);
  joint->LoadFromDefinition(ADef);
  LinkJoint(ADef, joint);
  FSkeletons.push_back(joint);
  Watch(joint);
  return joint;
}

void TVantrelArmature::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef)
    return;
  // The transform's load happens before the model check, so it has already been done when the
  // check raises.
  TVantrelTransform::LoadFromDefinition(ADef);
  if (QualifiedName().empty())
    SetQualifiedName(ADef->GetId());
  SetName(ToValidComponentName(ADef->GetId()));
  TVantrelModel* model = Model();
  // An armature outside a model cannot resolve its controller targets.
  if (!model)
    throw EInvalidCast(rtl::messages::InvalidCast);
  model->ResolvingSegment(ADef->GetId(), this);
  auto* def = CheckedCast<TArmatureDef>(ADef);
  // Without controllers there is a single skeleton from the root; with them, each controller links
  // the skeletons of its skin.
  if (def->GetControllers().IsEmpty()) {
    BuildSkeletonFromRoot(def);
    return;
  }
  for (TControllerDef* controller : def->GetControllers())
    LinkController(controller);
}

void TVantrelArmature::BuildSkeletonFromRoot(TArmatureDef* ADef) {
  TJointDef* root = ADef->GetRoot();
  // A definition without a root joint leaves the armature empty and only logs.
  if (!root) {
    Log::d(SArmatureWithoutRoot, ADef->GetId());
    return;
  }
  TVantrelJoint* joint = NewRootJoint(root);
  if (TVantrelModel* model = Model())
    model->ResolvingSegment(root->GetId(), joint);
}

TVantrelTransform* TVantrelArmature::FindControllerTarget(TControllerDef* AController) {
  TVantrelModel* model = Model();
  // A controller without a target searches for the empty id.
  const std::string id = AController->GetTarget() ? AController->GetTarget()->GetId() : std::string();
  if (auto* found = dynamic_cast<TVantrelTransform*>(model->FindControlByDeepSearch(id)))
    return found;
  // When the deep search fails, only a model whose name is the id stands in as target; otherwise
  // the model's tree is logged and an exception is raised.
  if (model->Name() != id) {
    model->DebugOut(true);
    throw Exception(Format(SArmatureTargetNotFound, id));
  }
  Log::d(SArmatureModelAsTarget, id);
  // The model is returned even when it is not a mesh, in which case LinkController stops at its
  // cast.
  return model;
}

void TVantrelArmature::SkinMesh(TVantrelMesh* AMesh, TControllerDef* AController,
                                const std::vector<TVantrelJoint*>& ARoots, TTransformDef* ATransform) {
  // Each mesh is registered and watched once, however many controllers skin it.
  if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) == FMeshes.end()) {
    FMeshes.push_back(AMesh);
    Watch(AMesh);
  }
  // Existing records are kept, so joint info is applied only when the records are first generated.
  if (AMesh->VertexJointsExist())
    return;
  AMesh->GenerateVertexJoints(AController, TMatrix3D::Identity());
  for (TVantrelJoint* root : ARoots)
    root->ApplyJointInfoToArmature(AController, AMesh->VertexJoints(), ATransform);
}

void TVantrelArmature::LinkController(TControllerDef* AController) {
  std::vector<TVantrelJoint*> roots;
  if (TSkinDef* skin = AController->GetSkin()) {
    for (TJointRefDef* ref : skin->GetSkeletons()) {
      // Null refs and refs without a joint are skipped.
      TJointDef* jointDef = ref ? ref->GetJoint() : nullptr;
      if (!jointDef)
        continue;
      TVantrelJoint* entry = nullptr;
      // There is no break, so the last root with that definition is used; a match that is not a
      // joint leaves entry null and a new root is made.
      for (TVantrelTransform* root : FSkeletons)
        if (root->Def() == jointDef)
          entry = dynamic_cast<TVantrelJoint*>(root);
      roots.push_back(entry ? entry : NewRootJoint(jointDef));
    }
  }
  auto* mesh = dynamic_cast<TVantrelMesh*>(FindControllerTarget(AController));
  if (!mesh)
    return;
  // A mesh without sub-meshes, or with vertices of its own, is skinned itself; otherwise each
  // sub-mesh is skinned with its own definition as transform.
  if (mesh->Meshes().empty() || mesh->GetMeshData()->VertexBuffer().Length() > 0) {
    // A mesh skinned earlier is only registered, and its inverse bind transforms are left as they
    // are.
    if (mesh->VertexJointsExist()) {
      if (std::find(FMeshes.begin(), FMeshes.end(), mesh) == FMeshes.end()) {
        FMeshes.push_back(mesh);
        Watch(mesh);
      }
      return;
    }
    SkinMesh(mesh, AController, roots, nullptr);
    CalculateInverseBindTransformMatrix(AController);
    return;
  }
  // Loops over a copy of the sub-mesh list.
  for (TVantrelMesh* sub : std::vector(mesh->Meshes()))
    SkinMesh(sub, AController, roots, dynamic_cast<TTransformDef*>(sub->Def()));
  CalculateInverseBindTransformMatrix(AController);
}

// ---- skinning ----

namespace {

// Whether the current animation leaves the meshes as they are this frame: a cacheable animation
// skins until its cache is ready (then the cache draws its own frames), also while stopped, so a
// cache never made still shows the bind pose; one without caching flags skins only while it runs.
bool SkinningPaused(TVantrelAnimation* ACurrent) {
  // Without an animation, meshes are skinned every frame.
  if (!ACurrent)
    return false;
  const TAnimationDef* def = ACurrent->Def();
  if (def && def->IsCacheable())
    return def->GetBufferingState() == TAnimationBufferingState::Ready;
  return !ACurrent->IsRunning();
}

} // namespace

void TVantrelArmature::AnimateSkin(TMeshBufferMap* AMeshBuffers) {
  TVantrelModel* model = Model();
  TVantrelAnimationManager* manager = model ? model->AnimationManager() : nullptr;
  TVantrelAnimation* current = manager ? manager->Current() : nullptr;
  if (SkinningPaused(current))
    return;
  // Every controller's joints are stepped before any offsets are read below.
  if (const auto* def = dynamic_cast<const TArmatureDef*>(Def()))
    for (TControllerDef* controller : def->GetControllers())
      PrepareSkinAnimationStep(controller);
  // Without an animation the transform is wanted, but its matrix is the identity, so nothing is
  // passed to Skin.
  const bool transform = current ? current->UseTransform() : true;
  const TMatrix3D matrix = current ? current->TransformMatrix() : TMatrix3D::Identity();
  const bool identity = matrix == TMatrix3D::Identity();
  // Loops over a copy because the calls below may lead to removals from FMeshes.
  for (TVantrelMesh* mesh : std::vector(FMeshes)) {
    TVertexJointsList* list = mesh->VertexJoints();
    if (!list)
      continue;
    TVertexBuffer* buffer = nullptr;
    // A buffer given for the mesh's definition comes first; the mesh's own buffer is only the
    // fallback.
    if (AMeshBuffers)
      AMeshBuffers->TryGetValue(dynamic_cast<TMeshDef*>(mesh->Def()), buffer);
    if (!buffer && mesh->GetMeshData())
      buffer = &mesh->GetMeshData()->VertexBuffer();
    if (!buffer || !buffer->Buffer())
      continue;
    // Only the position attribute is written, at its offset within each vertex; a buffer of bare
    // positions has a vertex size of 12 and the offset 0. A list longer than the buffer skins the
    // buffer's vertices only.
    const int32_t offset = buffer->OffsetOf(TVertexFormat::Vertex);
    if (offset < 0)
      continue;
    const int32_t count = std::min(list->Count(), buffer->Length());
    const TControllerDef* controller = list->GetController();
    // Indexes outside 0..MaxJointControllers-1 give -1, for which GatherOffsets uses identity
    // offsets; a vertex then comes out as P(1 - sum) + P sum = P, its bind position.
    const int32_t slot =
        controller && controller->GetIndex() >= 0 && controller->GetIndex() < MaxJointControllers ? controller->GetIndex()
                                                                                                  : -1;
    // The order is needed: the table is refreshed first, Check looks up the first unresolved
    // definition among the first count vertices before any pair is read, and offsets are gathered
    // before Skin writes the positions.
    TSkinTable& table = SkinTableOf(mesh, *list);
    table.Check(count, FJointMap);
    table.GatherOffsets(slot);
    table.Skin(count, buffer->Buffer() + offset, buffer->VertexSize(), transform && !identity ? &matrix : nullptr);
  }
}

const TSkinTable* TVantrelArmature::FindSkinTable(const TVantrelMesh* AMesh) const {
  const auto found = FSkinTables.find(AMesh);
  // Null before the first skinning of AMesh and after the tables are dropped.
  return found == FSkinTables.end() ? nullptr : found->second.get();
}

TSkinTable& TVantrelArmature::SkinTableOf(const TVantrelMesh* AMesh, const TVertexJointsList& AList) {
  // operator[] adds an empty slot for a new mesh, which is filled next.
  std::unique_ptr<TSkinTable>& table = FSkinTables[AMesh];
  if (!table)
    table = std::make_unique<TSkinTable>();
  // A different list object or a new revision makes the table be built again.
  if (!table->IsCurrent(AList))
    table->Build(AList, FJointMap);
  return *table;
}

namespace {

int ArmatureInitCount = 0;

} // namespace

void InitializeArmature() {
  // Reference counted: only the first call registers the class.
  if (ArmatureInitCount++ > 0)
    return;
  RegisterClass(TVantrelArmature::StaticClass());
}

void FinalizeArmature() {
  // Only the last matching call unregisters; a call at zero does nothing.
  if (ArmatureInitCount == 0 || --ArmatureInitCount > 0)
    return;
  UnRegisterClass(TVantrelArmature::StaticClass());
}

} // namespace vantrel
