// The model definition's life, its lists and lookups, the model-wide geometry, and the start-up of
// the node and model classes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/classes.h"
#include "rtl/log.h"
#include "rtl/stopwatch.h"
#include "rtl/sysutils.h"

namespace vantrel {

VANTREL_DEFINE_DEF_CLASS(TModelDef)

namespace {

// Counts calls to InitializeDefTypesNodes that no FinalizeDefTypesNodes has matched yet. Only the
// first initialize and the last finalize do any work.
int NodesInitCount = 0;
// The seams in force before the first initialize. The last finalize puts them back.
TModelDefSeams PreviousSeams;

// Creates the list on first use. An item already in the list returns its existing index and is not
// linked again. A new item is appended and told which model lists it; for example, a third
// distinct light returns 2.
template <class T> int AddListed(std::unique_ptr<std::vector<T*>>& AList, T* AItem, TModelDef* AModel) {
  if (!AList)
    AList = std::make_unique<std::vector<T*>>();
  auto found = std::find(AList->begin(), AList->end(), AItem);
  if (found != AList->end())
    return static_cast<int>(found - AList->begin());
  AList->push_back(AItem);
  AItem->SetListedIn(AModel);
  return static_cast<int>(AList->size()) - 1;
}

// A missing list or an absent item does nothing, so only an item that was found is unlinked from
// the model.
template <class T> void RemoveListed(std::vector<T*>* AList, T* AItem) {
  if (!AList)
    return;
  auto found = std::find(AList->begin(), AList->end(), AItem);
  if (found == AList->end())
    return;
  AList->erase(found);
  AItem->SetListedIn(nullptr);
}

// A missing list or an out-of-range index gives nullptr instead of raising.
template <class T> T* ListedAt(const std::vector<T*>* AList, int AIndex) {
  if (!AList || AIndex < 0 || AIndex >= static_cast<int>(AList->size()))
    return nullptr;
  return (*AList)[static_cast<size_t>(AIndex)];
}

// Returns the first item whose id matches exactly, with case counted.
template <class T> T* FindListed(const std::vector<T*>* AList, std::string_view AId) {
  if (!AList)
    return nullptr;
  for (T* item : *AList)
    if (item->GetId() == AId)
      return item;
  return nullptr;
}

// Adapts the model's lookups to plain functions installed as seams. A null model gives nullptr.
TCustomDef* SeamFindDefById(TModelDef* AModel, const std::string& AId) {
  return AModel ? AModel->FindDefById(AId) : nullptr;
}

TTransformDef* SeamFindChildById(TModelDef* AModel, const std::string& AId) {
  // Passing false makes a miss return nullptr instead of raising. The controller seam below does
  // the same.
  return AModel ? AModel->FindChildById(AId, false) : nullptr;
}

TJointDef* SeamFindJointById(TModelDef* AModel, const std::string& AId) {
  return AModel ? AModel->FindJointById(AId) : nullptr;
}

TControllerDef* SeamFindControllerById(TModelDef* AModel, const std::string& AId) {
  return AModel ? AModel->FindControllerById(AId, false) : nullptr;
}

// The list is created owning its items. There is no duplicate check here; AddArmature does its
// own.
template <class T> T* AppendOwned(std::unique_ptr<rtl::TObjectList<T>>& AList, T* AItem) {
  if (!AList)
    AList = std::make_unique<rtl::TObjectList<T>>(true);
  AList->Add(AItem);
  return AItem;
}

// The same five classes are registered at start-up and unregistered at shut-down.
std::array<TCustomDefClass*, 5> NodeClasses() {
  return {&TLightDef::StaticClass(), &TCameraDef::StaticClass(), &TMetaDef::StaticClass(),
          &TModelMetaDef::StaticClass(), &TModelDef::StaticClass()};
}

} // namespace

TModelDef::TModelDef(TCustomDef* AOwner, rtl::TObject* APackage)
    : TMeshDef(AOwner), FMetaData(std::make_unique<TModelMetaDef>()), FPackage(APackage),
      FBehaviours(std::make_unique<TObjectList<TBehaviourDef>>(true)) {
  // The address identifies the model while it lives, so two live models never share the id.
  SetId(Format("Model_%d", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(this))}));
}

TModelDef::~TModelDef() {
  // Each watcher is taken out before its handler runs, so that nothing here allocates and a
  // handler that removes itself finds nothing to remove.
  while (!FWatchers.empty()) {
    // Moved out of the element before pop_back, so the handler outlives the vector slot it came
    // from.
    const TOnDefinitionFreeing handler = std::move(FWatchers.back().second);
    FWatchers.pop_back();
    try {
      handler(this);
    } catch (...) {
      // A destructor must not raise; the watcher has had its chance to let go.
    }
  }
  // The current animation is dropped before the animations list it may point into is destroyed.
  FCurrentAnimation = nullptr;
  FMetaData.reset();
  FreeMaterialParts();
  // Controllers before armatures: a skin's references point at joints.
  FControllers.reset();
  FArmatures.reset();
  FAnimations.reset();
  // Runs last, after controllers, armatures and animations are gone, so only the lights, cameras
  // and their trees remain to settle.
  FreeUnheldListed();
}

// Frees the listed lights and cameras that no "Children" list holds, and unlinks the rest, which
// their parents free with the tree. It runs in the destructor, where an escaping std::bad_alloc
// would end the process: the set of held nodes is a shortcut, and when it cannot be made each
// listed node is looked for in the trees instead, which allocates nothing.
void TModelDef::FreeUnheldListed() noexcept {
  // Every node some "Children" list holds: the model's tree and the subtrees of listed nodes.
  std::unordered_set<const TTransformDef*> held;
  // Walks the model's tree and then each listed light's and camera's subtree. A listed node that
  // is a child of another listed node therefore counts as held and is not freed twice.
  const auto walkHeld = [this](const TTransformTraverseProc& AProc) {
    Traverse(true, AProc);
    if (FLights)
      for (TLightDef* light : *FLights)
        light->Traverse(true, AProc);
    if (FCameras)
      for (TCameraDef* camera : *FCameras)
        camera->Traverse(true, AProc);
  };
  bool collected = true;
  try {
    walkHeld([&held](TTransformDef*, int, TTransformDef* AChild) {
      held.insert(AChild);
      return true;
    });
  } catch (const std::bad_alloc&) {
    // A failed insert leaves the set partial, so it is not trusted. isHeld falls back to walking
    // the trees for each query.
    collected = false;
  }
  const auto isHeld = [&](const TTransformDef* AItem) {
    if (collected)
      return held.contains(AItem);
    // One reference captured, so the callback fits in the function object without allocating.
    struct {
      const TTransformDef* Item;
      bool Found;
    } search{AItem, false};
    // Found stays set: the walks of the listed nodes' subtrees that follow must not clear it.
    walkHeld([&search](TTransformDef*, int, TTransformDef* AChild) {
      search.Found = search.Found || AChild == search.Item;
      return !search.Found;
    });
    return search.Found;
  };
  // Generic so that one body serves both the light list and the camera list.
  const auto release = [&](auto& AList) {
    if (!AList)
      return;
    // The live list, not a copy: freeing one may free its own listed children, which leave the
    // list in their destructors.
    for (;;) {
      // Searches again from the start after each Free, since that Free may have removed other
      // entries and invalidated the iterator.
      auto unheld = std::find_if(AList->begin(), AList->end(), [&](auto* AItem) { return !isHeld(AItem); });
      if (unheld == AList->end())
        break;
      (*unheld)->Free();
    }
    // Every node left here is held by some tree. It is unlinked but not freed, because its parent
    // frees it.
    for (auto* item : *AList)
      item->SetListedIn(nullptr);
    AList->clear();
  };
  release(FLights);
  release(FCameras);
}

// Adding the same light twice returns the same index both times.
int TModelDef::AddLight(TLightDef* ALight) {
  return AddListed(FLights, ALight, this);
}

int TModelDef::AddCamera(TCameraDef* ACamera) {
  return AddListed(FCameras, ACamera, this);
}

void TModelDef::RemoveLight(TLightDef* ALight) {
  RemoveListed(FLights.get(), ALight);
}

void TModelDef::RemoveCamera(TCameraDef* ACamera) {
  RemoveListed(FCameras.get(), ACamera);
}

TLightDef* TModelDef::GetLight(int AIndex) const {
  return ListedAt(FLights.get(), AIndex);
}

TCameraDef* TModelDef::GetCamera(int AIndex) const {
  return ListedAt(FCameras.get(), AIndex);
}

TLightDef* TModelDef::FindLightById(std::string_view AId) const {
  return FindListed(FLights.get(), AId);
}

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const {
  return FindListed(FCameras.get(), AId);
}

// The search order is the model itself, its tree, lights, cameras, animations, controllers,
// armatures, then joints. The first match wins, so an id shared by two kinds resolves to the kind
// searched earlier.
TCustomDef* TModelDef::FindDefById(std::string_view AId) const {
  if (GetId() == AId)
    return const_cast<TModelDef*>(this);
  if (TTransformDef* node = FindChildById(AId, false))
    return node;
  if (TLightDef* light = FindLightById(AId))
    return light;
  if (TCameraDef* camera = FindCameraById(AId))
    return camera;
  if (TAnimationDef* animation = FindAnimationById(AId))
    return animation;
  if (TControllerDef* controller = FindControllerById(AId, false))
    return controller;
  if (TArmatureDef* armature = FindArmatureById(AId))
    return armature;
  return FindJointById(AId);
}

// ---- armatures ----

void TModelDef::AddArmature(TArmatureDef* AArmature) {
  // Skips an armature already in the list, so the owning list never holds it twice.
  if (FArmatures && FArmatures->Contains(AArmature))
    return;
  AppendOwned(FArmatures, AArmature);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const {
  if (!ASkeletonJoint)
    return nullptr;
  // The joint's own armature takes precedence. Otherwise the first armature whose root is this
  // joint is returned.
  if (TArmatureDef* own = ASkeletonJoint->GetArmature())
    return own;
  if (FArmatures)
    for (TArmatureDef* armature : *FArmatures)
      if (armature->GetRoot() == ASkeletonJoint)
        return armature;
  return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const {
  // An empty id finds nothing, even if an armature has an empty id.
  if (AId.empty() || !FArmatures)
    return nullptr;
  for (TArmatureDef* armature : *FArmatures)
    if (armature->GetId() == AId)
      return armature;
  return nullptr;
}

// ---- controllers ----

void TModelDef::AddController(TControllerDef* AController) {
  AppendOwned(FControllers, AController);
  // The index is the controller's position at the time it is added. The first controller gets 0.
  AController->SetIndex(FControllers->Count() - 1);
}

// Matches case-insensitively against the id or "#" plus the id. For a controller "Skin1", both
// "#skin1" and "SKIN1" find it.
TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const {
  if (FControllers)
    for (TControllerDef* controller : *FControllers)
      if (SameText("#" + controller->GetId(), AName) || SameText(controller->GetId(), AName))
        return controller;
  if (AThrowException)
    throw Exception(Format("controller with id \"%s\" not found", {std::string(AName)}));
  return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const {
  if (FControllers)
    for (TControllerDef* controller : *FControllers)
      if (controller->GetTarget() == ATransform)
        return controller;
  // Raises only on request. Otherwise a miss, including a null transform, gives nullptr.
  if (!AThrowException)
    return nullptr;
  const std::string id = ATransform ? ATransform->GetId() : std::string();
  // The message says "mesh" when a controller list exists and "transform" when there is none.
  if (FControllers)
    throw Exception(Format("controller for mesh \"%s\" not found", {id}));
  throw Exception(Format("controller for transform \"%s\" not found", {id}));
}

// ---- animations and joints ----

void TModelDef::AddAnimation(TAnimationDef* AAnimation) {
  AppendOwned(FAnimations, AAnimation);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
  // Held by TOwned until the list has it, so a raise in AddAnimation frees the new animation.
  // After release, the returned pointer belongs to the list.
  TOwned<TAnimationDef> animation(New<TAnimationDef>(this));
  animation->SetId(AId);
  AddAnimation(animation.get());
  return animation.release();
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const {
  if (FAnimations)
    for (TAnimationDef* animation : *FAnimations)
      if (animation->GetId() == AName)
        return animation;
  return nullptr;
}

TJointDef* TModelDef::FindJointById(std::string_view AName) const {
  if (FArmatures)
    for (TArmatureDef* armature : *FArmatures)
      if (TJointDef* joint = armature->FindJointById(AName))
        return joint;
  return nullptr;
}

// ---- model-wide geometry ----

namespace {

// Visits only the direct children that are meshes. Non-mesh children and the model itself are
// skipped.
void ForEachChildMesh(const TModelDef& AModel, const std::function<void(TMeshDef&)>& AProc) {
  if (const auto* children = AModel.GetChildren())
    for (TTransformDef* child : *children)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child))
        AProc(*mesh);
}

} // namespace

void TModelDef::CalcFaceNormals(bool APropagateFaceNormalsToVertices) {
  ForEachChildMesh(*this, [&](TMeshDef& AMesh) { AMesh.CalcFaceNormals(APropagateFaceNormalsToVertices, true); });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon) {
  ForEachChildMesh(*this, [&](TMeshDef& AMesh) { AMesh.CalcSmoothNormals(AMethod, AWeldEpsilon, true); });
}

void TModelDef::CalcTangentBinormals() {
  ForEachChildMesh(*this, [](TMeshDef& AMesh) { AMesh.CalcTangentBinormals(true); });
}

// ---- animation caching ----

void TModelDef::AddWatcher(const void* AKey, TOnDefinitionFreeing AHandler) {
  // A key already present gets its handler replaced, so each key has at most one watcher.
  for (auto& watcher : FWatchers)
    if (watcher.first == AKey) {
      watcher.second = std::move(AHandler);
      return;
    }
  FWatchers.emplace_back(AKey, std::move(AHandler));
}

void TModelDef::RemoveWatcher(const void* AKey) {
  // Removes every watcher with this key; an unknown key does nothing.
  std::erase_if(FWatchers, [AKey](const auto& AWatcher) { return AWatcher.first == AKey; });
}

void TModelDef::CacheAnimations(std::span<const rtl::TValue> ASelected, TAnimationCachingFlags AFlags,
                                rtl::TObject* AModel) {
  // Taken before the early return. With no animations nothing is cached and nothing is logged.
  const int64_t start = TStopwatch::GetTimeStamp();
  if (!FAnimations || FAnimations->Count() == 0)
    return;
  const int32_t count = CacheModelAnimations(this, ASelected, AFlags, AModel);
  // Converts ticks to milliseconds. For example, 2500 ticks at a frequency of 1,000,000 gives 2.5
  // ms.
  const double elapsed = double(TStopwatch::GetTimeStamp() - start) * 1000 / double(TStopwatch::Frequency);
  Log::d("Caching %d animations: elapsed time %n ms", count, elapsed);
}

// ---- unit start-up ----

void InitializeDefTypesNodes() {
  // The post-increment lets only the first call register; later calls only raise the count.
  if (NodesInitCount++ > 0)
    return;
  for (TCustomDefClass* defClass : NodeClasses())
    RegisterClass(*defClass);
  RegisterChildDefClass("Vantrel.DefTypes.TLightDef", TLightDef::StaticClass());
  RegisterChildDefClass("Vantrel.DefTypes.TCameraDef", TCameraDef::StaticClass());
  // Starts from the current seams so their other fields keep their values. Only these four lookups
  // are replaced.
  TModelDefSeams seams = ModelDefSeams();
  seams.FindDefById = SeamFindDefById;
  seams.FindChildById = SeamFindChildById;
  seams.FindJointById = SeamFindJointById;
  seams.FindControllerById = SeamFindControllerById;
  PreviousSeams = SetModelDefSeams(seams);
}

void FinalizeDefTypesNodes() {
  // A finalize with no matching initialize leaves the count at zero and does nothing.
  if (NodesInitCount == 0 || --NodesInitCount > 0)
    return;
  // Undoes the start-up steps in reverse order.
  SetModelDefSeams(PreviousSeams);
  UnregisterChildDefClass("Vantrel.DefTypes.TCameraDef");
  UnregisterChildDefClass("Vantrel.DefTypes.TLightDef");
  for (TCustomDefClass* defClass : NodeClasses())
    UnRegisterClass(*defClass);
}

} // namespace vantrel
