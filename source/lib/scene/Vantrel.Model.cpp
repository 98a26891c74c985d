/*
 * Manages a model control's lifetime and state. Construction makes its animation manager,
 * interpolator map and wireframe material. Clear and the destructor first unlink every control
 * from its definition, then free only the definitions the model owns, meaning those with no
 * package that are not standalone. Notification keeps the references to the wireframe material,
 * the animation manager, the assets manager and the interpolators valid as those components go
 * away. ApplyDefinitionProperties and StoreToDefinition read and write the model's own keys
 * (wireframe, joints, assets manager, package, source, current animation) in a definition's
 * properties. InitializeModel and FinalizeModel register and unregister the class under a counter,
 * so nested pairs of calls register it only once.
 */
#include "scene/Vantrel.Model.h"

#include <cstdint>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "materials/Vantrel.Material.Default.h"
#include "rtl/exceptions.h"
#include "rtl/fields.h"
#include "rtl/log.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Scene.Internal.h"
#include "scene/Vantrel.Segment.h"
#include "ui/color_material.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelModel, "Vantrel.Model", &TVantrelModel::RegisterProperties)

namespace {

using detail::ApplyKey;

} // namespace

TVantrelModel::TVantrelModel(TComponent* AOwner) : TVantrelMesh(AOwner) {
  InitModelObjects();
  SetHitTest(false);
}

// The watches and the assets manager link go before the mesh's own teardown, so no package or
// definition keeps this model as a watcher while it is being destroyed.
void TVantrelModel::BeforeDestruction() {
  StopWatchingPackage();
  StopWatchingDefinitions();
  FBinaryData.reset();
  FTextureCache.reset();
  AssignAssetsManager(nullptr);
  FreeAnimationManager();
  FreeInterpolators();
  FreeWireframeMaterial();
  TVantrelMesh::BeforeDestruction();
}

TVantrelModel::~TVantrelModel() {
  // Def and its ownership are read before ForgetDefinitions nulls the controls' definitions;
  // afterwards OwnsDefinition could no longer see the definition.
  TCustomDef* def = Def();
  const bool owns = OwnsDefinition();
  ForgetDefinitions(this);
  FreeOwnedDefinitions(def, owns);
}

void TVantrelModel::FreeOwnedDefinitions(TCustomDef* AShown, bool AOwnsShown) {
  std::vector<TModelDef*> former;
  // Swapping the list out first means that erasures from FFormerDefinitions made while definitions
  // are freed cannot disturb the loop below.
  former.swap(FFormerDefinitions);
  if (AOwnsShown)
    AShown->Free();
  // A former definition is freed only when IsModelsDefinition says it is the model's and it is not
  // the shown one that was freed above.
  for (TModelDef* definition : former)
    if (definition != AShown && IsModelsDefinition(definition))
      definition->Free();
}

void TVantrelModel::RegisterProperties(TPropertyList& AList) {
  // ShowJoints is not stored, because its value is read from the model's armatures.
  AList.Add("ShowJoints", &TVantrelModel::ShowJoints, &TVantrelModel::SetShowJoints).Stored(false);
  // In this order: a form read sets the manager last (references resolve at the end), and by then
  // PackageName and Source are known, so the manager's setter loads the packaged model.
  AList.Add("AssetsManager", &TVantrelModel::AssetsManager, &TVantrelModel::SetAssetsManager).AsReference();
  AList.Add("PackageName", &TVantrelModel::PackageName, &TVantrelModel::SetPackageName);
  AList.Add("Source", &TVantrelModel::Source, &TVantrelModel::SetSource);
}

TModelMetaDef* TVantrelModel::MetaData() const {
  const auto* def = dynamic_cast<const TModelDef*>(Def());
  return def ? def->GetMetaData() : nullptr;
}

void TVantrelModel::InitModelObjects() {
  CreateOrClearInterpolators();
  CreateOrClearAnimationManager();
  CreateWireframeMaterial();
}

// An existing material is kept. FreeNotification lets Notification reset FWireframeMat when the
// material is freed elsewhere.
void TVantrelModel::CreateWireframeMaterial() {
  if (FWireframeMat)
    return;
  // The material has no owner; the model frees it itself in FreeWireframeMaterial.
  auto* material = New<ui::TColorMaterialSource>(nullptr);
  material->SetStored(false);
  material->SetColor(DefaultWireframeColor);
  FWireframeMat = material;
  FreeNotification(FWireframeMat);
}

void TVantrelModel::FreeWireframeMaterial() {
  ui::TMaterialSource* material = FWireframeMat;
  // The field is cleared before Free, so any removal notice sent while freeing finds nothing left
  // to reset.
  FWireframeMat = nullptr;
  if (!material)
    return;
  RemoveFreeNotification(material);
  material->Free();
}

void TVantrelModel::Clear() {
  TCustomDef* def = Def();
  // A definition of a package or a standalone one is somebody else's: only the links go. One
  // freed here must not call back.
  const bool owns = OwnsDefinition();
  StopWatchingDefinitions();
  // Every control is unlinked before any definition is freed, so no control keeps pointing at a
  // freed definition.
  ForgetDefinitions(this);
  FreeOwnedDefinitions(def, owns);
  CreateOrClearAnimationManager();
  CreateOrClearInterpolators();
  // Freeing the children takes them out of Meshes and Controls; the owned components left are
  // those without a parent here (moved cameras and lights, materials made for the meshes).
  DeleteChildren();
  // The animation manager and its animations survive this step; the manager was already emptied by
  // CreateOrClearAnimationManager above.
  static const TClass* const kept[] = {&TVantrelAnimationManager::StaticClass(),
                                       &TVantrelAnimation::StaticClass()};
  DestroyComponentsButIgnoreClass(kept);
  // InitModelObjects finds the manager present and clears it again, and makes a wireframe material
  // only when there is none.
  InitModelObjects();
  UpdatePackageWatch();
}

void TVantrelModel::DeleteChildren() {
  // Freeing a child removes it from Children, so repeatedly freeing the last child ends the loop
  // once none are left.
  while (!Children().empty())
    Children().back()->Free();
}

bool TVantrelModel::IsModelsDefinition(const TModelDef* ADef) {
  // A definition is the model's only when no package holds it and it is not standalone; a null
  // definition never is.
  return ADef && !ADef->GetPackage() && !ADef->GetIsStandalone();
}

bool TVantrelModel::OwnsDefinition() const {
  return IsModelsDefinition(dynamic_cast<const TModelDef*>(Def()));
}

void TVantrelModel::ForgetDefinitions(TFmxObject* AObject) {
  // The recursion reaches controls at any depth; objects that are not controls are walked through
  // without change.
  if (auto* control = dynamic_cast<TVantrelControl*>(AObject))
    control->SetDef(nullptr);
  for (TFmxObject* child : AObject->Children())
    ForgetDefinitions(child);
}

void TVantrelModel::CreateOrClearInterpolators() {
  if (FInterpolators) {
    // Free notifications are removed before clearing, so interpolators freed later no longer
    // notify this model about entries that are gone. When no map exists yet, one is made.
    for (const auto& pair : *FInterpolators)
      RemoveFreeNotification(pair.Value);
    FInterpolators->Clear();
  } else {
    FInterpolators = std::make_unique<TInterpolators>();
  }
}

void TVantrelModel::FreeInterpolators() {
  if (!FInterpolators)
    return;
  // Clearing first removes the free notifications before the map itself goes.
  CreateOrClearInterpolators();
  FInterpolators.reset();
}

void TVantrelModel::CreateOrClearAnimationManager() {
  // An existing manager is emptied and kept, so the animation manager stays the same object across
  // Clear.
  if (FAnimationManager) {
    FAnimationManager->Clear();
    return;
  }
  // Owned by the model, and never stored on its own in a form.
  FAnimationManager = New<TVantrelAnimationManager>(this);
}

void TVantrelModel::FreeAnimationManager() {
  TVantrelAnimationManager* manager = FAnimationManager;
  // As with the wireframe material, the field is cleared before Free, so Notification finds
  // nothing left to reset.
  FAnimationManager = nullptr;
  if (manager)
    manager->Free();
}

void TVantrelModel::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelMesh::Notification(AComponent, AOperation);
  // Only removals matter; inserted components need no bookkeeping here.
  if (AOperation != TOperation::opRemove)
    return;
  if (AComponent == FWireframeMat)
    FWireframeMat = nullptr;
  if (AComponent == FAnimationManager)
    FAnimationManager = nullptr;
  if (AComponent == FAssetsManager) {
    // The manager's packages go with it.
    FPackage = nullptr;
    FPackageName.clear();
    // A model going away with its form is not emptied first: its parts are being destroyed. The
    // packaged definition goes with the manager either way, so no link to it may stay.
    if (ComponentState().Contains(TComponentStateItem::csDestroying)) {
      // During destruction, only a packaged definition is unlinked, since it goes with the
      // manager. A definition the model owns stays linked for the destructor to free.
      if (const auto* def = dynamic_cast<const TModelDef*>(Def()); def && def->GetPackage())
        ForgetDefinitions(this);
      AssignAssetsManager(nullptr);
      UpdatePackageWatch();
    } else {
      // Outside destruction, the model goes through SetAssetsManager(nullptr), which also empties
      // it.
      SetAssetsManager(nullptr);
    }
  } else if (FAssetsManager && !FPackageName.empty()) {
    // A package of that name that is no longer the one in use: the model forgets both.
    TVantrelAssetsPackage* named = FAssetsManager->GetPackage(FPackageName);
    if (named && named != FPackage) {
      FPackage = nullptr;
      FPackageName.clear();
      UpdatePackageWatch();
    }
  }
  if (FInterpolators)
    for (const auto& pair : FInterpolators->ToArray())
      if (pair.Value == AComponent)
        FInterpolators->Remove(pair.Key);
}

void TVantrelModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator) {
  if (!FInterpolators)
    CreateOrClearInterpolators();
  // Names are unique: adding a second interpolator under a name already taken raises. A null
  // interpolator is stored without a free notification.
  if (FInterpolators->ContainsKey(AName))
    throw Exception(Format(SInterpolatorExists, AName, QualifiedName()));
  FInterpolators->Add(AName, AInterpolator);
  if (AInterpolator)
    FreeNotification(AInterpolator);
}

TPropertyKeyAnimation* TVantrelModel::FindInterpolator(const std::string& AName) const {
  // Returns null for an unknown name or when no map exists.
  TPropertyKeyAnimation* result = nullptr;
  if (FInterpolators)
    FInterpolators->TryGetValue(AName, result);
  return result;
}

TPropertyKeyAnimation* TVantrelModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
  // This is a linear scan that returns the first interpolator showing ADef.
  if (FInterpolators)
    for (const auto& pair : *FInterpolators)
      if (pair.Value && pair.Value->Def() == ADef)
        return pair.Value;
  return nullptr;
}

TComponent* TVantrelModel::FindControlByDeepSearch(const std::string& AName) const {
  // An interpolator takes precedence over a control with the same name.
  if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
    return interpolator;
  return TVantrelMesh::FindControlByDeepSearch(AName);
}

TComponent* TVantrelModel::FindControlByDefDeepSearch(const TCustomDef* ADef) {
  if (TPropertyKeyAnimation* interpolator = FindInterpolatorByDef(ADef))
    return interpolator;
  return TVantrelMesh::FindControlByDefDeepSearch(ADef);
}

void TVantrelModel::FindControlsByDeepSearch(const std::string& AName, TSearchResult* AResult) const {
  // An empty name finds nothing, while a missing result list raises.
  if (AName.empty())
    return;
  if (!AResult)
    throw Exception(SResultListNotAssigned);
  if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
    AResult->AddOrSetValue(interpolator, false);
  TVantrelMesh::FindControlsByDeepSearch(AName, AResult);
}

void TVantrelModel::ResolvingSegment(const std::string& AId, TVantrelTransform* AObj) {
  // The segment is found by the name AId followed by "_Seg"; for example, AId "Arm" looks for
  // "Arm_Seg".
  auto* segment = dynamic_cast<TVantrelSegment*>(FindControlByDeepSearch(Format("%s_Seg", AId)));
  if (!segment || !AObj)
    return;
  // The walk runs from the last component to the first, so moving one out of the segment does not
  // shift indices still to visit. Controls move with MoveControlTo; other components get AObj as
  // owner and, for FMX objects, as parent.
  for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
    TComponent* component = segment->Components(i);
    if (auto* control = dynamic_cast<TVantrelControl*>(component)) {
      segment->MoveControlTo(control, AObj);
      continue;
    }
    AObj->InsertComponent(component);
    if (auto* object = dynamic_cast<TFmxObject*>(component))
      object->SetParent(AObj);
  }
  // Once emptied, the segment is unlinked from its parent control and freed.
  if (auto* parent = dynamic_cast<TVantrelControl*>(segment->Parent()))
    parent->RemoveControl(segment);
  segment->Free();
}

TVantrelArmature* TVantrelModel::GetFirstArmature() const {
  // Returns the first armature in component order, or null when there is none.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
      return armature;
  return nullptr;
}

bool TVantrelModel::ShowJoints() const {
  const TVantrelArmature* armature = GetFirstArmature();
  // The model reports the first armature's state; a model without armatures shows no joints.
  return armature && armature->ShowJoints();
}

void TVantrelModel::SetShowJoints(bool AValue) {
  // The setting goes to every armature the model owns.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
      armature->SetShowJoints(AValue);
}

TAlphaColor TVantrelModel::JointsColor() const {
  const TVantrelArmature* armature = GetFirstArmature();
  // With no armature, the color is 0.
  return armature ? armature->JointsRenderColor() : TAlphaColor(0);
}

void TVantrelModel::SetJointsColor(TAlphaColor AValue) {
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TVantrelArmature*>(Components(i)))
      armature->SetJointsRenderColor(AValue);
}

void TVantrelModel::DebugOutComponents(const TComponent* AComponent, const std::string& AIndent) {
  // Each level of recursion adds four spaces to the indent.
  Log::d(Format("%s[%s]%s (%s)", AIndent, std::to_string(uintptr_t(AComponent)), AComponent->Name(),
                std::string(AComponent->ClassName())));
  for (int i = 0; i < AComponent->ComponentCount(); ++i)
    DebugOutComponents(AComponent->Components(i), AIndent + "    ");
}

void TVantrelModel::DebugOutChildren(TFmxObject* AObject, const std::string& AIndent) {
  const std::string address = std::to_string(uintptr_t(AObject));
  if (auto* control = dynamic_cast<TControl3D*>(AObject))
    Log::d(Format("%s[%s]%s (%s) [%s]", AIndent, address, AObject->Name(), std::string(AObject->ClassName()),
                  Matrix3DToString(control->AbsoluteMatrix())));
  else
    Log::d(Format("%s[%s]%s (%s)", AIndent, address, AObject->Name(), std::string(AObject->ClassName())));
  for (TFmxObject* child : AObject->Children())
    DebugOutChildren(child, AIndent + "    ");
}

void TVantrelModel::DebugOut(bool ACompHierarchy) {
  if (ACompHierarchy)
    DebugOutComponents(this, "");
  else
    DebugOutChildren(this, "");
}

TVantrelAnimation* TVantrelModel::AddAnimationFromDef(TAnimationDef* ADef) {
  // Returns null when there is no definition or no animation manager. The new animation is
  // parented and registered under the definition's id before it loads.
  if (!ADef || !FAnimationManager)
    return nullptr;
  TVantrelAnimation* animation = TVantrelAnimation::CreateEx(FAnimationManager);
  animation->SetParent(this);
  FAnimationManager->AddAnimation(ADef->GetId(), animation);
  animation->LoadFromAnimationDef(ADef);
  return animation;
}

void TVantrelModel::RegisterFields() {
  // The copy keeps the manager its constructor made; the duplicator fills it with the copies of
  // the source's animations.
  rtl::RegisterFields(StaticClass(),
                      {
                          ValueField<&TVantrelModel::FWireframe>("FWireframe"),
                          ObjectField<&TVantrelModel::FAnimationManager>(
                              "FAnimationManager", &TVantrelAnimationManager::StaticClass(), true),
                      });
}

void TVantrelModel::DoDuplicate(TObject* ASource, TVantrelDuplicator* ADuplicator) {
  TVantrelMesh::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TVantrelModel*>(ASource);
  if (!source)
    return;
  // The copy shares the source's assets manager and package, and takes the package's display name
  // as its name, which is empty when there is no package.
  AssignAssetsManager(source->FAssetsManager);
  FPackage = source->FPackage;
  FPackageName = FPackage ? FPackage->GetDisplayName() : std::string();
  // The copy's parts show parts of every definition the source's do (a definition the source
  // owns is not the copy's Def, but its meshes and animations still point into it).
  for (TModelDef* definition : source->FWatchedDefinitions)
    WatchDefinition(definition);
  UpdatePackageWatch();
  // Everything the model owns is copied now, so the tracks can move to the copied targets.
  if (FAnimationManager && ADuplicator)
    for (const auto& pair : FAnimationManager->Animations())
      pair.Value->RemapTrackElements(*ADuplicator);
}

void TVantrelModel::ApplyDefinitionProperties(TTransformDef* ADef) {
  TVantrelMesh::ApplyDefinitionProperties(ADef);
  // Only a model definition is accepted; any other kind raises EInvalidCast.
  if (!dynamic_cast<TModelDef*>(ADef))
    throw EInvalidCast(rtl::messages::InvalidCast);
  const TProperties& props = ADef->GetProperties();
  // The old wireframe material is freed before the keys are read, so the model ends with only the
  // material the keys ask for, or none.
  FreeWireframeMaterial();
  ApplyWireframeKeys(props);
  ApplyKey(props, "ShowJoints", [&](const TValue& V) { SetShowJoints(V.AsBoolean()); });
  ApplyKey(props, "JointsColor",
           [&](const TValue& V) { SetJointsColor(V.AsType<TAlphaColorF>().ToAlphaColor()); });
  ApplyKey(props, "AssetsManager", [&](const TValue& V) { ApplyAssetsManagerKey(V.AsString()); });
  // Both are only remembered: the model is being filled already.
  ApplyKey(props, "PackageName", [&](const TValue& V) { FPackageName = V.AsString(); });
  ApplyKey(props, "Source", [&](const TValue& V) { FSource = V.AsString(); });
  ApplyKey(props, "CurrentAnimation", [&](const TValue& V) {
    // The current animation plays only when the manager already has animations; otherwise the key
    // has no effect.
    if (FAnimationManager && !FAnimationManager->Animations().IsEmpty())
      FAnimationManager->PlayAnimation(V.AsString());
  });
}

void TVantrelModel::ApplyWireframeKeys(const TProperties& AProperties) {
  ApplyKey(AProperties, "Wireframe", [&](const TValue& V) { FWireframe = V.AsBoolean(); });
  // The material keys are read only when Wireframe is true after its own key has been applied.
  if (!FWireframe)
    return;
  ApplyKey(AProperties, "WireframeMaterial", [&](const TValue& V) {
    const std::string kind = V.AsString();
    const TValue* color = AProperties.Find(std::string_view("WireframeColor"));
    // "Color" makes or keeps a color material. "Default" makes a new material owned and parented
    // by the model. Any other kind leaves the model with no wireframe material. WireframeColor is
    // optional in both cases.
    if (kind == "Color") {
      CreateWireframeMaterial();
      if (auto* material = dynamic_cast<ui::TColorMaterialSource*>(FWireframeMat); material && color)
        material->SetColor(color->AsType<TAlphaColorF>().ToAlphaColor());
    } else if (kind == "Default") {
      auto* material = New<TVantrelDefaultMaterialSource>(this);
      material->SetParent(this);
      FWireframeMat = material;
      if (color)
        material->SetDiffuse(color->AsType<TAlphaColorF>().ToAlphaColor());
    }
  });
}

void TVantrelModel::ApplyAssetsManagerKey(const std::string& AName) {
  // An existing manager takes precedence; the key only fills an empty link, and only when the
  // model has an owner.
  if (FAssetsManager)
    return;
  TComponent* owner = Owner();
  if (!owner)
    return;
  TVantrelAssetsManager* manager = nullptr;
  // A component with that name must be an assets manager, or CheckedCast raises. Without one, a
  // deep search looks for the exact class only, so subclasses do not match, and it may find
  // nothing.
  if (TComponent* named = owner->FindComponent(AName))
    manager = CheckedCast<TVantrelAssetsManager>(named);
  else
    manager = static_cast<TVantrelAssetsManager*>(
        FindComponentDeepSearchByFilter(owner, [](TComponent* AComponent) {
          return &AComponent->ClassType() == &TVantrelAssetsManager::StaticClass();
        }));
  AssignAssetsManager(manager);
}

void TVantrelModel::StoreWireframeKeys(TProperties& AProperties) const {
  AProperties.AddOrSetValue("Wireframe", TValue::From<bool>(FWireframe));
  // Only color and default materials write material keys, matching the two kinds
  // ApplyWireframeKeys reads.
  if (const auto* color = dynamic_cast<const ui::TColorMaterialSource*>(FWireframeMat)) {
    AProperties.AddOrSetValue("WireframeMaterial", TValue::From<std::string>("Color"));
    AProperties.AddOrSetValue("WireframeColor",
                              TValue::From<TAlphaColorF>(TAlphaColorF::Create(color->GetColor())));
  } else if (const auto* material = dynamic_cast<const TVantrelDefaultMaterialSource*>(FWireframeMat)) {
    AProperties.AddOrSetValue("WireframeMaterial", TValue::From<std::string>("Default"));
    AProperties.AddOrSetValue("WireframeColor", TValue::From<TAlphaColorF>(material->GetDiffuseF()));
  }
}

void TVantrelModel::StoreToDefinition(TCustomDef* ADef) {
  TVantrelMesh::StoreToDefinition(ADef);
  auto* def = dynamic_cast<TModelDef*>(ADef);
  if (!def)
    return;
  if (FTextureCache) {
    // The definition's texture assets take the bitmaps of the cache they are given; the model's
    // own cache keeps its bitmaps, so they get copies.
    TVantrelBitmapCache copies(nullptr);
    // Every entry is copied with its filename, and with its bitmap when it has one, so the copies
    // match the model's cache entry for entry.
    for (int i = 0; i < FTextureCache->Count(); ++i) {
      TVantrelBitmapCacheEntry* entry = copies.Add();
      entry->SetFilename(FTextureCache->Entry(i)->GetFilename());
      if (ui::TBitmap* bitmap = FTextureCache->Entry(i)->GetBitmap())
        entry->SetBitmap(bitmap);
    }
    def->ApplyBitmapCache(&copies);
  }
  TProperties& props = def->GetProperties();
  StoreWireframeKeys(props);
  props.AddOrSetValue("ShowJoints", TValue::From<bool>(ShowJoints()));
  props.AddOrSetValue("JointsColor", TValue::From<TAlphaColorF>(TAlphaColorF::Create(JointsColor())));
  if (FAnimationManager)
    props.AddOrSetValue("AnimationManager", TValue::From<std::string>(FAnimationManager->Name()));
  // With no current animation, CurrentAnimation is written as an empty id.
  TVantrelAnimation* current = FAnimationManager ? FAnimationManager->CurrentValue() : nullptr;
  props.AddOrSetValue("CurrentAnimation", TValue::From<std::string>(current ? current->Id() : std::string()));
  // AssetsManager is written only when a manager is set, while PackageName and Source are always
  // written.
  if (FAssetsManager)
    props.AddOrSetValue("AssetsManager", TValue::From<std::string>(FAssetsManager->Name()));
  props.AddOrSetValue("PackageName", TValue::From<std::string>(FPackageName));
  props.AddOrSetValue("Source", TValue::From<std::string>(FSource));
}

namespace {

int ModelInitCount = 0;

} // namespace

void InitializeModel() {
  // Only the first call registers the class, fields and caching model; later calls just raise the
  // count.
  if (ModelInitCount++ > 0)
    return;
  RegisterClass(TVantrelModel::StaticClass());
  TVantrelModel::RegisterFields();
  detail::RegisterCachingModel(true);
}

void FinalizeModel() {
  // A finalize call at a count of zero is ignored, and only the call that brings the count back to
  // zero unregisters, in the reverse order of InitializeModel.
  if (ModelInitCount == 0 || --ModelInitCount > 0)
    return;
  detail::RegisterCachingModel(false);
  UnRegisterFields(TVantrelModel::StaticClass());
  UnRegisterClass(TVantrelModel::StaticClass());
}

} // namespace vantrel
