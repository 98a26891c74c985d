// The mesh unit's base: its classes, the mesh's life, published properties and notifications,
// its place in the parent mesh's list of sub-meshes, duplication, the vertex group and the unit's
// start-up. Siblings: .Instances (instance items and the instance cache), .Collections (the
// read-only lists of materials, behaviours and sub-meshes), .Settings (settings passed on to
// sub-meshes, default-material forwarding), .Geometry (static state, normals, skinning, vertex
// edits, matrices, boxes, ray casts), .Definition (loading from and storing to definitions) and
// .Drawing (instances, wireframe, normals, the draw).

#include "scene/Vantrel.Mesh.h"

#include <algorithm>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/fields.h"
#include "rtl/filer.h"
#include "rtl/properties.h"
#include "scene/Vantrel.Mesh.Internal.h"
#include "ui/material.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelMeshInstance, "Vantrel.Mesh", &TVantrelMeshInstance::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelMeshInstances, "Vantrel.Mesh")
RTL_DEFINE_CLASS(TVantrelMesh, "Vantrel.Mesh", &TVantrelMesh::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelVertexGroup, "Vantrel.Mesh")
RTL_DEFINE_CLASS(TVantrelReadOnlyCollection, "Vantrel.Mesh")
RTL_DEFINE_CLASS(TVantrelMeshMaterialCollectionItem, "Vantrel.Mesh",
                 &TVantrelMeshMaterialCollectionItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelMeshMaterialCollection, "Vantrel.Mesh")
RTL_DEFINE_CLASS(TVantrelMeshBehaviourCollectionItem, "Vantrel.Mesh",
                 &TVantrelMeshBehaviourCollectionItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelMeshBehaviourCollection, "Vantrel.Mesh")
RTL_DEFINE_CLASS(TVantrelMeshCollectionItem, "Vantrel.Mesh", &TVantrelMeshCollectionItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelMeshCollection, "Vantrel.Mesh")

// ---- TVantrelMesh: life ----

TVantrelMesh::TVantrelMesh(TComponent* AOwner)
    : TVantrelTransform(AOwner), FData(MakeOwned<TMeshData>(MeshVertexFormat, 0, 0)),
      FInstances(MakeOwned<TVantrelMeshInstances>(this)),
      FMaterials(MakeOwned<TVantrelMeshMaterialCollection>(this)),
      FBehaviours(MakeOwned<TVantrelMeshBehaviourCollection>(this)),
      FMeshCollection(MakeOwned<TVantrelMeshCollection>(this)) {
  OnRender = ui::TRenderEvent(this, &TVantrelMesh::RenderWireframeAndNormals);
}

void TVantrelMesh::AfterConstruction() {
  try {
    if (!FData)
      throw Exception(SMeshDataNotSet);
    TOwned<TVertexBuffer> buffer = CreateVertexBuffer();
    DirtyHackApplyMeshDataBuffers(FData.get(), buffer.get(), nullptr);
  } catch (const std::exception& error) {
    const auto* known = dynamic_cast<const Exception*>(&error);
    throw Exception(SMeshCreate + (known ? known->Message() : std::string(error.what())));
  }
  TVantrelTransform::AfterConstruction();
}

TOwned<TVertexBuffer> TVantrelMesh::CreateVertexBuffer() {
  return MakeOwned<TVertexBuffer>(MeshVertexFormat, 0);
}

void TVantrelMesh::BeforeDestruction() {
  // The owned sub-meshes go here, while this mesh is whole (and marked destroying, so they leave
  // the Meshes list alone); the list is then cleared before anything else of this mesh goes.
  TVantrelTransform::BeforeDestruction();
  FMeshes.clear();
}

TVantrelMesh::~TVantrelMesh() {
  FInstances.reset();
  FBehaviours.reset();
  FMeshCollection.reset();
  FMaterials.reset();
  FMeshes.clear();
  ClearVertexJoints();
  // A definition that belongs to no model and to no owner node is this mesh's to free; a child
  // definition is freed with its owner's children.
  if (OwnsDefinition()) {
    TCustomDef* def = Def();
    ForgetDefinitionInSubtree(this, def);
    def->Free();
  }
  FData.reset();
}

bool TVantrelMesh::OwnsDefinition() const {
  const auto* def = dynamic_cast<const TMeshDef*>(Def());
  if (!def)
    return false;
  const TClass* modelClass = GetClass("Vantrel.DefTypes.TModelDef");
  if (modelClass && def->InheritsFrom(*modelClass))
    return false;
  return def->GetModel() == nullptr && def->GetOwnerRef() == nullptr;
}

void TVantrelMesh::ForgetDefinitionInSubtree(TFmxObject* AObject, const TCustomDef* ADef) {
  if (auto* control = dynamic_cast<TVantrelControl*>(AObject); control && control->Def() == ADef)
    control->SetDef(nullptr);
  for (TFmxObject* child : AObject->Children())
    ForgetDefinitionInSubtree(child, ADef);
}

void TVantrelMesh::RegisterProperties(TPropertyList& AList) {
  // The getter is the control's; the mesh's setter also reaches its sub-meshes.
  AList
      .Add("FrustumCullingCheck",
           static_cast<bool (TVantrelMesh::*)() const>(&TVantrelMesh::FrustumCullingCheck),
           &TVantrelMesh::SetFrustumCullingCheck)
      .WithDefault(true);
  AList.Add("Instances", &TVantrelMesh::GetInstances, &TVantrelMesh::SetInstances);
  AList.Add("WrapMode", &TVantrelMesh::WrapMode, &TVantrelMesh::SetWrapMode)
      .WithDefault(TMeshWrapMode::Original);
  AList.Add("MaterialSource", &TVantrelMesh::GetMaterialSource, &TVantrelMesh::SetMaterialSource)
      .AsReference();
  // Read-only lists for display: a form does not store them (the mesh rebuilds them).
  AList.Add("Materials", &TVantrelMesh::Materials).Stored(false);
  AList.Add("Behaviours", &TVantrelMesh::Behaviours).Stored(false);
  AList.Add("MeshCollection", &TVantrelMesh::MeshCollection).Stored(false);
  // The geometry comes from the definition: key animations write these, forms do not store them.
  AList.Add("Coordinates", &TVantrelMesh::CoordinatesValue, &TVantrelMesh::SetCoordinates).Stored(false);
}

void TVantrelMesh::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelTransform::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent == FMaterialSource)
    FMaterialSource = nullptr;
  for (TVantrelReadOnlyCollection* collection :
       {static_cast<TVantrelReadOnlyCollection*>(FMaterials.get()),
        static_cast<TVantrelReadOnlyCollection*>(FBehaviours.get()),
        static_cast<TVantrelReadOnlyCollection*>(FMeshCollection.get())})
    if (collection)
      collection->Notification(AComponent, AOperation);
  FCollectionsStale = true;
}

void TVantrelMesh::Loaded() {
  TVantrelTransform::Loaded();
  RegisterInParentMesh();
  FInstances->Changed();
  RebuildCollections();
}

TVantrelMeshInstance* TVantrelMesh::AddInstanceItem(const std::string& AName) {
  auto* item = static_cast<TVantrelMeshInstance*>(FInstances->Add());
  item->SetDisplayName(AName);
  return item;
}

// ---- parent registration ----

void TVantrelMesh::RegisterInParentMesh() {
  auto* parent = dynamic_cast<TVantrelMesh*>(Parent());
  if (parent && std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this) == parent->FMeshes.end())
    parent->FMeshes.push_back(this);
}

void TVantrelMesh::UnregisterFromParentMesh() {
  auto* parent = dynamic_cast<TVantrelMesh*>(Parent());
  if (!parent || parent->ComponentState().Contains(TComponentStateItem::csDestroying))
    return;
  std::erase(parent->FMeshes, this);
}

void TVantrelMesh::RepaintUnderViewport() {
  if (!FindViewport(this))
    return;
  RecalcAbsolute();
  Repaint();
}

void TVantrelMesh::ChildAdded(TFmxObject* AObject) {
  TVantrelTransform::DoAddObject(AObject);
  RepaintUnderViewport();
  if (auto* mesh = dynamic_cast<TVantrelMesh*>(AObject))
    mesh->RegisterInParentMesh();
}

void TVantrelMesh::DoAddObject(TFmxObject* AObject) {
  try {
    ChildAdded(AObject);
  } catch (const std::exception& error) {
    detail::Rewrap(SMeshDoAddObject, error);
  }
}

// The base insert hook only forwards to the add hook; the steps are called directly so that an
// error carries this hook's name alone.
void TVantrelMesh::DoInsertObject(int /*AIndex*/, TFmxObject* AObject) {
  try {
    ChildAdded(AObject);
  } catch (const std::exception& error) {
    detail::Rewrap(SMeshDoInsertObject, error);
  }
}

void TVantrelMesh::DoRemoveObject(TFmxObject* AObject) {
  try {
    // The child may already have left its parent link: the list is this mesh's own.
    if (auto* mesh = dynamic_cast<TVantrelMesh*>(AObject);
        mesh && !ComponentState().Contains(TComponentStateItem::csDestroying))
      std::erase(FMeshes, mesh);
    TVantrelTransform::DoRemoveObject(AObject);
    if (!ComponentState().Contains(TComponentStateItem::csDestroying))
      RepaintUnderViewport();
  } catch (const std::exception& error) {
    detail::Rewrap(SMeshDoRemoveObject, error);
  }
}

// ---- duplication ----

void TVantrelMesh::DoDuplicate(TObject* ASource, TVantrelDuplicator* ADuplicator) {
  TVantrelTransform::DoDuplicate(ASource, ADuplicator);
  // Only a parent mesh: its DoRemoveObject takes the clone out of the list again (an owner mesh
  // that is no parent would keep a pointer past the clone's life).
  auto* registration = dynamic_cast<TVantrelMesh*>(Parent());
  if (registration && std::find(registration->FMeshes.begin(), registration->FMeshes.end(), this) ==
                          registration->FMeshes.end())
    registration->FMeshes.push_back(this);
  if (auto* source = dynamic_cast<TVantrelMesh*>(ASource); source && source->GetMeshData())
    FData->Assign(*source->GetMeshData());
}

// ---- TVantrelVertexGroup ----

TVantrelVertexGroup::~TVantrelVertexGroup() {
  // Back to the own buffer, so the parent's is only released by its other holders.
  if (TMeshData* data = GetMeshData())
    data->ShareVertexBuffer(nullptr);
}

void TVantrelVertexGroup::CopyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData) {
  TVantrelMesh::CopyDefinitionToMeshData(ADef, AData);
  auto* parent = dynamic_cast<TVantrelMesh*>(Parent());
  if (AData && parent && parent->GetMeshData())
    AData->ShareVertexBuffer(parent->GetMeshData()->SharedVertexBuffer());
}

// ---- unit start-up ----

void TVantrelMesh::RegisterFields() {
  TCopyField material;
  material.Name = "FMaterialSource";
  material.Kind = TFieldKind::Object;
  material.DeclaredAsReference = true;
  material.DeclaredClass = &ui::TMaterialSource::StaticClass();
  material.GetObject = [](const TObject* AInstance) -> TObject* {
    return static_cast<const TVantrelMesh*>(AInstance)->FMaterialSource;
  };
  material.SetObject = [](TObject* AInstance, TObject* AValue) {
    static_cast<TVantrelMesh*>(AInstance)->SetMaterialSource(CheckedCast<ui::TMaterialSource>(AValue));
  };
  rtl::RegisterFields(StaticClass(), {
                                         material,
                                         ValueField<&TVantrelMesh::FWrapMode>("FWrapMode"),
                                         ValueField<&TVantrelMesh::FShowNormals>("FShowNormals"),
                                         ValueField<&TVantrelMesh::FNormalsColor>("FNormalsColor"),
                                         ValueField<&TVantrelMesh::FFlatShading>("FFlatShading"),
                                     });
}

namespace {
int MeshInitCount = 0;
} // namespace

void InitializeMesh() {
  if (MeshInitCount++ > 0)
    return;
  RegisterClass(TVantrelMesh::StaticClass());
  RegisterClass(TVantrelVertexGroup::StaticClass());
  TVantrelMesh::RegisterFields();
}

void FinalizeMesh() {
  if (MeshInitCount == 0 || --MeshInitCount > 0)
    return;
  UnRegisterFields(TVantrelMesh::StaticClass());
  UnRegisterClass(TVantrelVertexGroup::StaticClass());
  UnRegisterClass(TVantrelMesh::StaticClass());
}

} // namespace vantrel
