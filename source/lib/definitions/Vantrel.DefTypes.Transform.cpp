// The node tree of the definitions: TTransformDef, segments and groups, the child type table and
// the seams to the model definition.

#include <array>
#include <utility>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

namespace vantrel {

VANTREL_DEFINE_DEF_CLASS(TTransformDef)
VANTREL_DEFINE_DEF_CLASS(TSegmentDef)
VANTREL_DEFINE_DEF_CLASS(TGroupDef)

namespace {

// The %s is filled with the id as it was passed, with or without a leading '#'.
constexpr const char* TransformNotFound = "transform with id \"%s\" not found";
// GetModel recognises the model through this registered class name. While no class of this name is
// registered, it can only walk up the owners and returns nullptr.
constexpr const char* ModelDefClassName = "Vantrel.DefTypes.TModelDef";
constexpr const char* TimestampFormat = "yyyy-mm-dd hh:nn:ss";
// This is the text read when "Timestamp" is absent. Whenever the strict parse refuses the text,
// FromJSON stores 0.
constexpr const char* NoTimestamp = "0000-00-00 00:00:00";

// Maps a node's "Type" text to the class that reads it. A name without a row gives Fallback, or
// TTransformDef when Fallback is null.
struct TChildDefTable {
  TDictionary<std::string, TCustomDefClass*> Rows;
  TCustomDefClass* Fallback = nullptr;
};

TChildDefTable& ChildDefTable() {
  // The object is built on first use, so the parts' start-up code can fill the table whatever
  // order the statics are initialised in.
  static TChildDefTable table;
  return table;
}

TModelDefSeams& Seams() {
  static TModelDefSeams seams;
  return seams;
}

// Counts InitializeDefTypes calls not yet matched by FinalizeDefTypes. Only the first call
// registers and only the matching last one unregisters.
int DefTypesInitCount = 0;

// The classes of this part, for the class registry.
std::array<TCustomDefClass*, 9> TransformUnitClasses() {
  return {&TCustomDef::StaticClass(),     &TTransformDef::StaticClass(),   &TSegmentDef::StaticClass(),
          &TGroupDef::StaticClass(),      &TMaterialRefDef::StaticClass(), &TMeshInstanceDef::StaticClass(),
          &TCustomMeshDef::StaticClass(), &TMeshDef::StaticClass(),        &TVertexGroupDef::StaticClass()};
}

// This part's rows of the child type table.
struct TChildRow {
  const char* TypeName;
  TCustomDefClass* Class;
};
std::array<TChildRow, 4> ChildRows() {
  // The child-table rows this part registers. Any other "Type" text goes to the fallback, which is
  // TMeshDef once the unit is initialised.
  return {{{"Vantrel.DefTypes.TTransformDef", &TTransformDef::StaticClass()},
           {"Vantrel.DefTypes.TSegmentDef", &TSegmentDef::StaticClass()},
           {"Vantrel.DefTypes.TMeshDef", &TMeshDef::StaticClass()},
           {"Vantrel.DefTypes.TVertexGroupDef", &TVertexGroupDef::StaticClass()}}};
}

} // namespace

// ---- TTransformDef ----

TTransformDef::TTransformDef(TCustomDef* AOwner) : FProperties(std::make_unique<TProperties>()) {
  // A plain call: AssignOwner's overrides belong to classes whose constructors have not run yet.
  TTransformDef::AssignOwner(AOwner);
}

TTransformDef::~TTransformDef() = default;

void TTransformDef::AssignOwner(TCustomDef* AValue) {
  // The id is kept next to the pointer so that ToJSON can still write it. A null owner clears
  // both.
  FOwner = AValue;
  FOwnerId = AValue ? AValue->GetId() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const {
  return CheckedCast<TTransformDef>(FOwner);
}

std::string TTransformDef::GetQualifiedComponentName() const {
  // The id is made valid and unique with no owner scope, so only the global checks apply. The copy
  // suffix is added afterwards and is not checked: for id "Cube" with FCopyCount 2 the result is
  // "Cube_Copy2".
  std::string name = GetUniqueComponentName(nullptr, GetId());
  if (FCopyCount > 0)
    name += "_Copy" + IntToStr(FCopyCount);
  return name;
}

TTransformDef* TTransformDef::GetModel() const {
  if (!FOwner)
    return nullptr;
  // The node itself is never tested, only its owners, so a model's own GetModel looks above it. A
  // non-transform owner that is not the model ends the walk with nullptr.
  const TClass* modelClass = GetClass(ModelDefClassName);
  if (modelClass && FOwner->InheritsFrom(*modelClass))
    return static_cast<TTransformDef*>(FOwner);
  const auto* owner = dynamic_cast<const TTransformDef*>(FOwner);
  return owner ? owner->GetModel() : nullptr;
}

int TTransformDef::AddChild(TTransformDef* ATransform) {
  // The list is created by the first AddChild. Adding a node already in it changes nothing and
  // returns -1. Otherwise the new index is returned.
  if (!FChildren)
    FChildren = std::make_unique<TObjectList<TTransformDef>>();
  if (FChildren->Contains(ATransform))
    return -1;
  return FChildren->Add(ATransform);
}

void TTransformDef::RemoveChild(TTransformDef* ATransform) {
  if (FChildren)
    FChildren->Remove(ATransform);
}

TTransformDef* TTransformDef::ExtractChild(TTransformDef* ATransform) {
  // Unlike RemoveChild, this hands the node back out of the list. It returns nullptr when the node
  // is not a child.
  if (!FChildren || !FChildren->Contains(ATransform))
    return nullptr;
  return FChildren->Extract(ATransform);
}

void TTransformDef::ClearChildren() {
  if (FChildren)
    FChildren->Clear();
}

void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) {
  if (!FChildren || !AProc)
    return;
  // Walks depth-first: each child, then that child's subtree, then the next sibling. The count is
  // read once, so children appended at this level during the walk are not visited. A false from
  // AProc ends only the loop over the current children; the callers' loops go on with their next
  // siblings.
  const int count = FChildren->Count();
  for (int i = 0; i < count; ++i) {
    TTransformDef* child = FChildren->Items(i);
    if (!AProc(this, i, child))
      return;
    if (ADeepTraverse)
      child->Traverse(true, AProc);
  }
}

TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException) const {
  TTransformDef* found = nullptr;
  const_cast<TTransformDef*>(this)->Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    const std::string& id = AChild->GetId();
    // Ids are compared case-insensitively, with or without a leading '#', so "#Cube" and "cube"
    // both match id "Cube".
    if (!SameText("#" + id, AId) && !SameText(id, AId))
      return true;
    found = AChild;
    return false;
  });
  // Nothing is raised unless AThrowException is set; otherwise a missing id gives nullptr.
  if (!found && AThrowException)
    throw Exception(Format(TransformNotFound, {AId}));
  return found;
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
  const TTransformDef* owner = GetOwner();
  // The topmost owner's matrix comes first. For a chain A owning B owning C, C gets A*B*C, where
  // each letter stands for that node's own FTransform.
  return owner ? owner->GetAbsoluteTransformation() * FTransform : FTransform;
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const {
  auto result = inherited::ToJSON();
  // An owner not resolved when the node was read keeps its id, so writing loses no link.
  if (FOwner)
    result->AddPair("Owner", FOwner->GetId());
  else if (!FOwnerId.empty())
    result->AddPair("Owner", FOwnerId);
  else
    result->AddPair("Owner", TJSONNull::Create());
  FProperties->ToJSON(*result);
  result->AddPair("Transform", Matrix3DToString(FTransform));
  // "Children" is written only once the list exists, and then even when it is empty.
  if (FChildren) {
    auto children = TJSONArray::Create();
    for (const TTransformDef* child : *FChildren)
      children->Add(child->ToJSON());
    result->AddPair("Children", std::move(children));
  }
  return result;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  // The owner is read before the children. Each child is made with this node as owner, so its own
  // ReadOwner keeps that pointer and ignores the "Owner" text it stores.
  ReadOwner(AModel, AValue);
  FProperties->FromJSON(AValue);
  // The current matrix is passed as the fallback for the "Transform" member.
  FTransform = GetJSONMatrix3D(AValue, "Transform", FTransform);
  ReadChildren(AModel, AValue);
}

void TTransformDef::ReadOwner(TModelDef* AModel, const TJSONObject& AValue) {
  // An owner already set, for example by the constructor, wins over the stored text. Only its id
  // is filled in.
  if (FOwner) {
    if (FOwnerId.empty())
      FOwnerId = FOwner->GetId();
    return;
  }
  FOwnerId = GetJSONString(AValue, "Owner");
  // The owner is resolved only when there is a model and a FindDefById seam. Otherwise just the id
  // is kept, and ToJSON writes it back.
  if (!FOwnerId.empty() && AModel && Seams().FindDefById)
    FOwner = Seams().FindDefById(AModel, FOwnerId);
}

void TTransformDef::ReadChildren(TModelDef* AModel, const TJSONObject& AValue) {
  const auto* children = dynamic_cast<const TJSONArray*>(AValue.GetValue("Children"));
  // A missing "Children" member, or one that is not an array, leaves the current children as they
  // are.
  if (!children)
    return;
  // An empty list is kept too, so that the node writes "Children": [] again.
  if (!FChildren)
    FChildren = std::make_unique<TObjectList<TTransformDef>>();
  ReadChildNodes(AModel, *children);
}

void TTransformDef::ReadChildNodes(TModelDef* AModel, const TJSONArray& AChildren) {
  for (const TJSONValue* element : AChildren) {
    const auto* object = dynamic_cast<const TJSONObject*>(element);
    // Nodes read before the bad element stay in the list.
    if (!object)
      throw EInvalidCast(rtl::messages::InvalidCast);
    const TCustomDefClass& childClass = FindChildDefClass(GetJSONString(*object, "Type"));
    // The TOwned holder frees the child if its FromJSON raises. It lets go only after AddChild has
    // put the pointer in the list.
    TOwned<TTransformDef> child(CheckedCast<TTransformDef>(childClass.CreateDef(this)));
    child->FromJSON(AModel, *object);
    AddChild(child.get());
    child.release();
  }
}

// ---- TSegmentDef ----

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const {
  auto result = inherited::ToJSON();
  // The id is written as read, even when it was never resolved.
  result->AddPair("Reference", FReferenceId);
  return result;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  FReferenceId = GetJSONString(AValue, "Reference");
  // The pointer is cleared on every read and resolved through the FindChildById seam only when
  // there is a model and that seam is set.
  FReference = nullptr;
  if (!FReferenceId.empty() && AModel && Seams().FindChildById)
    FReference = Seams().FindChildById(AModel, FReferenceId);
}

// ---- TGroupDef ----

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const {
  auto result = inherited::ToJSON();
  const auto addText = [&](std::string_view AName, const std::string& AText) {
    if (!AText.empty())
      result->AddPair(AName, AText);
  };
  addText("Author", FAuthor);
  // A zero timestamp, which is what an unparsed "Timestamp" reads as, is not written.
  if (FTimestamp.Value > 0)
    result->AddPair("Timestamp", FormatDateTime(TimestampFormat, FTimestamp));
  addText("Version", FVersion);
  addText("License", FLicense);
  addText("Link", FLink);
  addText("Descr", FDescr);
  return result;
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  FAuthor = GetJSONString(AValue, "Author");
  if (!TryStrToDateTimeStrict(GetJSONString(AValue, "Timestamp", NoTimestamp), FTimestamp))
    FTimestamp = TDateTime{0};
  FVersion = GetJSONString(AValue, "Version");
  FLicense = GetJSONString(AValue, "License");
  FLink = GetJSONString(AValue, "Link");
  FDescr = GetJSONString(AValue, "Descr");
}

// ---- the child type table and the seams ----

void RegisterChildDefClass(std::string_view ATypeName, TCustomDefClass& AClass) {
  // Only TTransformDef descendants are accepted. A name that already has a row has its class
  // replaced.
  if (!AClass.InheritsFrom(TTransformDef::StaticClass()))
    throw EInvalidCast(rtl::messages::InvalidCast);
  ChildDefTable().Rows.AddOrSetValue(std::string(ATypeName), &AClass);
}

void UnregisterChildDefClass(std::string_view ATypeName) {
  ChildDefTable().Rows.Remove(ATypeName);
}

// Null is allowed and makes FindChildDefClass give TTransformDef. The previous fallback is
// returned so that a caller can restore it.
TCustomDefClass* SetChildDefFallback(TCustomDefClass* AClass) {
  if (AClass && !AClass->InheritsFrom(TTransformDef::StaticClass()))
    throw EInvalidCast(rtl::messages::InvalidCast);
  return std::exchange(ChildDefTable().Fallback, AClass);
}

TCustomDefClass& FindChildDefClass(std::string_view ATypeName) {
  const TChildDefTable& table = ChildDefTable();
  if (TCustomDefClass* const* found = table.Rows.Find(ATypeName))
    return **found;
  return table.Fallback ? *table.Fallback : TTransformDef::StaticClass();
}

TModelDefSeams SetModelDefSeams(const TModelDefSeams& ASeams) {
  // All seams are replaced at once, and the previous set is returned.
  return std::exchange(Seams(), ASeams);
}

const TModelDefSeams& ModelDefSeams() {
  return Seams();
}

// ---- unit start-up ----

void InitializeDefTypes() {
  // The post-increment means only the call that finds the count at 0 goes on.
  if (DefTypesInitCount++ > 0)
    return;
  for (TCustomDefClass* defClass : TransformUnitClasses())
    RegisterClass(*defClass);
  for (const TChildRow& row : ChildRows())
    RegisterChildDefClass(row.TypeName, *row.Class);
  // The other parts register after this part's classes and rows. The fallback is set last of all.
  detail::RegisterSkinDefClasses(true);
  detail::RegisterAnimationDefClasses(true);
  detail::RegisterTextureDefClasses(true);
  detail::RegisterMaterialDefClasses(true);
  // Any other node type reads as a mesh definition.
  SetChildDefFallback(&TMeshDef::StaticClass());
}

void FinalizeDefTypes() {
  // A call without a matching InitializeDefTypes does nothing, so the count never drops below 0.
  // The other parts are unregistered in the reverse of their start-up order.
  if (DefTypesInitCount == 0 || --DefTypesInitCount > 0)
    return;
  detail::RegisterMaterialDefClasses(false);
  detail::RegisterTextureDefClasses(false);
  detail::RegisterAnimationDefClasses(false);
  detail::RegisterSkinDefClasses(false);
  // The fallback is cleared before this part's rows and classes are removed.
  SetChildDefFallback(nullptr);
  for (const TChildRow& row : ChildRows())
    UnregisterChildDefClass(row.TypeName);
  for (TCustomDefClass* defClass : TransformUnitClasses())
    UnRegisterClass(*defClass);
}

} // namespace vantrel
