// The mesh's geometry: its definition's static state, normals and tangents, the instance matrices
// of sub-meshes, vertex joints for skinning, coordinate and vertex edits, the mesh matrix of each
// wrap mode, bounding boxes and ray casts.

#include "scene/Vantrel.Mesh.h"

#include <cmath>

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/threads.h"
#include "scene/Vantrel.Model.h"
#include "utils/Vantrel.Utils.Geometry.h"

namespace vantrel {

namespace {

// True when the minimum exceeds the maximum on any axis.
bool InvalidBox(const TBoundingBox& ABox) {
  return ABox.Left > ABox.Right || ABox.Top > ABox.Bottom || ABox.Near > ABox.Far;
}

// A box is empty when any axis has a negative extent or one of at most 0.0001. A 2×0×2 plane
// therefore counts as empty.
bool EmptyBox(const TBoundingBox& ABox) {
  const auto empty = [](float AMin, float AMax) {
    return AMax - AMin < 0 || std::abs(AMax - AMin) <= 0.0001f;
  };
  return empty(ABox.Left, ABox.Right) || empty(ABox.Top, ABox.Bottom) || empty(ABox.Near, ABox.Far);
}

} // namespace

TMeshDef* TVantrelMesh::MeshDef() const {
  // Null when there is no definition or it is not a TMeshDef.
  return dynamic_cast<TMeshDef*>(Def());
}

bool TVantrelMesh::GetIsStatic() const {
  const TMeshDef* def = MeshDef();
  return def && def->GetIsStatic();
}

// Leaves the mesh data without vertices or indices but with the definition's formats. The formats
// come from its buffers when they exist, otherwise from its declared formats. The box is then
// marked changed.
void TVantrelMesh::GiveDataTheFormatsOf(const TCustomMeshDef& ADef) {
  const TVertexBuffer* vertices = ADef.GetVertexSource();
  const TIndexBuffer* indices = ADef.GetIndexSource();
  FData->VertexBuffer().AdoptLayoutAndCopy(
      TVertexBuffer(vertices ? vertices->Format() : ADef.GetVertexFormat(), 0));
  FData->IndexBuffer().Assign(TIndexBuffer(0, indices ? indices->Format() : ADef.GetIndexFormat()));
  FData->BoundingBoxChanged();
}

// Without a mesh definition this does nothing. Turning static on recomputes the bounds and
// notifies the parent. Turning it off copies the geometry back into the mesh data, but only if the
// definition was static before.
void TVantrelMesh::SetIsStatic(bool AValue) {
  TMeshDef* def = MeshDef();
  if (!def)
    return;
  const bool wasStatic = def->GetIsStatic();
  def->SetIsStatic(AValue);
  if (AValue) {
    FData->BoundingBoxChanged();
    FData->GetBoundingBox();
    DoBoundsChanged(Parent());
    // Only a definition that did become static holds the geometry now; otherwise the mesh data
    // keeps it (a definition without indices stays non-static).
    if (def->GetIsStatic())
      GiveDataTheFormatsOf(*def);
  } else if (wasStatic) {
    CopyDefinitionToMeshData(def, FData.get());
  }
}

// Normals are recomputed both in the definition and in the mesh data, as face normals for flat
// shading and as smooth normals otherwise. Tangents follow, then every sub-mesh gets the same
// setting.
void TVantrelMesh::SetFlatShading(bool AValue) {
  FFlatShading = AValue;
  if (TMeshDef* def = MeshDef()) {
    if (AValue)
      def->CalcFaceNormals(true, true);
    else
      def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
  }
  std::vector<TPoint3D> faceNormals;
  if (AValue)
    TMeshDef::ComputeFaceNormals(FData->VertexBuffer(), FData->IndexBuffer(), faceNormals, true);
  else
    TMeshDef::ComputeSmoothNormals(FData->VertexBuffer(), FData->IndexBuffer(),
                                   TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, faceNormals);
  ComputeTangentsAndBinormals();
  for (TVantrelMesh* mesh : FMeshes)
    mesh->SetFlatShading(AValue);
}

// The GPU refresh is made only on the main thread. Sub-meshes are handled recursively.
void TVantrelMesh::ComputeTangentsAndBinormals() {
  if (TMeshDef* def = MeshDef()) {
    def->CalcTangentBinormals(false);
    // A static definition's GPU copy must follow its new normals and tangents.
    if (def->GetIsStatic() && IsMainThread())
      def->RefreshMeshBuffer(false);
  }
  SolveTangents(FData.get());
  for (TVantrelMesh* mesh : FMeshes)
    mesh->ComputeTangentsAndBinormals();
}

// Always computes face normals, whatever FFlatShading says.
void TVantrelMesh::ComputeAllNormalsAndTangents() {
  if (TMeshDef* def = MeshDef()) {
    def->CalcFaceNormals(true, true);
    def->CalcTangentBinormals(false);
  }
  std::vector<TPoint3D> faceNormals;
  TMeshDef::ComputeFaceNormals(FData->VertexBuffer(), FData->IndexBuffer(), faceNormals, true);
  ComputeTangentsAndBinormals();
  for (TVantrelMesh* mesh : FMeshes)
    mesh->ComputeAllNormalsAndTangents();
}

void TVantrelMesh::SolveTangents(TMeshData* AData) {
  // Null data is ignored.
  if (AData)
    TMeshDef::ComputeTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

// Every descendant, not only the direct children, gets the same base transform and instance list.
void TVantrelMesh::UpdateSubMeshInstances(const TMatrix3D& ABaseTransform,
                                          const std::vector<TMatrix3D>& AInstances) {
  for (TVantrelMesh* mesh : FMeshes) {
    mesh->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
    mesh->UpdateSubMeshInstances(ABaseTransform, AInstances);
  }
}

// ---- skinning and the model ----

TControl3D* TVantrelMesh::GetModel() const {
  // Climbs through mesh parents to the first TVantrelModel. Any other kind of parent ends the
  // climb with nullptr.
  TFmxObject* parent = Parent();
  if (auto* model = dynamic_cast<TVantrelModel*>(parent))
    return model;
  if (auto* mesh = dynamic_cast<TVantrelMesh*>(parent))
    return mesh->GetModel();
  return nullptr;
}

void TVantrelMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
  // Joints are generated once: existing joints are kept, and nothing is made without a controller
  // and skin.
  if (FVertexJoints || !AController || !AController->GetSkin())
    return;
  FVertexJoints = AController->GetSkin()->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

// The mesh owns the joints, so it clears and deletes them.
void TVantrelMesh::ClearVertexJoints() {
  if (!FVertexJoints)
    return;
  FVertexJoints->Clear();
  delete FVertexJoints;
  FVertexJoints = nullptr;
}

// ---- geometry edits ----

std::vector<TPoint3D> TVantrelMesh::GetCoordinates() {
  std::vector<TPoint3D> result;
  const TVertexBuffer& vertices = FData->VertexBuffer();
  result.reserve(size_t(vertices.Length()));
  for (int32_t v = 0; v < vertices.Length(); ++v)
    result.push_back(vertices.GetVertices(v));
  return result;
}

// Needs a mesh definition, but repaints either way. Coordinate i is looked up in the definition's
// vertex index map. When the map lists buffer indices for i, every listed index in range gets the
// point, so a map entry 2→{2,7} moves both vertices. Otherwise i is used directly when in range.
// Indices out of range are skipped.
void TVantrelMesh::SetCoordinates(const std::vector<TPoint3D>& AValue) {
  if (AValue.empty())
    return;
  if (const TMeshDef* def = MeshDef()) {
    TVertexBuffer& vertices = FData->VertexBuffer();
    const TVertexIndexMap* map = def->GetVertexIndexMap();
    for (size_t i = 0; i < AValue.size(); ++i) {
      const std::vector<uint32_t>* listed =
          map ? const_cast<TVertexIndexMap*>(map)->Find(uint32_t(i)) : nullptr;
      if (listed && !listed->empty()) {
        for (const uint32_t index : *listed)
          if (index < uint32_t(vertices.Length()))
            vertices.SetVertices(int32_t(index), AValue[i]);
      } else if (i < size_t(vertices.Length())) {
        vertices.SetVertices(int32_t(i), AValue[i]);
      }
    }
    FData->BoundingBoxChanged();
  }
  Repaint();
}

// Unlike SetCoordinates, an index out of range throws SMeshInvalidVertexIndex. The map iterates in
// ascending order, so lower indices are already written when it throws. Only Position is taken
// from each vertex.
void TVantrelMesh::SetVertices(const std::map<uint32_t, TVertexData>& AValue) {
  if (AValue.empty())
    return;
  TVertexBuffer& vertices = FData->VertexBuffer();
  for (const auto& [index, vertex] : AValue) {
    if (index >= uint32_t(vertices.Length()))
      throw Exception(SMeshInvalidVertexIndex);
    vertices.SetVertices(int32_t(index), vertex.Position);
  }
  FData->BoundingBoxChanged();
  Repaint();
}

// ---- matrices, boxes, ray casts ----

TBoundingBox TVantrelMesh::LocalBox() {
  // A static definition supplies its raw box; otherwise the mesh data's box is used.
  if (const TMeshDef* def = MeshDef(); def && def->GetIsStatic())
    return def->GetRawBoundingBox();
  return FData->GetBoundingBox();
}

// Modes other than Original, Fit and Stretch give identity, and so does an inverted box or any
// exception. The result moves the box minimum to the origin, scales, then moves to the target. For
// example, Stretch with X from 0 to 2 and Width 4 gives a shift of 0, a scale of 2 and a shift of
// -2, so X ends from -2 to 2. Original scales by the size alone.
TMatrix3D TVantrelMesh::GetMeshMatrix() {
  try {
    if (FWrapMode != TMeshWrapMode::Original && FWrapMode != TMeshWrapMode::Fit &&
        FWrapMode != TMeshWrapMode::Stretch)
      return TMatrix3D::Identity();
    TBoundingBox box = LocalBox();
    // The static box is the definition's raw box moved up by half its height.
    if (const TMeshDef* def = MeshDef(); def && def->GetIsStatic())
      box = box.Offset({0, box.Height() / 2, 0});
    if (InvalidBox(box))
      return TMatrix3D::Identity();
    TPoint3D scale{1, 1, 1}, first{}, second{};
    switch (FWrapMode) {
    case TMeshWrapMode::Original:
      scale = {Width(), Height(), Depth()};
      break;
    case TMeshWrapMode::Fit: {
      // Under a mesh parent, Fit measures against the parent's whole unwrapped box instead of this
      // mesh's own.
      if (auto* parent = dynamic_cast<TVantrelMesh*>(Parent()))
        box = parent->GetUnwrappedBoundingBox();
      const TBoundingBox target{-Width() / 2, -Height() / 2, -Depth() / 2,
                                Width() / 2,  Height() / 2,  Depth() / 2};
      float ratio = 1;
      const TBoundingBox fitted = box.FitInto(target, ratio);
      // FitInto reports the ratio, and the scale is its reciprocal.
      scale = {1 / ratio, 1 / ratio, 1 / ratio};
      first = -box.MinPoint();
      second = fitted.MinPoint();
      break;
    }
    case TMeshWrapMode::Stretch: {
      const float extents[3] = {box.Width(), box.Height(), box.Depth()};
      const float sizes[3] = {Width(), Height(), Depth()};
      float* axes[3] = {&scale.X, &scale.Y, &scale.Z};
      // An axis with extent of 0.0001 or less keeps scale 1, so a flat mesh causes no division by
      // zero.
      for (int a = 0; a < 3; ++a)
        if (extents[a] > 0.0001f)
          *axes[a] = sizes[a] / extents[a];
      first = -box.MinPoint();
      second = {-Width() / 2, -Height() / 2, -Depth() / 2};
      break;
    }
    default:
      break;
    }
    return TMatrix3D::CreateTranslation(first) * TMatrix3D::CreateScaling(scale) *
           TMatrix3D::CreateTranslation(second);
  } catch (const std::exception&) {
    return TMatrix3D::Identity();
  }
}

// When the mesh's own wrapped box is empty, a sub-mesh box replaces it, and empty sub-mesh boxes
// are skipped. A mesh with no geometry of its own therefore gets the union of its children.
TBoundingBox TVantrelMesh::GetBoundingBox() {
  TBoundingBox box = TransformBoundingBox(LocalBox(), GetMeshMatrix());
  for (TVantrelMesh* mesh : FMeshes) {
    const TBoundingBox sub = mesh->GetBoundingBox();
    if (EmptyBox(box))
      box = sub;
    else if (!EmptyBox(sub))
      box = box.Union(sub);
  }
  return box;
}

// A plain union of local boxes, without mesh matrices or emptiness checks.
TBoundingBox TVantrelMesh::GetUnwrappedBoundingBox() {
  TBoundingBox box = LocalBox();
  for (TVantrelMesh* mesh : FMeshes)
    box = box.Union(mesh->GetUnwrappedBoundingBox());
  return box;
}

// With no hit, the normal stays (0, -1, 0). Hits at or beyond 1,000,000 are ignored. Only
// hit-testable sub-meshes compete, and the nearest one wins.
bool TVantrelMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal) {
  AIntersection = {};
  ANormal = {0, -1, 0};
  bool result = false;
  double nearest = 1000000;
  const auto distanceTo = [&](const TPoint3D& APoint) { return double((APoint - ARayPos).Length()); };
  for (TVantrelMesh* mesh : FMeshes) {
    if (!mesh->HitTest())
      continue;
    TPoint3D point, normal;
    if (mesh->RayCastIntersect(ARayPos, ARayDir, point, normal) && distanceTo(point) < nearest) {
      AIntersection = point;
      ANormal = normal;
      nearest = distanceTo(point);
      result = true;
    }
  }
  // With a mesh definition, only the definition is tested, and the mesh data is not.
  if (TMeshDef* def = MeshDef()) {
    TPoint3D point, normal;
    if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix(), AbsoluteMatrix(), point, normal) &&
        distanceTo(point) < nearest) {
      AIntersection = point;
      ANormal = normal;
      result = true;
    }
    return result;
  }
  TPoint3D point;
  // A nearer sub-mesh hit stays: the mesh data's hit competes by distance like every other.
  if (FData->RayCastIntersect(ARayPos, ARayDir, point) && distanceTo(point) < nearest) {
    AIntersection = point;
    // This normal points from the hit back toward the ray origin rather than along the surface.
    ANormal = (ARayPos - point).Normalize();
    result = true;
  }
  return result;
}

bool TVantrelMesh::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                    TVector3D& AIntersection) {
  // The normal is dropped, and the result gets w = 1.
  TPoint3D point, normal;
  if (!RayCastIntersect(TPoint3D{ARayPos.X, ARayPos.Y, ARayPos.Z}, TPoint3D{ARayDir.X, ARayDir.Y, ARayDir.Z},
                        point, normal))
    return false;
  AIntersection = {point.X, point.Y, point.Z, 1};
  return true;
}

} // namespace vantrel
