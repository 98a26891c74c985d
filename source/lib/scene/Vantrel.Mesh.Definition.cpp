// The mesh and its definition: loading (geometry, transform, sub-mesh hierarchy, material,
// published settings and instances) and storing back.

#include "scene/Vantrel.Mesh.h"

#include "definitions/Vantrel.DefTypes.h"
#include "materials/Vantrel.Material.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "rtl/threads.h"
#include "rtl/value.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Mesh.Internal.h"
#include "scene/Vantrel.Scene.Internal.h"
#include "scene/Vantrel.Segment.h"

namespace vantrel {

namespace {

using detail::ApplyKey;

} // namespace

// ---- loading and storing ----

void TVantrelMesh::CopyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData) {
  // A null definition leaves the data untouched.
  if (ADef)
    ADef->ApplyToMeshData(AData);
}

// The base transform loads first, then the type is checked. A definition that is not a mesh
// throws, and Rewrap reports the error as SMeshLoadFromDefinition. A static definition keeps its
// geometry, so the mesh data takes only its formats. Collections are rebuilt last, after the
// hierarchy and material exist.
void TVantrelMesh::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef)
    return;
  try {
    TVantrelTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (!def)
      throw EInvalidCast(rtl::messages::InvalidCast);
    SetDef(def);
    if (QualifiedName().empty())
      SetQualifiedName(def->GetId());
    SetName(def->GetQualifiedComponentName());
    def->IncCopyCount();
    if (!def->GetIsStatic())
      CopyDefinitionToMeshData(def, FData.get());
    else
      GiveDataTheFormatsOf(*def);
    SetLocalMatrix(this, def->GetTransform(), true, true, true, false);
    BuildHierarchy(def);
    LoadMaterialFromDefinition(def);
    RebuildCollections();
  } catch (const std::exception& error) {
    detail::Rewrap(SMeshLoadFromDefinition, error);
  }
}

// The material reference becomes a source made (or reused) by the material factory, on the UI
// thread; the material's opacity and double-sidedness then apply to the mesh.
void TVantrelMesh::LoadMaterialFromDefinition(TMeshDef* ADef) {
  TMaterialRefDef* reference = ADef->GetMaterial();
  if (!reference)
    return;
  auto* model = dynamic_cast<TModelDef*>(ADef->GetModel());
  // The lambda captures by reference, which depends on Synchronize running it before returning.
  TThread::Synchronize(nullptr, [&] {
    if (TMaterialSource* source = TVantrelMaterial::CreateMaterial(this, model, reference))
      SetMaterialSource(source);
  });
  // The material comes from the resolved reference, or else is looked up by id in the model. With
  // neither, opacity and sidedness stay as they were.
  const TMaterialDef* material = reference->GetReference();
  if (!material && model)
    material = model->GetMaterial(reference->GetId());
  if (!material)
    return;
  // UseOpacity makes the mesh non-opaque with the stored opacity. Otherwise a mesh that is not
  // opaque is made opaque again. DoubleSided only turns two sides on; a single-sided material does
  // not turn it off.
  if (material->UseOpacity) {
    SetOpaque(false);
    SetOpacity(material->Opacity);
  } else if (!Opaque()) {
    SetOpaque(true);
  }
  if (material->DoubleSided) {
    ADef->SetFaceOrientation(TFaceOrientation::TwoFace);
    SetTwoSide(true);
  }
}

void TVantrelMesh::ApplyDefinitionProperties(TTransformDef* ADef) {
  TVantrelTransform::ApplyDefinitionProperties(ADef);
  if (!dynamic_cast<TMeshDef*>(ADef))
    throw EInvalidCast(rtl::messages::InvalidCast);
  const TProperties& props = ADef->GetProperties();
  // ApplyKey runs the lambda only for a key that is present. WrapMode accepts ordinals 0..3, so 4
  // throws EInvalidCast.
  ApplyKey(props, "WrapMode", [&](const TValue& V) {
    const int32_t ordinal = V.AsInteger();
    if (ordinal < 0 || ordinal > 3)
      throw EInvalidCast(rtl::messages::InvalidCast);
    SetWrapMode(TMeshWrapMode(ordinal));
  });
  ApplyKey(props, "FlatShading", [&](const TValue& V) { SetFlatShading(V.AsBoolean()); });
  ApplyKey(props, "ShowNormals", [&](const TValue& V) { FShowNormals = V.AsBoolean(); });
  ApplyKey(props, "NormalsColor",
           [&](const TValue& V) { FNormalsColor = V.AsType<TAlphaColorF>().ToAlphaColor(); });
  const auto& instances = static_cast<TMeshDef*>(ADef)->GetInstances();
  // An empty instance list keeps the instances the mesh already has; a non-empty list replaces
  // them all.
  if (instances.Count() == 0)
    return;
  ClearInstances();
  for (int i = 0; i < instances.Count(); ++i) {
    const TMeshInstanceDef* instance = instances[i];
    TVantrelMeshInstance* item = AddInstanceItem(instance->GetId());
    item->Position()->SetPoint(instance->Position);
    item->Scale()->SetPoint(instance->Scale);
    item->RotationCenter()->SetPoint(instance->RotationCenter);
    item->RotationAngle()->SetPoint(instance->RotationAngle);
  }
}

// The type is checked before the base store, so nothing is written to a definition of the wrong
// type. Instances are rebuilt from scratch, each with its display name as id.
void TVantrelMesh::StoreToDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TMeshDef*>(ADef);
  if (!def)
    throw EInvalidCast(rtl::messages::InvalidCast);
  TVantrelTransform::StoreToDefinition(ADef);
  auto& instances = def->GetInstances();
  instances.Clear();
  for (int i = 0; i < FInstances->Count(); ++i) {
    const TVantrelMeshInstance* item = FInstances->Item(i);
    auto* instance = New<TMeshInstanceDef>(def);
    instance->SetMeshRef(def);
    instance->SetId(item->GetDisplayName());
    instance->Position = item->Position()->Point();
    instance->Scale = item->Scale()->Point();
    instance->RotationAngle = item->RotationAngle()->Point();
    instance->RotationCenter = item->RotationCenter()->Point();
    instances.Add(instance);
  }
  TProperties& props = def->GetProperties();
  // These four keys mirror the ones ApplyDefinitionProperties reads. NormalsColor is stored as
  // TAlphaColorF to match its AsType<TAlphaColorF> read.
  props.AddOrSetValue("WrapMode", TValue::From<int32_t>(int32_t(FWrapMode)));
  props.AddOrSetValue("FlatShading", TValue::From<bool>(FFlatShading));
  props.AddOrSetValue("ShowNormals", TValue::From<bool>(FShowNormals));
  props.AddOrSetValue("NormalsColor", TValue::From<TAlphaColorF>(TAlphaColorF::Create(FNormalsColor)));
}

void TVantrelMesh::BuildHierarchy(TTransformDef* ADef) {
  BuildChildControls(*this, ADef, true);
}

} // namespace vantrel
