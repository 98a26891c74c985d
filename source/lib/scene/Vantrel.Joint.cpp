/*
 * Builds and drives the joints of a skeleton. LoadFromDefinition creates one owned child joint per
 * child definition, recursively, and links each to the armature found up the parent chain. For
 * each skin controller, CalculateInverseBindTransformMatrix walks the tree top-down to derive
 * inverse bind matrices. PrepareSkinAnimationStep turns the joints' current poses into offset
 * matrices, and ApplyJointInfoToArmature spreads the controller's per-joint weights over the
 * vertex records. The three matrix tables are indexed by controller slot, and FJoints, which does
 * not own its joints, is kept current through free notifications.
 */
#include "scene/Vantrel.Joint.h"

#include <algorithm>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Model.h"
#include "ui/context3d.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelJoint, "Vantrel.Joint")

namespace {

// The controller's slot, or -1 when it has none in 0..15.
int32_t SlotOf(const TControllerDef* ACtrl) {
  if (!ACtrl)
    return -1;
  const int32_t index = ACtrl->GetIndex();
  return index >= 0 && index < MaxJointControllers ? index : -1;
}

TMatrix3D MatrixAt(const TVantrelJointLocalTransform& AMatrices, const TControllerDef* ACtrl) {
  const int32_t slot = SlotOf(ACtrl);
  // Example: a null controller, or one with index 16, reads the identity instead of an error.
  return slot < 0 ? TMatrix3D::Identity() : AMatrices[size_t(slot)];
}

void StoreAt(TVantrelJointLocalTransform& AMatrices, const TControllerDef* ACtrl, const TMatrix3D& AMatrix,
             const char* AMessage) {
  const int32_t slot = SlotOf(ACtrl);
  if (slot < 0)
    throw Exception(AMessage);
  AMatrices[size_t(slot)] = AMatrix;
}

} // namespace

TVantrelJoint::TVantrelJoint(TComponent* AOwner) : TVantrelTransform(AOwner) {
  // Every slot starts as the identity, so an unset slot reads like an out-of-range controller.
  FLocalBindTransform.fill(TMatrix3D::Identity());
  FInverseBindTransform.fill(TMatrix3D::Identity());
  FCurrentOffsetMatrix.fill(TMatrix3D::Identity());
  SetFrustumCullingCheck(false);
}

TVantrelJoint::~TVantrelJoint() {
  ClearJoints();
}

TJointDef* TVantrelJoint::JointDef() const {
  return dynamic_cast<TJointDef*>(Def());
}

void TVantrelJoint::SetShowJoint(bool AValue) {
  FShowJoint = AValue;
  for (TVantrelJoint* joint : FJoints)
    joint->SetShowJoint(AValue);
  Repaint();
}

void TVantrelJoint::SetJointRenderColor(TAlphaColor AValue) {
  FJointRenderColor = AValue;
  for (TVantrelJoint* joint : FJoints)
    joint->SetJointRenderColor(AValue);
  Repaint();
}

TVantrelArmature* TVantrelJoint::Armature() const {
  // The walk climbs through joints only. For armature > joint > joint it returns the armature,
  // while a joint whose parent is any other object gets nil even if an armature lies further up.
  for (TFmxObject* parent = Parent(); parent; parent = parent->Parent()) {
    if (auto* armature = dynamic_cast<TVantrelArmature*>(parent))
      return armature;
    if (!dynamic_cast<TVantrelJoint*>(parent))
      return nullptr;
  }
  return nullptr;
}

bool TVantrelJoint::IsSkeletonRoot() const {
  const TVantrelArmature* armature = Armature();
  if (!armature)
    return false;
  const auto& roots = armature->Skeletons();
  return std::find(roots.begin(), roots.end(), this) != roots.end();
}

TMatrix3D TVantrelJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const {
  return MatrixAt(FLocalBindTransform, ACtrl);
}

TMatrix3D TVantrelJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const {
  return MatrixAt(FInverseBindTransform, ACtrl);
}

TMatrix3D TVantrelJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const {
  return MatrixAt(FCurrentOffsetMatrix, ACtrl);
}

void TVantrelJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  StoreAt(FLocalBindTransform, ACtrl, AMatrix, SJointLocalBindIndex);
}

void TVantrelJoint::SetInverseBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  StoreAt(FInverseBindTransform, ACtrl, AMatrix, SJointInverseBindIndex);
}

void TVantrelJoint::SetCurrentOffsetMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix) {
  StoreAt(FCurrentOffsetMatrix, ACtrl, AMatrix, SJointCurrentOffsetIndex);
}

void TVantrelJoint::AddJoint(TVantrelJoint* AValue) {
  // Null and repeated joints are ignored, so each child appears once and gets one free
  // notification.
  if (!AValue || std::find(FJoints.begin(), FJoints.end(), AValue) != FJoints.end())
    return;
  FJoints.push_back(AValue);
  // Freeing the child then reaches Notification, which erases every entry for it from FJoints.
  FreeNotification(AValue);
}

TVantrelJoint* TVantrelJoint::FindJoint(const TJointDef* ADef) const {
  for (TVantrelJoint* joint : FJoints) {
    if (joint->Def() == ADef)
      return joint;
    if (TVantrelJoint* found = joint->FindJoint(ADef))
      return found;
  }
  return nullptr;
}

void TVantrelJoint::ClearJoints() {
  for (TVantrelJoint* joint : FJoints)
    if (joint != this)
      RemoveFreeNotification(joint);
  FJoints.clear();
}

void TVantrelJoint::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelTransform::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove)
    std::erase(FJoints, AComponent);
}

TMatrix3D TVantrelJoint::GetSkeletonTransformMatrix() {
  TVantrelArmature* armature = Armature();
  if (!armature)
    return AbsoluteMatrix();
  return AbsoluteMatrix() * armature->InvAbsoluteMatrix();
}

void TVantrelJoint::LoadFromDefinition(TJointDef* ADef) {
  if (!ADef)
    throw Exception(SJointDefinitionMissing);
  TVantrelTransform::LoadFromDefinition(ADef);
  // The qualified name keeps any value already set, while the component name is always rewritten
  // from the definition's id via ToValidComponentName.
  if (QualifiedName().empty())
    SetQualifiedName(ADef->GetId());
  SetName(ToValidComponentName(ADef->GetId()));
  FSkinned = true;
  TVantrelArmature* armature = Armature();
  if (const TJointDef::TJointTable* children = ADef->GetJoints()) {
    for (const auto& pair : *children) {
      TJointDef* childDef = pair.Value;
      // Owned by this joint, so the child is among Components, which
      // CalculateInverseBindTransformMatrix and DebugOut walk.
      auto* child = New<TVantrelJoint>(this);
      child->SetStored(false);
      // The parent is set before the child loads because the child's Armature() walk, used while
      // loading, must pass through this joint.
      child->SetParent(this);
      child->LoadFromDefinition(childDef);
      AddJoint(child);
      if (armature) {
        armature->LinkJoint(childDef, child);
        if (TVantrelModel* model = armature->Model())
          model->ResolvingSegment(childDef->GetId(), child);
      }
    }
  }
  if (TArmatureDef* armatureDef = ADef->GetArmature())
    for (TControllerDef* controller : armatureDef->GetControllers())
      SetLocalBindTransformMatrix(controller, ADef->GetTransform());
  if (armature)
    armature->PrepareSkinAnimation();
}

void TVantrelJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform) {
  if (!ACtrl)
    return;
  TJointRefDef* ref = ACtrl->GetJointRef(JointDef());
  TMatrix3D bind;
  const TSkinDef* skin = ACtrl->GetSkin();
  // The reference's stored inverse bind is taken as is only without armature, without skin, or
  // with an identity bind shape matrix; otherwise the bind is rebuilt from local binds.
  if (ref && ref->IsInvBindMatrixAvailable() && (!Armature() || !skin || skin->BindShapeMatrixIsIdentity())) {
    SetInverseBindTransformMatrix(ACtrl, ref->GetInvBindMatrix());
    bind = ref->GetInvBindMatrix().Inverse();
  } else {
    // Example: a root called with the identity gets bind = its local bind; its child gets
    // childLocal × rootBind, and each stores its bind's inverse.
    bind = GetLocalBindTransform(ACtrl) * AParentBindTransform;
    SetInverseBindTransformMatrix(ACtrl, bind.Inverse());
  }
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i)))
      joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

void TVantrelJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl) {
  TMatrix3D targetInverse = TMatrix3D::Identity();
  if (ACtrl && ACtrl->GetTarget())
    targetInverse = ACtrl->GetTarget()->GetTransform().Inverse();
  PrepareSkinStepBelow(ACtrl, Armature(), targetInverse);
}

// The armature and the target's inverse are found once for the whole tree: Armature() walks the
// parent chain with a dynamic cast per step, which over a chain of joints cost more per frame than
// the offsets themselves. A child whose parent is this joint has this joint's armature (its walk
// passes through this joint); any other child looks its own up.
void TVantrelJoint::PrepareSkinStepBelow(const TControllerDef* ACtrl, TVantrelArmature* AArmature,
                                         const TMatrix3D& ATargetInverse) {
  const TMatrix3D skeleton = AArmature ? AbsoluteMatrix() * AArmature->InvAbsoluteMatrix() : AbsoluteMatrix();
  // The offset chains the inverse bind, the pose in armature space and the target's inverse; a
  // slot outside 0..15 raises here.
  SetCurrentOffsetMatrix(ACtrl, GetInverseBindTransform(ACtrl) * skeleton * ATargetInverse);
  if (JointDef())
    for (TVantrelJoint* joint : FJoints)
      joint->PrepareSkinStepBelow(ACtrl, joint->Parent() == this ? AArmature : joint->Armature(),
                                  ATargetInverse);
}

void TVantrelJoint::PrepareSkinAnimation() {
  for (TVantrelJoint* joint : FJoints)
    joint->PrepareSkinAnimation();
}

void TVantrelJoint::AddVertexWeights(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                     TTransformDef* ATarget) {
  auto* mesh = dynamic_cast<TMeshDef*>(ATarget);
  if (!mesh)
    return;
  // Expects a joint reference here: the only caller reaches this after the same lookup returned
  // one.
  TJointRefDef* ref = ACtrl->GetJointRef(JointDef());
  const std::vector<int32_t>& indices = ref->GetIndices();
  const std::vector<float>& weights = ref->GetWeights();
  // Files may hold fewer weights than indices: only the complete pairs count.
  const size_t pairs = std::min(indices.size(), weights.size());
  const int32_t count = AVertices->Count();
  const TVertexIndexMap* map = mesh->GetVertexIndexMap();
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t index = indices[i];
    if (!map || map->IsEmpty()) {
      // A negative index from a file is as wrong as one past the end.
      if (index < 0 || index >= count)
        throw Exception(Format(SJointInvalidVertexIndex, int32_t(i), count));
      AVertices->GetItemPtr(index).Add(ref->GetJoint(), weights[i]);
      continue;
    }
    // With a map, one file index may stand for several output vertices, each getting the full
    // weight; negative indices and targets at or past the count are skipped instead of raising.
    // Example: index 7 mapped to {12, 40} with 30 records adds the weight to record 12 only.
    if (index < 0)
      continue;
    if (const std::vector<uint32_t>* mapped = map->Find(uint32_t(index)))
      for (uint32_t target : *mapped)
        if (target < uint32_t(count))
          AVertices->GetItemPtr(int32_t(target)).Add(ref->GetJoint(), weights[i]);
  }
}

void TVantrelJoint::ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform) {
  if (!ACtrl || !AVertices)
    return;
  if (TJointRefDef* ref = ACtrl->GetJointRef(JointDef())) {
    // An explicit ATransform overrides each joint's reference target and goes unchanged to the
    // child joints.
    TTransformDef* target = ATransform ? ATransform : ref->GetTarget();
    if (!target) {
      Log::d(SJointTargetNotSet, JointDef() ? JointDef()->GetId() : std::string());
      // Returning here also leaves this joint's children unvisited.
      return;
    }
    AddVertexWeights(ACtrl, AVertices, target);
  }
  // A joint without a reference for this controller adds no weights but still passes the call on.
  for (TVantrelJoint* joint : FJoints) {
    if (!joint)
      throw Exception(SJointEmpty);
    joint->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
  }
}

void TVantrelJoint::Render() {
  TVantrelTransform::Render();
  RenderJoint(Context());
}

void TVantrelJoint::RenderJoint(TContext3D* AContext) {
  if (!FShowJoint || !AContext || !static_cast<const ui::TContext3DClass&>(AContext->ClassType()).Valid())
    return;
  const TMatrix3D saved = AContext->CurrentMatrix();
  // Cube and line use absolute positions, so the matrix is set to the identity and the guard
  // restores it on every exit.
  AContext->SetMatrix(TMatrix3D::Identity());
  rtl::TScopeExit restore([AContext, &saved] { AContext->SetMatrix(saved); });
  const TPoint3D position = AbsolutePosition();
  AContext->FillCube(position, FJointRenderSize, 1, FJointRenderColor);
  const TJointDef* def = JointDef();
  const TJointDef* parentDef = def ? def->GetParent() : nullptr;
  // The line needs a parent definition that has a parent of its own, and a joint the armature
  // finds for it.
  if (parentDef && parentDef->GetParent()) {
    TVantrelArmature* armature = Armature();
    if (TVantrelJoint* parent = armature ? armature->FindJoint(parentDef) : nullptr)
      AContext->DrawLine(position, parent->AbsolutePosition(), 1, TAlphaColor(0xFFFFFFFF));
  }
}

void TVantrelJoint::DebugOut(const std::string& ATab) {
  if (const TJointDef* def = JointDef()) {
    const TArmatureDef* armature = def->GetArmature();
    const int32_t controllers = armature ? int32_t(armature->GetControllers().Count()) : 0;
    Log::d(Format("%s%s\n\rCurrent=[%s][controllers=%d]", ATab, QualifiedName(), Matrix3DToString(def->GetTransform()),
                  controllers));
  }
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i)))
      joint->DebugOut(ATab + "    ");
}

void TVantrelJoint::DoDuplicate(TObject* ASource, TVantrelDuplicator* ADuplicator) {
  TVantrelTransform::DoDuplicate(ASource, ADuplicator);
  // The copy joins its parent joint's list and, with both armature and TJointDef, is linked into
  // the armature.
  if (auto* parent = dynamic_cast<TVantrelJoint*>(Parent()))
    parent->AddJoint(this);
  if (TVantrelArmature* armature = Armature())
    if (TJointDef* def = JointDef())
      armature->LinkJoint(def, this);
}

namespace {

int JointInitCount = 0;

} // namespace

void InitializeJoint() {
  // Counted like the cube: the first call registers, the one returning the count to zero
  // unregisters.
  if (JointInitCount++ > 0)
    return;
  RegisterClass(TVantrelJoint::StaticClass());
}

void FinalizeJoint() {
  if (JointInitCount == 0 || --JointInitCount > 0)
    return;
  UnRegisterClass(TVantrelJoint::StaticClass());
}

} // namespace vantrel
