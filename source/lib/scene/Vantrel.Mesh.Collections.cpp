// The mesh's read-only collections: the materials, material behaviours and sub-meshes it uses,
// rebuilt from the mesh when stale, and their items.

#include "scene/Vantrel.Mesh.h"

#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.h"
#include "rtl/properties.h"
#include "ui/material.h"

namespace vantrel {

// ---- read-only collections ----

void TVantrelMesh::RebuildCollections() {
  FCollectionsStale = false;
  if (ComponentState().Contains(TComponentStateItem::csDestroying))
    return;
  FMaterials->Clear();
  if (FMaterials->TryBeginUpdate())
    TVantrelMeshMaterialCollection::Update(FMaterials.get(), this);
  FMaterials->EndUpdateGuard();
  FBehaviours->Clear();
  if (FBehaviours->TryBeginUpdate())
    TVantrelMeshBehaviourCollection::Update(FBehaviours.get(), this);
  FBehaviours->EndUpdateGuard();
  FMeshCollection->Clear();
  TVantrelMeshCollection::Update(FMeshCollection.get(), this);
}

// A stale list is a cache of what the mesh uses, so reading it refreshes it.
TVantrelMeshMaterialCollection* TVantrelMesh::Materials() const {
  if (FCollectionsStale)
    const_cast<TVantrelMesh*>(this)->RebuildCollections();
  return FMaterials.get();
}

TVantrelMeshBehaviourCollection* TVantrelMesh::Behaviours() const {
  if (FCollectionsStale)
    const_cast<TVantrelMesh*>(this)->RebuildCollections();
  return FBehaviours.get();
}

TVantrelMeshCollection* TVantrelMesh::MeshCollection() const {
  if (FCollectionsStale)
    const_cast<TVantrelMesh*>(this)->RebuildCollections();
  return FMeshCollection.get();
}

TVantrelReadOnlyCollection::TVantrelReadOnlyCollection(TVantrelMesh* AMesh, const TClass& AItemClass)
    : TOwnedCollection(AMesh, AItemClass), FMesh(AMesh) {}

void TVantrelReadOnlyCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation != TOperation::opRemove || !AComponent)
    return;
  for (int i = 0; i < Count(); ++i)
    if (Reference(Items(i)) == AComponent)
      ClearReference(Items(i));
}

bool TVantrelReadOnlyCollection::TryBeginUpdate() {
  BeginUpdate();
  if (FUpdating > 0)
    return false;
  ++FUpdating;
  return true;
}

void TVantrelReadOnlyCollection::EndUpdateGuard() {
  if (FUpdating > 0)
    --FUpdating;
  EndUpdate();
}

bool TVantrelReadOnlyCollection::Refers(const TComponent* AComponent) const {
  for (int i = 0; i < Count(); ++i)
    if (Reference(Items(i)) == AComponent)
      return true;
  return false;
}

namespace {

// The platform's assign error unless ASource is an item of AItem's own class.
template <class TItem> const TItem* SameItemClass(TItem* AItem, const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TItem*>(ASource);
  return source && &source->ClassType() == &AItem->ClassType() ? source : nullptr;
}

} // namespace

void TVantrelMeshMaterialCollectionItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Material", &TVantrelMeshMaterialCollectionItem::Material).AsReference();
}

std::string TVantrelMeshMaterialCollectionItem::GetDisplayName() const {
  return FMaterial ? FMaterial->Name() : std::string();
}

void TVantrelMeshMaterialCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* source = SameItemClass(this, ASource))
    FMaterial = source->FMaterial;
  else
    TCollectionItem::Assign(ASource);
}

TVantrelMeshMaterialCollection::TVantrelMeshMaterialCollection(TVantrelMesh* AMesh)
    : TVantrelReadOnlyCollection(AMesh, TVantrelMeshMaterialCollectionItem::StaticClass()) {}

bool TVantrelMeshMaterialCollection::MaterialExists(const ui::TMaterialSource* AMaterial) const {
  return Refers(AMaterial);
}

void TVantrelMeshMaterialCollection::Update(TVantrelMeshMaterialCollection* ACollection,
                                            TVantrelMesh* AMesh) {
  ui::TMaterialSource* source = AMesh->GetMaterialSource();
  if (source && !ACollection->MaterialExists(source))
    static_cast<TVantrelMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterialReference(source);
  for (TVantrelMesh* mesh : AMesh->Meshes())
    Update(ACollection, mesh);
}

TComponent* TVantrelMeshMaterialCollection::Reference(const TCollectionItem* AItem) const {
  return static_cast<const TVantrelMeshMaterialCollectionItem*>(AItem)->Material();
}

void TVantrelMeshMaterialCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TVantrelMeshMaterialCollectionItem*>(AItem)->SetMaterialReference(nullptr);
}

void TVantrelMeshBehaviourCollectionItem::RegisterProperties(TPropertyList& AList) {
  AList
      .Add("Behaviour", &TVantrelMeshBehaviourCollectionItem::Behaviour,
           &TVantrelMeshBehaviourCollectionItem::SetBehaviour)
      .AsReference();
}

void TVantrelMeshBehaviourCollectionItem::SetBehaviour(TVantrelMaterialBehaviour* AValue) {
  auto* collection = dynamic_cast<TVantrelReadOnlyCollection*>(Collection());
  TVantrelMesh* mesh = collection ? collection->Mesh() : nullptr;
  if (FBehaviour && mesh)
    mesh->DetachMaterialBehaviour(FBehaviour);
  FBehaviour = AValue;
  if (FBehaviour && mesh)
    mesh->AttachMaterialBehaviour(FBehaviour);
}

std::string TVantrelMeshBehaviourCollectionItem::GetDisplayName() const {
  if (!FBehaviour)
    return {};
  return FBehaviour->Name().empty() ? FBehaviour->GetUniqueID() : FBehaviour->Name();
}

void TVantrelMeshBehaviourCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* source = SameItemClass(this, ASource))
    FBehaviour = source->FBehaviour;
  else
    TCollectionItem::Assign(ASource);
}

TVantrelMeshBehaviourCollection::TVantrelMeshBehaviourCollection(TVantrelMesh* AMesh)
    : TVantrelReadOnlyCollection(AMesh, TVantrelMeshBehaviourCollectionItem::StaticClass()) {}

bool TVantrelMeshBehaviourCollection::BehaviourExists(const TVantrelMaterialBehaviour* ABehaviour) const {
  return Refers(ABehaviour);
}

void TVantrelMeshBehaviourCollection::Update(TVantrelMeshBehaviourCollection* ACollection,
                                             TVantrelMesh* AMesh) {
  if (auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(AMesh->GetMaterialSource()))
    if (TVantrelMaterialBehaviourCollection* list = source->GetBehaviours())
      for (int i = 0; i < list->Count(); ++i) {
        TVantrelMaterialBehaviour* behaviour = list->GetItem(i)->GetBehaviour();
        if (behaviour && !ACollection->BehaviourExists(behaviour))
          static_cast<TVantrelMeshBehaviourCollectionItem*>(ACollection->Add())
              ->SetBehaviourReference(behaviour);
      }
  for (TVantrelMesh* mesh : AMesh->Meshes())
    Update(ACollection, mesh);
}

TComponent* TVantrelMeshBehaviourCollection::Reference(const TCollectionItem* AItem) const {
  return static_cast<const TVantrelMeshBehaviourCollectionItem*>(AItem)->Behaviour();
}

void TVantrelMeshBehaviourCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TVantrelMeshBehaviourCollectionItem*>(AItem)->SetBehaviourReference(nullptr);
}

void TVantrelMeshCollectionItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Mesh", &TVantrelMeshCollectionItem::Mesh).AsReference();
}

std::string TVantrelMeshCollectionItem::GetDisplayName() const {
  if (!FMesh)
    return {};
  return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TVantrelMeshCollectionItem::Assign(const TPersistent* ASource) {
  if (const auto* source = SameItemClass(this, ASource))
    FMesh = source->FMesh;
  else
    TCollectionItem::Assign(ASource);
}

TVantrelMeshCollection::TVantrelMeshCollection(TVantrelMesh* AMesh)
    : TVantrelReadOnlyCollection(AMesh, TVantrelMeshCollectionItem::StaticClass()) {}

bool TVantrelMeshCollection::MeshExists(const TVantrelMesh* AMesh) const {
  return Refers(AMesh);
}

void TVantrelMeshCollection::Update(TVantrelMeshCollection* ACollection, TVantrelMesh* AMesh) {
  if (ACollection->IsUpdating())
    return;
  ACollection->TryBeginUpdate();
  try {
    for (TVantrelMesh* mesh : AMesh->Meshes())
      if (!ACollection->MeshExists(mesh))
        static_cast<TVantrelMeshCollectionItem*>(ACollection->Add())->SetMeshReference(mesh);
  } catch (...) {
    ACollection->EndUpdateGuard();
    throw;
  }
  ACollection->EndUpdateGuard();
}

TComponent* TVantrelMeshCollection::Reference(const TCollectionItem* AItem) const {
  return static_cast<const TVantrelMeshCollectionItem*>(AItem)->Mesh();
}

void TVantrelMeshCollection::ClearReference(TCollectionItem* AItem) {
  static_cast<TVantrelMeshCollectionItem*>(AItem)->SetMeshReference(nullptr);
}

} // namespace vantrel
