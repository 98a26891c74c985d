// The skinning definitions: joints, joint references, skins, controllers and armatures.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"

namespace vantrel {

// Defines the skinning definitions: a joint tree held by an armature, joint references carrying
// per-vertex indices, weights and an inverse bind matrix, skins holding linked references,
// skeleton references and bind poses, and controllers that own a skin and name its target. Reading
// runs controller to skin to linked references, each joint Id resolved through the model's seams,
// while an armature reads its root joint tree. Ownership is layered: a joint's table owns its
// children, the skin's object list owns linked references, the skin frees standalone skeleton
// references, the controller owns its skin and the armature its root. Controllers join an armature
// first while their skin is read, through its skeleton joints, and LateResolveFromJSON then adds
// only those its "Controllers" list still lacks.
VANTREL_DEFINE_DEF_CLASS(TJointDef)
VANTREL_DEFINE_DEF_CLASS(TJointRefDef)
VANTREL_DEFINE_DEF_CLASS(TSkinDef)
VANTREL_DEFINE_DEF_CLASS(TControllerDef)
VANTREL_DEFINE_DEF_CLASS(TArmatureDef)

namespace {

constexpr const char* SkinLoadFailed = "failed to load skin definition %s - %s";
constexpr const char* InvalidJSONValue = "invalid json value";
constexpr const char* ModelNotAssigned = "model not assigned in controller-mesh";
constexpr const char* InvalidJointValue = "invalid json value for \"Joint\"";
constexpr const char* JointNotFound = "joint %s not found in model";
constexpr const char* SkeletonJointNotFound = "skeleton joint %s not found in model";
constexpr const char* BindPoseJointNotFound = "failed to apply bind pose - joint %s in linked list not found";
constexpr const char* BindPoseMissing = "failed to apply bind pose - no bind pose for joint %s";
constexpr const char* SkinParameterEmpty = "armature parameter expected - parameter is empty";
// Raised by CalculateInverseBindTransformMatrix on every call.
constexpr const char* NotWorkingYet = "TODO: not working yet!";

// The array member AName, nullptr when absent; any other value raises EInvalidCast.
TJointDef* FindModelJoint(TModelDef* AModel, const std::string& AId) {
  // Looks the joint up through the model seam; nullptr when there is no model or no FindJointById
  // seam is set.
  const TModelDefSeams& seams = ModelDefSeams();
  return AModel && seams.FindJointById ? seams.FindJointById(AModel, AId) : nullptr;
}

// A null definition yields an empty Id, so ToJSON writes "" for an absent joint, controller or
// target.
std::string IdOf(const TCustomDef* ADef) {
  return ADef ? ADef->GetId() : std::string();
}

// The model's rule for a controller reference: the Id, with or without a leading '#'.
bool ControllerNamed(const TControllerDef* AController, const std::string& AName) {
  // Both forms are compared with SameText; for example, Id "skin1" matches both "skin1" and
  // "#skin1".
  return SameText(AController->GetId(), AName) || SameText("#" + AController->GetId(), AName);
}

} // namespace

// ---- TJointDef ----

TJointDef::TJointDef(TCustomDef* AOwner) : TTransformDef(AOwner) {
  // A joint created under an armature takes that armature's next joint index; any other owner
  // leaves FArmatureIndex at its default.
  if (auto* armature = dynamic_cast<TArmatureDef*>(AOwner))
    FArmatureIndex = armature->NextJointIndex();
}

TJointDef::~TJointDef() {
  FParent = nullptr;
  // Resetting the table frees the child joints, since it is created with doOwnsValues.
  FJoints.reset();
  AssignOwner(nullptr);
}

TArmatureDef* TJointDef::GetArmature() const {
  return dynamic_cast<TArmatureDef*>(GetOwnerRef());
}

void TJointDef::SetArmature(TArmatureDef* AValue) {
  SetOwnerRef(AValue);
}

bool TJointDef::AddJoint(TJointDef* AJoint) {
  // The table is created on the first child only, so a leaf joint has none and FJoints is null.
  if (!FJoints)
    FJoints = std::make_unique<TJointTable>(
        std::initializer_list<TDictionaryOwnership>{TDictionaryOwnership::doOwnsValues});
  // TryAdd refuses a duplicate Id and returns false; the table then does not own AJoint and the
  // caller keeps it.
  return FJoints->TryAdd(AJoint->GetId(), AJoint);
}

// Depth first: a child's whole subtree is searched before its later siblings. The joint's own Id
// is not compared; TArmatureDef::FindJointById checks the root itself.
TJointDef* TJointDef::FindJointById(std::string_view AId) const {
  if (!FJoints)
    return nullptr;
  for (const auto& pair : *FJoints) {
    if (pair.Value->GetId() == AId)
      return pair.Value;
    if (TJointDef* found = pair.Value->FindJointById(AId))
      return found;
  }
  return nullptr;
}

// Counts every descendant but not the joint itself: a root with two children, each having one
// child, gives 2 + 1 + 1 = 4.
int32_t TJointDef::JointsCount() const {
  if (!FJoints)
    return 0;
  int32_t count = FJoints->Count();
  for (const auto& pair : *FJoints)
    count += pair.Value->JointsCount();
  return count;
}

TTransformDef* TJointDef::GetModel() const {
  const TArmatureDef* armature = GetArmature();
  return armature ? armature->GetModel() : nullptr;
}

// Adds the table plus 8 per direct child; the children's own sizes are not included.
int64_t TJointDef::GetSize() const {
  int64_t size = inherited::GetSize();
  if (FJoints)
    size += static_cast<int64_t>(sizeof(TJointTable)) + 8 * FJoints->Count();
  return size;
}

// The local transform is multiplied by the parent's global one recursively, so for C under B under
// A the result is C * B * A.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const {
  return FParent ? GetTransform() * FParent->EvaluateGlobalTransformation() : GetTransform();
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const {
  auto result = inherited::ToJSON();
  // A root joint writes "Parent": null, and the "Joints" key appears only when the joint has a
  // child table.
  if (FParent)
    result->AddPair("Parent", FParent->GetId());
  else
    result->AddPair("Parent", TJSONNull::Create());
  if (FJoints) {
    auto joints = TJSONArray::Create();
    for (const auto& pair : *FJoints)
      joints->Add(pair.Value->ToJSON());
    result->AddPair("Joints", std::move(joints));
  }
  return result;
}

void TJointDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  const TJSONArray* joints = TCustomDef::GetJSONOptionalArray(AValue, "Joints");
  if (!joints)
    return;
  // Children are created with this joint's armature as owner, so each takes the armature's next
  // index in reading order.
  for (const TJSONValue* element : *joints) {
    const auto* object = dynamic_cast<const TJSONObject*>(element);
    // A non-object element raises after earlier children are already added.
    if (!object)
      throw EInvalidCast(rtl::messages::InvalidCast);
    // TOwned frees the child if its own FromJSON raises.
    TOwned<TJointDef> child(New<TJointDef>(GetArmature()));
    child->SetParent(this);
    child->FromJSON(AModel, *object);
    // A child whose id is taken is dropped (and freed by its holder).
    if (AddJoint(child.get()))
      child.release();
  }
}

// ---- TJointRefDef ----

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
  Bind(AJoint, AController, AIsStandalone);
}

void TJointRefDef::Bind(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
  FJoint = AJoint;
  FController = AController;
  FIsStandalone = AIsStandalone;
  // The reference's Id is its joint's Id, empty when no joint is given.
  SetId(IdOf(AJoint));
}

TTransformDef* TJointRefDef::GetTarget() const {
  // The target is the controller's, so every reference of one controller shares a target.
  return FController ? FController->GetTarget() : nullptr;
}

void TJointRefDef::SetInvBindMatrix(const TMatrix3D& AValue) {
  FInvBindMatrix = AValue;
  FInvBindMatAvail = true;
}

void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin) {
  // A null skin resets the matrix to identity and marks it unavailable.
  if (!ASkin) {
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  // The reference's position in the skin's linked list is the index into the skin's bind poses.
  const int32_t index = ASkin->GetJointIndex(GetId());
  if (index < 0) {
    // An unresolved reference is logged and keeps its current matrix and availability.
    Log::d(Format(BindPoseJointNotFound, {GetId()}));
    return;
  }
  // A file may hold fewer bind poses than linked joints.
  if (static_cast<size_t>(index) >= ASkin->GetBindPoses().size()) {
    Log::d(Format(BindPoseMissing, {GetId()}));
    return;
  }
  SetInvBindMatrix(ASkin->GetBindPoses()[index]);
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const {
  // A null skin raises; otherwise the reference is a root when some skeleton reference points at
  // the same joint.
  if (!ASkin)
    throw Exception(SkinParameterEmpty);
  for (const TJointRefDef* skeleton : ASkin->GetSkeletons())
    if (skeleton->GetJoint() == FJoint)
      return true;
  return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const {
  return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

void TJointRefDef::ClearWeightsAndIndices(int32_t ALength) {
  // A negative length counts as 0; weights and indices become zeros and the limits are emptied.
  const size_t length = static_cast<size_t>(std::max(ALength, 0));
  FWeights.assign(length, 0.0f);
  FIndices.assign(length, 0);
  FLowerLimit.clear();
  FUpperLimit.clear();
}

void TJointRefDef::AdjustLengthOfWeightsAndIndices(int32_t ALength) {
  // Keeps the existing prefix and pads with zeros; the limit arrays are left untouched, so their
  // lengths can differ.
  const size_t length = static_cast<size_t>(std::max(ALength, 0));
  FWeights.resize(length);
  FIndices.resize(length);
}

int64_t TJointRefDef::GetSize() const {
  // An estimate of 4 bytes per element across all four arrays.
  return inherited::GetSize() + 4 * static_cast<int64_t>(FWeights.size() + FIndices.size() +
                                                         FLowerLimit.size() + FUpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Joint", IdOf(FJoint));
  result->AddPair("Controller", IdOf(FController));
  result->AddPair("Weights", SingleArrayToString(FWeights));
  result->AddPair("Indices", IntegerArrayToString(FIndices));
  result->AddPair("LowerLimit", SingleArrayToString(FLowerLimit));
  result->AddPair("UpperLimit", SingleArrayToString(FUpperLimit));
  result->AddPair("InvBindMatrix", Matrix3DToString(FInvBindMatrix));
  result->AddPair("InvBindMatAvail", FInvBindMatAvail);
  return result;
}

void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  // Each array is replaced only when its key is present; otherwise the previous contents stay.
  if (HasJSONValue(AValue, "Weights"))
    FWeights = StringToSingleArray(GetJSONValueView(AValue, "Weights"));
  if (HasJSONValue(AValue, "Indices"))
    FIndices = StringToIntegerArray(GetJSONValueView(AValue, "Indices"));
  if (HasJSONValue(AValue, "LowerLimit"))
    FLowerLimit = StringToSingleArray(GetJSONValueView(AValue, "LowerLimit"));
  if (HasJSONValue(AValue, "UpperLimit"))
    FUpperLimit = StringToSingleArray(GetJSONValueView(AValue, "UpperLimit"));
  FInvBindMatrix = GetJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
  // Absent "InvBindMatAvail" resets the flag to false even if it was set before.
  FInvBindMatAvail = GetJSONBoolean(AValue, "InvBindMatAvail", false);
}

// ---- TSkinDef ----

TSkinDef::TSkinDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FLinkedJoints(std::make_unique<TObjectList<TJointRefDef>>()),
      FSkeletons(std::make_unique<TList<TJointRefDef*>>()) {}

TSkinDef::~TSkinDef() {
  // Only standalone skeleton references are freed here, before the linked list is released; the
  // rest are not freed by the skin.
  for (TJointRefDef* skeleton : *FSkeletons)
    if (skeleton->GetIsStandalone())
      skeleton->Free();
  FSkeletons.reset();
  FLinkedJoints.reset();
  AssignOwner(nullptr);
}

TControllerDef* TSkinDef::GetController() const {
  // The skin's owner is its controller, or null when the owner is of another class.
  return dynamic_cast<TControllerDef*>(GetOwnerRef());
}

TTransformDef* TSkinDef::GetTarget() const {
  const TControllerDef* controller = GetController();
  return controller ? controller->GetTarget() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue) {
  if (TControllerDef* controller = GetController())
    controller->SetTarget(AValue);
}

void TSkinDef::AdjustBindPosesArrayLength(int32_t AIndex) {
  // Grows the array to hold AIndex and never shrinks it: 2 poses and AIndex 4 give 5, the new ones
  // TMatrix3D{}.
  if (AIndex >= 0 && static_cast<int64_t>(FBindPoses.size()) - 1 < AIndex)
    FBindPoses.resize(static_cast<size_t>(AIndex) + 1, TMatrix3D{});
}

void TSkinDef::SetBindPosesArrayLength(int32_t ACount) {
  // A negative count empties the array; shrinking drops trailing poses.
  FBindPoses.resize(static_cast<size_t>(std::max(ACount, 0)), TMatrix3D{});
}

TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
  if (!AJointRef)
    return nullptr;
  // The skin owns what it is handed, also when its list cannot grow to take it.
  TOwned<TJointRefDef> owned(AJointRef);
  // If Add raises, TOwned frees the reference; once added, the list owns it and its link index is
  // its position.
  const int index = FLinkedJoints->Add(AJointRef);
  owned.release()->SetLinkIndex(index);
  return AJointRef;
}

void TSkinDef::AddSkeleton(TJointRefDef* AJointRef) {
  try {
    // A failed Add frees a standalone reference before rethrowing, so it is neither leaked nor
    // freed twice.
    FSkeletons->Add(AJointRef);
  } catch (...) {
    // What the skin would free on destruction it frees when it cannot list it.
    if (AJointRef && AJointRef->GetIsStandalone())
      AJointRef->Free();
    throw;
  }
}

TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, const TCustomDefClass* ARefClass) {
  // A joint already linked returns its existing reference, so a joint is linked at most once
  // through this path.
  if (TJointRefDef* existing = GetJointRef(AJoint))
    return existing;
  const TCustomDefClass& refClass = ARefClass ? *ARefClass : TJointRefDef::StaticClass();
  // ARefClass can name a subclass; CheckedCast raises when the created definition is not a
  // TJointRefDef, and TOwned then frees it.
  TOwned<TJointRefDef> jointRef(CheckedCast<TJointRefDef>(refClass.CreateDef(nullptr)));
  jointRef->Bind(AJoint, GetController(), false);
  return LinkJoint(jointRef.release());
}

TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const {
  // Matches the joint's Id and skips references without a joint; GetJointIndex compares the
  // reference's own Id instead.
  for (TJointRefDef* jointRef : *FLinkedJoints)
    if (jointRef->GetJoint() && jointRef->GetJoint()->GetId() == AId)
      return jointRef;
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const {
  for (TJointRefDef* jointRef : *FLinkedJoints)
    if (jointRef->GetJoint() == AJoint)
      return jointRef;
  return nullptr;
}

int32_t TSkinDef::GetJointIndex(std::string_view AId) const {
  // The returned index is also the matching index into FBindPoses.
  for (int i = 0; i < FLinkedJoints->Count(); ++i)
    if (FLinkedJoints->Items(i)->GetId() == AId)
      return i;
  return -1;
}

int32_t TSkinDef::GetJointIndex(const TJointDef* AJoint) const {
  for (int i = 0; i < FLinkedJoints->Count(); ++i)
    if (FLinkedJoints->Items(i)->GetJoint() == AJoint)
      return i;
  return -1;
}

// Joins the reference Ids with ", ", for example "hip, knee"; empty when nothing is linked.
std::string TSkinDef::LinkedJointsToString() const {
  std::string result;
  for (int i = 0; i < FLinkedJoints->Count(); ++i) {
    if (i > 0)
      result += ", ";
    result += FLinkedJoints->Items(i)->GetId();
  }
  return result;
}

bool TSkinDef::BindShapeMatrixIsIdentity() const {
  const TMatrix3D identity = TMatrix3D::Identity();
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      if (std::abs(static_cast<double>(FBindShapeMatrix(row, col)) - identity(row, col)) > 1e-40)
        return false;
  return true;
}

void TSkinDef::ApplyBindPoses() {
  for (TJointRefDef* jointRef : *FLinkedJoints)
    jointRef->ApplyBindPose(this);
}

TMatrix3D TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D&) const {
  throw Exception(NotWorkingYet);
}

// AResult is grown to the linked count but never shrunk, so extra entries keep their old values.
void TSkinDef::GetSkeletonJointTransformations(const TMatrix3D& ATransform,
                                               std::vector<TMatrix3D>& AResult) const {
  const size_t count = static_cast<size_t>(FLinkedJoints->Count());
  if (AResult.size() < count)
    AResult.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const TJointDef* joint = FLinkedJoints->Items(static_cast<int>(i))->GetJoint();
    // The joint's local transform is used, not its global one; a missing joint counts as identity.
    const TMatrix3D transform = joint ? joint->GetTransform() : TMatrix3D::Identity();
    // A reference beyond the stored bind poses uses identity instead of an inverse.
    const TMatrix3D inverseBindPose = i < FBindPoses.size() ? FBindPoses[i].Inverse() : TMatrix3D::Identity();
    AResult[i] = ATransform * (transform * inverseBindPose);
  }
}

int64_t TSkinDef::GetSize() const {
  // An estimate: 8 per linked reference and 64 per bind pose, sixteen 4-byte floats.
  return inherited::GetSize() + static_cast<int64_t>(sizeof(TObjectList<TJointRefDef>)) +
         8 * FLinkedJoints->Count() + 64 * static_cast<int64_t>(FBindPoses.size());
}

std::unique_ptr<TJSONObject> TSkinDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Controller", IdOf(GetController()));
  auto linked = TJSONArray::Create();
  for (const TJointRefDef* jointRef : *FLinkedJoints)
    linked->Add(jointRef->ToJSON());
  result->AddPair("LinkedJoints", std::move(linked));
  auto skeletons = TJSONArray::Create();
  // Skeletons are written as Ids only, while linked joints are written as full objects.
  for (const TJointRefDef* skeleton : *FSkeletons)
    skeletons->Add(TJSONString::Create(skeleton->GetId()));
  result->AddPair("Skeletons", std::move(skeletons));
  result->AddPair("BindShapeMatrix", Matrix3DToString(FBindShapeMatrix));
  auto poses = TJSONArray::Create();
  for (const TMatrix3D& pose : FBindPoses)
    poses->Add(TJSONString::Create(Matrix3DToString(pose)));
  result->AddPair("BindPoses", std::move(poses));
  return result;
}

void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  try {
    // Only an Exception is rewrapped with the skin's Id; other exception types pass through
    // unchanged.
    ReadSkin(AModel, AValue);
  } catch (const Exception& error) {
    throw Exception(Format(SkinLoadFailed, {GetId(), error.Message()}));
  }
}

void TSkinDef::ReadSkin(TModelDef* AModel, const TJSONObject& AValue) {
  if (const TJSONArray* linked = TCustomDef::GetJSONOptionalArray(AValue, "LinkedJoints")) {
    for (const TJSONValue* element : *linked) {
      const auto* object = dynamic_cast<const TJSONObject*>(element);
      if (!object)
        throw Exception(InvalidJSONValue);
      // The model is checked per element, so an empty "LinkedJoints" array reads without one.
      if (!AModel)
        throw Exception(ModelNotAssigned);
      if (!HasJSONValueOfClass(*object, "Joint", TJSONString::StaticClass()))
        throw Exception(InvalidJointValue);
      const std::string id = GetJSONString(*object, "Joint");
      TJointDef* joint = FindModelJoint(AModel, id);
      if (!joint)
        throw Exception(Format(JointNotFound, {id}));
      // LinkJoint takes ownership before the reference reads, so a reference whose FromJSON fails
      // stays linked.
      LinkJoint(New<TJointRefDef>(joint, GetController(), false))->FromJSON(AModel, *object);
    }
  }
  // A single "Skeleton" string and every string in "Skeletons" are both added; non-string entries
  // are skipped.
  if (HasJSONValueOfClass(AValue, "Skeleton", TJSONString::StaticClass()))
    AddSkeletonJoint(AModel, GetJSONString(AValue, "Skeleton"));
  if (const auto* skeletons = dynamic_cast<const TJSONArray*>(AValue.GetValue("Skeletons")))
    for (const TJSONValue* element : *skeletons)
      if (const auto* id = dynamic_cast<const TJSONString*>(element))
        AddSkeletonJoint(AModel, std::string(id->Value()));
  FBindShapeMatrix = GetJSONMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
  // Bind poses are replaced as a whole only when the array is present.
  if (const TJSONArray* poses = TCustomDef::GetJSONOptionalArray(AValue, "BindPoses")) {
    std::vector<TMatrix3D> bindPoses;
    bindPoses.reserve(static_cast<size_t>(poses->Count()));
    for (const TJSONValue* element : *poses) {
      bindPoses.push_back(StringToMatrix3D(element->Value()));
    }
    FBindPoses = std::move(bindPoses);
  }
}

void TSkinDef::AddSkeletonJoint(TModelDef* AModel, const std::string& AId) {
  TJointDef* joint = FindModelJoint(AModel, AId);
  if (!joint)
    throw Exception(Format(SkeletonJointNotFound, {AId}));
  // Skeleton references are standalone, so the skin frees them on destruction.
  AddSkeleton(New<TJointRefDef>(joint, GetController(), true));
}

// ---- TControllerDef ----

TControllerDef::TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}

TControllerDef::~TControllerDef() {
  // The target is not owned and is only dropped; the skin is freed.
  FTarget = nullptr;
  FreeAndNil(FSkin);
}

void TControllerDef::SetSkin(TSkinDef* ASkin) {
  // Setting the current skin again is a no-op, which keeps the skin from being freed while still
  // in use.
  if (ASkin == FSkin)
    return;
  TSkinDef* old = std::exchange(FSkin, ASkin);
  if (old)
    old->Free();
}

TJointRefDef* TControllerDef::GetJointRef(std::string_view AId) const {
  return FSkin ? FSkin->GetJointRef(AId) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const {
  return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

int64_t TControllerDef::GetSize() const {
  return inherited::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Target", IdOf(FTarget));
  if (FSkin)
    result->AddPair("Skin", FSkin->ToJSON());
  else
    result->AddPair("Skin", TJSONNull::Create());
  return result;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  // A missing or non-object "Skin" leaves the current skin in place.
  const auto* skin = dynamic_cast<const TJSONObject*>(AValue.GetValue("Skin"));
  if (!skin)
    return;
  // Owned before it reads, so that what a failing read linked stays with the controller.
  SetSkin(New<TSkinDef>(this));
  FSkin->FromJSON(AModel, *skin);
  // Each skeleton joint's armature gets this controller; AddController ignores repeats.
  for (const TJointRefDef* skeleton : FSkin->GetSkeletons())
    if (TArmatureDef* armature = skeleton->GetJoint() ? skeleton->GetJoint()->GetArmature() : nullptr)
      armature->AddController(this);
}

// ---- TArmatureDef ----

TArmatureDef::TArmatureDef(TCustomDef* AOwner) : TTransformDef(AOwner) {
  // Every armature starts with Id "default" until its JSON sets another.
  SetId("default");
}

TArmatureDef::~TArmatureDef() {
  FreeAndNil(FRoot);
}

TTransformDef* TArmatureDef::GetModel() const {
  TCustomDef* owner = GetOwnerRef();
  if (!owner)
    return nullptr;
  // The owner must inherit the class registered under this name; an unregistered class also raises
  // EInvalidCast.
  const TClass* modelClass = GetClass("Vantrel.DefTypes.TModelDef");
  if (!modelClass || !owner->InheritsFrom(*modelClass))
    throw EInvalidCast(rtl::messages::InvalidCast);
  return static_cast<TTransformDef*>(owner);
}

void TArmatureDef::SetRoot(TJointDef* ARoot) {
  // Freeing the old root also frees its subtree through the joints' owning tables.
  if (ARoot == FRoot)
    return;
  TJointDef* old = std::exchange(FRoot, ARoot);
  if (old)
    old->Free();
}

TJointDef* TArmatureDef::FindJointById(std::string_view AId) const {
  if (!FRoot)
    return nullptr;
  // The root is compared here because TJointDef::FindJointById searches only below the joint it is
  // called on.
  if (FRoot->GetId() == AId)
    return FRoot;
  return FRoot->FindJointById(AId);
}

void TArmatureDef::AddController(TControllerDef* AValue) {
  // A linear Contains check keeps each controller listed once.
  if (!FControllers.Contains(AValue))
    FControllers.Add(AValue);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
  // Returns the first controller, in adding order, whose target is ATransform.
  for (TControllerDef* controller : FControllers)
    if (controller->GetTarget() == ATransform)
      return controller;
  return nullptr;
}

std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const {
  auto result = inherited::ToJSON();
  if (FRoot)
    result->AddPair("Root", FRoot->ToJSON());
  else
    result->AddPair("Root", TJSONNull::Create());
  auto controllers = TJSONArray::Create();
  for (const TControllerDef* controller : FControllers)
    controllers->Add(TJSONString::Create(controller->GetId()));
  result->AddPair("Controllers", std::move(controllers));
  return result;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  const auto* root = dynamic_cast<const TJSONObject*>(AValue.GetValue("Root"));
  if (!root)
    return;
  // TOwned frees the new root if reading fails; SetRoot then frees any previous root.
  TOwned<TJointDef> joint(New<TJointDef>(this));
  joint->FromJSON(AModel, *root);
  SetRoot(joint.release());
}

bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  const bool result = inherited::LateResolveFromJSON(AModel, AValue);
  const auto* controllers = dynamic_cast<const TJSONArray*>(AValue.GetValue("Controllers"));
  const TModelDefSeams& seams = ModelDefSeams();
  if (!controllers || !AModel || !seams.FindControllerById)
    return result;
  // Each entry stands for one controller of that Id. The controllers linked while reading (by
  // their skeletons) count first, so that an Id shared by two controllers neither adds the
  // first one of that Id to an armature it does not drive nor grows the list on every load.
  std::vector<std::string> seen;
  for (const TJSONValue* element : *controllers) {
    const auto* id = dynamic_cast<const TJSONString*>(element);
    if (!id)
      continue;
    const std::string name(id->Value());
    seen.push_back(name);
    // For ["c","c"] with one controller named "c" already linked: the first entry has occurrence 1
    // and linked 1 and is skipped; the second has occurrence 2 and linked 1, so the model lookup
    // runs.
    const auto occurrence =
        std::count_if(seen.begin(), seen.end(), [&](const std::string& A) { return SameText(A, name); });
    const auto linked = std::count_if(FControllers.begin(), FControllers.end(),
                                      [&](const TControllerDef* A) { return ControllerNamed(A, name); });
    if (linked >= occurrence)
      continue;
    // An Id the model does not resolve is skipped without error.
    if (TControllerDef* controller = seams.FindControllerById(AModel, name))
      AddController(controller);
  }
  return result;
}

// ---- start-up rows ----

namespace detail {

void RegisterSkinDefClasses(bool ARegister) {
  const std::array<TCustomDefClass*, 5> classes{&TControllerDef::StaticClass(), &TSkinDef::StaticClass(),
                                                &TJointDef::StaticClass(), &TJointRefDef::StaticClass(),
                                                &TArmatureDef::StaticClass()};
  const std::array<TCustomDefClass*, 3> childRows{&TArmatureDef::StaticClass(), &TJointDef::StaticClass(),
                                                  &TSkinDef::StaticClass()};
  // Classes are registered before their child rows; unregistering reverses this, child rows first.
  if (ARegister) {
    for (TCustomDefClass* defClass : classes)
      RegisterClass(*defClass);
    for (TCustomDefClass* rowClass : childRows)
      RegisterChildDefClass(rowClass->QualifiedName(), *rowClass);
  } else {
    for (TCustomDefClass* rowClass : childRows)
      UnregisterChildDefClass(rowClass->QualifiedName());
    for (TCustomDefClass* defClass : classes)
      UnRegisterClass(*defClass);
  }
}

} // namespace detail

} // namespace vantrel
