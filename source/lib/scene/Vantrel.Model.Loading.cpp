// Loading a model from a definition: the model's own load (LoadFromDefinition, LoadFromModelDef)
// with the rollback of a refused one, and the loader's steps that make, fill and free model
// controls. The loader (definitions/) opens sources, chooses readers, looks up package assets and
// hands definitions over, a floor below the model, and names the model control only by its forward
// declaration; the members of TVantrelLoader that need the whole control are built here, beside
// the model's load they call.

#include <algorithm>

#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "rtl/scope_exit.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Model.h"

namespace vantrel {

namespace {

// Every item of a list that may not exist yet.
template <class TList, class TVisit> void ForEachIn(const TList* AList, const TVisit& AVisit) {
  if (AList)
    for (auto* item : *AList)
      AVisit(item);
}

TModelDef* DefinitionOf(TVantrelModel* AModel) {
  return AModel ? dynamic_cast<TModelDef*>(AModel->Def()) : nullptr;
}

// AModel loaded from ADef, then the options' caching flags applied to ADef's animations.
void FillModel(TVantrelModel* AModel, TModelDef* ADef, const TVantrelLoadOptions& AOptions) {
  AModel->LoadFromDefinition(ADef);
  if (!AOptions.Caching.IsEmpty())
    ADef->CacheAnimations({}, AOptions.Caching, AModel);
}

// A new model owned by AOwner, filled by AFill; it is freed again when filling fails.
template <class TFill> TVantrelModel* NewFilledModel(rtl::TComponent* AOwner, TFill&& AFill) {
  auto* model = New<TVantrelModel>(AOwner);
  try {
    AFill(model);
  } catch (...) {
    model->Free();
    throw;
  }
  return model;
}

// Fills AModel from a definition a reader just made. One that an asset holds stays the asset's;
// any other one is held by ADef until the model has taken it as its own Def, so that it is freed
// exactly once whichever step fails.
void FillFromRead(TVantrelModel* AModel, TOwned<TModelDef>& ADef, const TVantrelLoadOptions& AOptions) {
  TModelDef* def = ADef.get();
  if (def->GetAsset())
    (void)ADef.release();
  try {
    FillModel(AModel, def, AOptions);
  } catch (...) {
    if (DefinitionOf(AModel) == def && AModel->OwnsDefinition())
      (void)ADef.release();
    throw;
  }
  (void)ADef.release();
}

} // namespace

// ---- the model's own load ----

void TVantrelModel::MakeCamerasAndLights(TModelDef* ADef,
                                         std::vector<std::pair<TControl3D*, TTransformDef*>>& ANodes) {
  auto& nodes = ANodes;
  ForEachIn(ADef->GetCameras(), [this, &nodes](TCameraDef* ACamera) {
    auto* camera = New<TVantrelCamera>(this);
    camera->SetStored(false);
    camera->SetParent(this);
    camera->LoadFromDefinition(ACamera);
    nodes.emplace_back(camera, ACamera);
  });
  ForEachIn(ADef->GetLights(), [this, &nodes](TLightDef* ALight) {
    auto* light = New<TVantrelLight>(this);
    light->SetStored(false);
    light->SetParent(this);
    light->LoadFromDefinition(ALight);
    nodes.emplace_back(light, ALight);
  });
}

void TVantrelModel::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef)
    return;
  LoadFromModelDef(CheckedCast<TModelDef>(ADef));
}

void TVantrelModel::LoadFromModelDef(TModelDef* ADef) {
  if (!ADef)
    return;
  const TLoadSnapshot before = TakeLoadSnapshot(ADef);
  bool loaded = false;
  // A refused definition (a node of an Id the model holds already, a bad key) leaves the model as
  // it was: showing, watching and owning what it did, with nothing of ADef in it.
  rtl::TScopeExit undo([&] {
    if (!loaded)
      RestoreLoadSnapshot(before);
  });
  SetDef(ADef);
  if (QualifiedName().empty())
    SetQualifiedName(ADef->GetId());
  if (Name().empty())
    SetName(ADef->GetQualifiedComponentName());
  ADef->IncCopyCount();
  std::vector<std::pair<TControl3D*, TTransformDef*>> nodes;
  // A light or camera made by a control that shows a definition registers a definition of its own
  // in it, which would grow ADef's lists while they are walked and leave a phantom node in the
  // model on every load. They load from ADef's nodes, so they are made while the model shows none.
  SetDef(nullptr);
  MakeCamerasAndLights(ADef, nodes);
  SetDef(ADef);
  UpdatePackageWatch();
  BuildHierarchy(ADef);
  ForEachIn(ADef->GetArmatures(), [this](TArmatureDef* AArmature) {
    auto* armature = New<TVantrelArmature>(this);
    armature->SetStored(false);
    armature->SetParent(this);
    armature->LoadFromDefinition(AArmature);
  });
  MoveToGlobalOwners(nodes);
  if (FAnimationManager)
    ForEachIn(ADef->GetAnimations(), [this](TAnimationDef* AAnimation) { AddAnimationFromDef(AAnimation); });
  ApplyDefinitionProperties(ADef);
  loaded = true;
  // A definition now replaced is still the home of the parts it made here. Whether it is the
  // model's to free is asked when the model frees it: its caller may keep it or hand it to a
  // package until then.
  std::erase(FFormerDefinitions, ADef);
  if (auto* former = dynamic_cast<TModelDef*>(before.Shown);
      former && former != ADef && std::ranges::find(FFormerDefinitions, former) == FFormerDefinitions.end())
    FFormerDefinitions.push_back(former);
}

TVantrelModel::TLoadSnapshot TVantrelModel::TakeLoadSnapshot(TModelDef* ADef) const {
  TLoadSnapshot result;
  result.Shown = Def();
  result.QualifiedName = QualifiedName();
  result.Name = Name();
  result.Watched = FWatchedDefinitions;
  for (int i = 0; i < ComponentCount(); ++i)
    result.Components.insert(Components(i));
  result.Children.insert(Children().begin(), Children().end());
  // The load names its controls after these counts and raises them.
  result.CopyCounts.emplace_back(ADef, ADef->GetCopyCount());
  ADef->Traverse(true, [&result](TTransformDef*, int, TTransformDef* ANode) {
    result.CopyCounts.emplace_back(ANode, ANode->GetCopyCount());
    return true;
  });
  return result;
}

void TVantrelModel::RestoreLoadSnapshot(const TLoadSnapshot& ASnapshot) {
  // What the load made goes: the children it parented here (last first), then what it made owned
  // by the model elsewhere (lights and cameras moved to their global owners, materials).
  for (size_t i = Children().size(); i > 0; --i)
    if (i <= Children().size() && !ASnapshot.Children.contains(Children()[i - 1]))
      Children()[i - 1]->Free();
  for (int i = ComponentCount(); i > 0; --i)
    if (i <= ComponentCount() && !ASnapshot.Components.contains(Components(i - 1)) &&
        Components(i - 1) != FAnimationManager)
      Components(i - 1)->Free();
  SetDef(ASnapshot.Shown);
  for (const auto& [node, count] : ASnapshot.CopyCounts)
    node->SetCopyCount(count);
  for (TModelDef* definition : std::vector<TModelDef*>(FWatchedDefinitions))
    if (std::ranges::find(ASnapshot.Watched, definition) == ASnapshot.Watched.end()) {
      definition->RemoveWatcher(this);
      std::erase(FWatchedDefinitions, definition);
    }
  UpdatePackageWatch();
  if (Name() != ASnapshot.Name)
    SetName(ASnapshot.Name);
  if (QualifiedName() != ASnapshot.QualifiedName) {
    // A name that clashes now stays as the load left it: the refusal is what the caller hears.
    try {
      SetQualifiedName(ASnapshot.QualifiedName);
    } catch (const std::exception&) {
    }
  }
}

void TVantrelModel::MoveToGlobalOwners(const std::vector<std::pair<TControl3D*, TTransformDef*>>& AObjects) {
  for (const auto& [object, def] : AObjects) {
    const TTransformDef* owner = def ? def->GetOwner() : nullptr;
    if (!owner)
      continue;
    if (auto* target = dynamic_cast<TControl3D*>(FindGlobalComponent(owner->GetId())))
      object->SetParent(target);
  }
}

// ---- the loader's steps ----

TModelDef* TVantrelLoader::ModelDefOf(TVantrelModel* AModel) {
  return DefinitionOf(AModel);
}

TVantrelModel* TVantrelLoader::LoadModelFromStream(rtl::TComponent* AOwner, TStream* AStream,
                                                   const TVantrelLoadOptions& AOptions) {
  TOwned<TModelDef> def(LoadModelDefFromStream(AStream, AOptions));
  return NewFilledModel(AOwner, [&](TVantrelModel* AModel) { FillFromRead(AModel, def, AOptions); });
}

void TVantrelLoader::LoadExistingModelFromStream(TVantrelModel* AModel, TStream* AStream,
                                                 const TVantrelLoadOptions& AOptions) {
  TOwned<TModelDef> def(LoadModelDefFromStream(AStream, AOptions));
  FillFromRead(AModel, def, AOptions);
}

// A definition handed over becomes the model's by the model's rule (see its header). A fill that
// fails leaves it with the caller: a refused load takes nothing of it, and a new model freed after
// a later step failed lets go of it first.
TVantrelModel* TVantrelLoader::LoadModelFromDef(rtl::TComponent* AOwner, TModelDef* ADef,
                                                const TVantrelLoadOptions& AOptions) {
  if (!ADef)
    return nullptr;
  return NewFilledModel(AOwner, [&](TVantrelModel* AModel) {
    bool filled = false;
    rtl::TScopeExit release([&] {
      if (!filled && DefinitionOf(AModel) == ADef)
        AModel->SetDef(nullptr);
    });
    FillModel(AModel, ADef, AOptions);
    filled = true;
  });
}

void TVantrelLoader::LoadExistingModelFromDef(TVantrelModel* AModel, TModelDef* ADef,
                                              const TVantrelLoadOptions& AOptions) {
  if (!AModel || !ADef)
    return;
  FillModel(AModel, ADef, AOptions);
}

} // namespace vantrel
