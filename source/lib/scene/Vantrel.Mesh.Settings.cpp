// The mesh's settings that reach its sub-meshes too (wrap mode, culling, sides, opacity,
// visibility, hit test, material source) and the settings it forwards to a default material
// source (environment mapping, physically based properties, material behaviours).

#include "scene/Vantrel.Mesh.h"

#include <algorithm>

#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.PassLink.h"
#include "ui/material.h"

namespace vantrel {

// ---- settings that propagate ----

void TVantrelMesh::SetWrapMode(TMeshWrapMode AValue) {
  // Each sub-mesh calls the same setter on its own sub-meshes, so the value reaches the whole
  // subtree. The other setters below pass their values on in the same way.
  FWrapMode = AValue;
  Repaint();
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetWrapMode(AValue);
}

void TVantrelMesh::SetFrustumCullingCheck(bool AValue) {
  TVantrelTransform::SetFrustumCullingCheck(AValue);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetFrustumCullingCheck(AValue);
}

void TVantrelMesh::SetTwoSideValue(bool AValue) {
  SetTwoSide(AValue);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetTwoSideValue(AValue);
}

void TVantrelMesh::SetOpacityValue(float AValue) {
  // Values above 1 make the mesh opaque with opacity 1. For example, 1.5 gives opaque with opacity
  // 1, and exactly 1 gives non-opaque with opacity 1. Sub-meshes receive the raw value and so
  // decide the same way.
  if (AValue > 1) {
    SetOpaque(true);
    SetOpacity(1);
  } else {
    SetOpaque(false);
    SetOpacity(AValue);
  }
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetOpacityValue(AValue);
}

void TVantrelMesh::SetVisibility(bool AValue) {
  SetVisible(AValue);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetVisibility(AValue);
}

void TVantrelMesh::SetHitTestValue(bool AValue) {
  SetHitTest(AValue);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetHitTestValue(AValue);
}

void TVantrelMesh::SetMaterialSource(ui::TMaterialSource* AValue) {
  // The source is referenced, not owned: its destruction clears the reference.
  RelinkWatched(*this, FMaterialSource, AValue);
}

// SetMaterialSource changes this mesh alone; this method also hands the source down to every
// sub-mesh.
void TVantrelMesh::ApplyMaterialSource(ui::TMaterialSource* ASource) {
  SetMaterialSource(ASource);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->ApplyMaterialSource(ASource);
}

// ---- default material forwarding ----

namespace {

// Returns null for a missing source or one of another class. The forwarding methods then skip this
// mesh but still reach its sub-meshes.
TVantrelDefaultMaterialSource* DefaultSource(ui::TMaterialSource* ASource) {
  return dynamic_cast<TVantrelDefaultMaterialSource*>(ASource);
}

void ResetEnvironment(TVantrelDefaultMaterialSource& ASource) {
  ASource.SetEnvironmentPass(nullptr);
  ASource.SetEnvironment(false);
  ASource.SetReflectionPower(0);
  ASource.SetRefractionPower(0);
  ASource.SetReflections(false);
  ASource.SetRefractions(false);
}

} // namespace

// A render pass that is not a pass link ends the call before any sub-mesh is visited. The powers
// are stored while both the reflection and refraction switches are set off.
void TVantrelMesh::SetEnvironmentMapping(TComponent* ARenderPass, float AReflections, float ARefractions) {
  auto* pass = dynamic_cast<TVantrelPassLink*>(ARenderPass);
  if (!pass)
    return;
  if (auto* source = DefaultSource(GetMaterialSource())) {
    source->SetEnvironmentPass(pass);
    source->SetEnvironment(true);
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
  }
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions);
}

void TVantrelMesh::UnsetEnvironmentMapping(TComponent* ARenderPass) {
  auto* pass = dynamic_cast<TVantrelPassLink*>(ARenderPass);
  if (!pass)
    return;
  auto* source = DefaultSource(GetMaterialSource());
  // Only a source whose environment pass is this pass is reset; a source that uses another pass
  // keeps its settings.
  if (source && source->GetEnvironmentPass() == pass)
    ResetEnvironment(*source);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->UnsetEnvironmentMapping(ARenderPass);
}

void TVantrelMesh::UnsetAllEnvironmentMappings() {
  if (auto* source = DefaultSource(GetMaterialSource()))
    ResetEnvironment(*source);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->UnsetAllEnvironmentMappings();
}

void TVantrelMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
  if (auto* source = DefaultSource(GetMaterialSource())) {
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
    source->SetAOBias(AAOBias);
    source->SetRoughnessBias(ARoughness);
    source->SetMetallicBias(AMetalness);
  }
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
}

void TVantrelMesh::AttachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour) {
  if (auto* source = DefaultSource(GetMaterialSource()))
    source->AttachMaterialBehaviour(ABehaviour);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->AttachMaterialBehaviour(ABehaviour);
}

void TVantrelMesh::DetachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour) {
  if (auto* source = DefaultSource(GetMaterialSource()))
    source->DetachMaterialBehaviour(ABehaviour);
  for (TVantrelMesh* mesh : FMeshes)
    mesh->DetachMaterialBehaviour(ABehaviour);
}

// Searches this mesh's default source first, then the sub-meshes depth-first, stopping at the
// first match.
bool TVantrelMesh::MaterialBehaviourAttached(TVantrelMaterialBehaviour* ABehaviour) {
  if (auto* source = DefaultSource(GetMaterialSource());
      source && source->MaterialBehaviourAttached(ABehaviour))
    return true;
  return std::any_of(FMeshes.begin(), FMeshes.end(), [ABehaviour](TVantrelMesh* AMesh) {
    return AMesh->MaterialBehaviourAttached(ABehaviour);
  });
}
} // namespace vantrel
