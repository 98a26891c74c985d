// The mesh's read-only collections: the materials, material behaviours and sub-meshes it uses,
// rebuilt from the mesh when stale, and their items.

#include "scene/Vantrel.Mesh.h"

#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "ui/material.h"

namespace vantrel {

// ---- read-only collections ----

void TVantrelMesh::RebuildCollections() {
  // The flag is cleared before any work, so an early return for a mesh that is being destroyed
  // still counts as fresh, and a read made during the rebuild does not start another rebuild.
  FCollectionsStale = false;
  if (ComponentState().Contains(TComponentStateItem::csDestroying))
    return;
  // Each list is cleared and refilled. EndUpdateGuard runs even when TryBeginUpdate returned
  // false, to balance the BeginUpdate that TryBeginUpdate always makes.
  FMaterials->Clear();
  if (FMaterials->TryBeginUpdate())
    TVantrelMeshMaterialCollection::Update(FMaterials.get(), this);
  FMaterials->EndUpdateGuard();
  FBehaviours->Clear();
  if (FBehaviours->TryBeginUpdate())
    TVantrelMeshBehaviourCollection::Update(FBehaviours.get(), this);
  FBehaviours->EndUpdateGuard();
  // The sub-mesh list takes its update guard inside its own Update.
  FMeshCollection->Clear();
  TVantrelMeshCollection::Update(FMeshCollection.get(), this);
}

// A stale list is a cache of what the mesh uses, so reading it refreshes it.
TVantrelMeshMaterialCollection* TVantrelMesh::Materials() const {
  // The getters are const, so the rebuild goes through const_cast; refreshing the cache counts as
  // part of the read.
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

// The mesh is kept so items can reach it through Mesh(), as SetBehaviour does.
TVantrelReadOnlyCollection::TVantrelReadOnlyCollection(TVantrelMesh* AMesh, const TClass& AItemClass)
    : TOwnedCollection(AMesh, AItemClass), FMesh(AMesh) {}

// When a referenced component is removed, each item that points to it is cleared, not deleted, so
// Count() stays the same until the next rebuild.
void TVantrelReadOnlyCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation != TOperation::opRemove || !AComponent)
    return;
  for (int i = 0; i < Count(); ++i)
    if (Reference(Items(i)) == AComponent)
      ClearReference(Items(i));
}

// BeginUpdate always runs. The result is true only when FUpdating was 0, and that caller fills the
// list; a nested caller gets false. Every call must be paired with EndUpdateGuard, whatever it
// returned.
bool TVantrelReadOnlyCollection::TryBeginUpdate() {
  BeginUpdate();
  if (FUpdating > 0)
    return false;
  ++FUpdating;
  return true;
}

// Lowers FUpdating when it is positive and always ends the BeginUpdate made by TryBeginUpdate.
void TVantrelReadOnlyCollection::EndUpdateGuard() {
  if (FUpdating > 0)
    --FUpdating;
  EndUpdate();
}

// A linear scan over Reference(); the Update functions use it so each component is listed once.
bool TVantrelReadOnlyCollection::Refers(const TComponent* AComponent) const {
  for (int i = 0; i < Count(); ++i)
    if (Reference(Items(i)) == AComponent)
      return true;
  return false;
}

// The reference is copied only between items of exactly the same class; any other source goes to
// the base Assign.
template <class TRef> void TVantrelMeshReferenceItem<TRef>::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVantrelMeshReferenceItem*>(ASource);
  if (source && &source->ClassType() == &ClassType())
    FReference = source->FReference;
  else
    TCollectionItem::Assign(ASource);
}

// Reference and ClearReference give the base class a typed view of each item's FReference. Items
// are cast with static_cast, so they must be TItem.
template <class TItem>
TComponent* TVantrelMeshReferenceCollection<TItem>::Reference(const TCollectionItem* AItem) const {
  return static_cast<const TItem*>(AItem)->FReference;
}

template <class TItem> void TVantrelMeshReferenceCollection<TItem>::ClearReference(TCollectionItem* AItem) {
  static_cast<TItem*>(AItem)->FReference = nullptr;
}

// Explicit instantiations for the three kinds of item and collection.
template class TVantrelMeshReferenceItem<ui::TMaterialSource>;
template class TVantrelMeshReferenceItem<TVantrelMaterialBehaviour>;
template class TVantrelMeshReferenceItem<TVantrelMesh>;
template class TVantrelMeshReferenceCollection<TVantrelMeshMaterialCollectionItem>;
template class TVantrelMeshReferenceCollection<TVantrelMeshBehaviourCollectionItem>;
template class TVantrelMeshReferenceCollection<TVantrelMeshCollectionItem>;

void TVantrelMeshMaterialCollectionItem::RegisterProperties(TPropertyList& AList) {
  // Published without a setter, as a reference.
  AList.Add("Material", &TVantrelMeshMaterialCollectionItem::Material).AsReference();
}

std::string TVantrelMeshMaterialCollectionItem::GetDisplayName() const {
  // A cleared reference shows as an empty name.
  return FReference ? FReference->Name() : std::string();
}

bool TVantrelMeshMaterialCollection::MaterialExists(const ui::TMaterialSource* AMaterial) const {
  return Refers(AMaterial);
}

// Walks depth-first: first the mesh's own material source, then each sub-mesh in turn. Duplicates
// are skipped, so a material shared by three sub-meshes appears once, at its first place in the
// walk.
void TVantrelMeshMaterialCollection::Update(TVantrelMeshMaterialCollection* ACollection,
                                            TVantrelMesh* AMesh) {
  ui::TMaterialSource* source = AMesh->GetMaterialSource();
  if (source && !ACollection->MaterialExists(source))
    static_cast<TVantrelMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterialReference(source);
  for (TVantrelMesh* mesh : AMesh->Meshes())
    Update(ACollection, mesh);
}

void TVantrelMeshBehaviourCollectionItem::RegisterProperties(TPropertyList& AList) {
  AList
      .Add("Behaviour", &TVantrelMeshBehaviourCollectionItem::Behaviour,
           &TVantrelMeshBehaviourCollectionItem::SetBehaviour)
      .AsReference();
}

// The old behaviour is detached from the mesh before the new one is attached, so assigning the
// same behaviour detaches it and then attaches it again. Without a read-only collection or a mesh,
// only the reference changes.
void TVantrelMeshBehaviourCollectionItem::SetBehaviour(TVantrelMaterialBehaviour* AValue) {
  auto* collection = dynamic_cast<TVantrelReadOnlyCollection*>(Collection());
  TVantrelMesh* mesh = collection ? collection->Mesh() : nullptr;
  if (FReference && mesh)
    mesh->DetachMaterialBehaviour(FReference);
  FReference = AValue;
  if (FReference && mesh)
    mesh->AttachMaterialBehaviour(FReference);
}

std::string TVantrelMeshBehaviourCollectionItem::GetDisplayName() const {
  if (!FReference)
    return {};
  // An unnamed behaviour shows its unique ID.
  return FReference->Name().empty() ? FReference->GetUniqueID() : FReference->Name();
}

bool TVantrelMeshBehaviourCollection::BehaviourExists(const TVantrelMaterialBehaviour* ABehaviour) const {
  return Refers(ABehaviour);
}

// Only material sources of class TVantrelDefaultMaterialSource contribute behaviours, and null
// entries are skipped. The walk recurses through sub-meshes like the material list does.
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

void TVantrelMeshCollectionItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Mesh", &TVantrelMeshCollectionItem::Mesh).AsReference();
}

std::string TVantrelMeshCollectionItem::GetDisplayName() const {
  if (!FReference)
    return {};
  // An unnamed mesh shows its qualified name.
  return FReference->Name().empty() ? FReference->QualifiedName() : FReference->Name();
}

bool TVantrelMeshCollection::MeshExists(const TVantrelMesh* AMesh) const {
  return Refers(AMesh);
}

// Lists only the direct sub-meshes, not deeper levels. It returns at once while the list is
// already updating. TScopeExit ends the guard even if Add throws.
void TVantrelMeshCollection::Update(TVantrelMeshCollection* ACollection, TVantrelMesh* AMesh) {
  if (ACollection->IsUpdating())
    return;
  ACollection->TryBeginUpdate();
  rtl::TScopeExit end([ACollection] { ACollection->EndUpdateGuard(); });
  for (TVantrelMesh* mesh : AMesh->Meshes())
    if (!ACollection->MeshExists(mesh))
      static_cast<TVantrelMeshCollectionItem*>(ACollection->Add())->SetMeshReference(mesh);
}

} // namespace vantrel
