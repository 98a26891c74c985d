// The mesh's draw: the instance matrices uploaded with it, the index check, the wireframe and
// normals of a model's meshes, the design-time outline and the instanced draw through the context.

#include "scene/Vantrel.Mesh.h"

#include "context/Vantrel.Context.Buffers.h"
#include "context/Vantrel.Context.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Mesh.Internal.h"
#include "scene/Vantrel.Model.h"
#include "ui/material.h"

namespace vantrel {

namespace {

TVantrelContext* VantrelContext(TContext3D* AContext) {
  return dynamic_cast<TVantrelContext*>(AContext);
}

} // namespace

// ---- drawing ----

TVantrelMesh* TVantrelMesh::InstanceSource() {
  for (TFmxObject* object = this; object; object = object->Parent()) {
    auto* mesh = dynamic_cast<TVantrelMesh*>(object);
    if (mesh && !mesh->FInstances->IsInherited())
      return mesh;
    if (!mesh)
      break;
  }
  return this;
}

std::vector<TMatrix3D> TVantrelMesh::InstanceMatrices(const TMatrix3D& ADrawMatrix) {
  const std::vector<TMatrix3D>& cache = FInstances->ToArray();
  FUpload.resize(cache.size());
  FUpload[0] = ADrawMatrix;
  if (cache.size() > 1) {
    // Items act in their source's frame: a mesh with sub-meshes is copied whole.
    const TMatrix3D source = InstanceSource()->AbsoluteMatrix();
    const TMatrix3D toSource = ADrawMatrix * source.Inverse();
    for (size_t i = 1; i < cache.size(); ++i)
      FUpload[i] = toSource * cache[i] * source;
  }
  return FUpload;
}

void TVantrelMesh::CheckDrawIndices() {
  const uint32_t vertexCount = uint32_t(FData->VertexBuffer().Length());
  const TIndexBuffer& indices = FData->IndexBuffer();
  if (indices.Length() == 0)
    return;
  const uint32_t maxIndex = MaxIndexOf(indices);
  if (maxIndex >= vertexCount)
    throw Exception(Format("invalid index %u in mesh definition \"%s\" - vertex count %d",
                           {maxIndex, Def() ? Def()->GetId() : Name(), int32_t(vertexCount)}));
}

void TVantrelMesh::RenderWireframeAndNormals(TObject*, TContext3D* AContext) {
  if (!AContext)
    return;
  auto* model = dynamic_cast<TVantrelModel*>(GetModel());
  const bool wireframe = model && model->Wireframe();
  // Inside a model the model's switch decides and its colour draws the normals.
  const bool showNormals = model ? model->ShowNormals() : FShowNormals;
  if (!wireframe && !showNormals)
    return;
  TMeshDef* def = MeshDef();
  const TVertexBuffer* vertices = &FData->VertexBuffer();
  const TIndexBuffer* indices = &FData->IndexBuffer();
  if (def && def->GetIsStatic()) {
    vertices = def->GetVertexSource();
    indices = def->GetIndexSource();
  }
  if (!vertices || !indices)
    return;
  if (wireframe)
    if (TMaterial* material = ui::TMaterialSource::ValidMaterial(model->WireframeMaterial()))
      AContext->DrawPrimitives(TPrimitivesKind::Lines, vertices->Buffer(), indices->Buffer(),
                               vertices->GetVertexDeclarations(), vertices->VertexSize(), vertices->Length(),
                               indices->IndexSize(), indices->Length(), material, 1);
  if (!showNormals)
    return;
  const TAlphaColor normalColor = model ? model->NormalsColor() : FNormalsColor;
  const bool normals = vertices->Format().Contains(TVertexFormat::Normal);
  const bool tangents = vertices->Format().Contains(TVertexFormat::Tangent);
  // The tangent colour: NormalsColor with its red and blue bytes exchanged.
  const TAlphaColor tangentColor =
      (FNormalsColor & 0xFF00FF00) | ((FNormalsColor >> 16) & 0xFF) | ((FNormalsColor & 0xFF) << 16);
  for (int32_t i = 0; i < vertices->Length(); ++i) {
    const TPoint3D vertex = vertices->GetVertices(i);
    if (normals)
      AContext->DrawLine(vertex, vertex + vertices->GetNormals(i) * 0.25f, 1, normalColor);
    if (tangents)
      AContext->DrawLine(vertex, vertex + vertices->GetTangents(i) * 0.25f, 1, tangentColor);
  }
}

void TVantrelMesh::Render() {
  TContext3D* context = Context();
  if (!context)
    return;
  const bool isModel = dynamic_cast<TVantrelModel*>(this) != nullptr;
  // A mesh inside a model leaves the outline to the model.
  if (ComponentState().Contains(TComponentStateItem::csDesigning) && (isModel || !GetModel())) {
    // The design-time outline of the mesh's box, in the colour that shows focus.
    const TBoundingBox box = GetBoundingBox();
    context->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1,
                      IsFocused() ? TAlphaColor(0xFFFFFF00) : TAlphaColor(0xFF6495ED));
  }
  TVantrelContext* vantrel = VantrelContext(context);
  TMeshDef* def = MeshDef();
  if (!vantrel || !def || def->GetRenderByVertexGroups())
    return;
  bool setCache = false;
  try {
    // A build asked for before the context existed runs now, on the drawing thread.
    def->CompletePendingBuild();
    if (def->GetIsStatic() && def->GetBufferObject()) {
      vantrel->SetCurrentCache(def->GetBufferObject());
      setCache = true;
    }
    // A mesh of a model whose current animation is cached draws that animation's frame.
    if (auto* model = dynamic_cast<TVantrelModel*>(GetModel()); model && def->GetModel()) {
      TVantrelAnimationManager* manager = model->AnimationManager();
      if (TVantrelAnimation* current = manager ? manager->CurrentValue() : nullptr) {
        vantrel->SetCurrentCache(current->GetCurrentCachedFrame(def));
        setCache = true;
      }
    }
    TVantrelTransform::Render();
    // A model has no geometry of its own: its meshes are its children.
    if (isModel) {
      if (setCache)
        vantrel->SetCurrentCache(nullptr);
      return;
    }
    switch (def->GetFaceOrientation()) {
    case TFaceOrientation::FrontFace:
      context->SetContextState(TContextState::csFrontFace);
      break;
    case TFaceOrientation::BackFace:
      context->SetContextState(TContextState::csBackFace);
      break;
    default:
      context->SetContextState(TContextState::csAllFace);
      break;
    }
    if (FFlatShading)
      vantrel->SetFlatShading();
    rtl::TScopeExit smooth([this, vantrel] {
      if (FFlatShading)
        vantrel->SetSmoothShading();
    });
    const TMatrix3D drawMatrix = GetMeshMatrix() * AbsoluteMatrix();
    context->SetMatrix(drawMatrix);
    TMaterial* material = ui::TMaterialSource::ValidMaterial(FMaterialSource);
    // Without a material the draw would run with no shader program, whose fixed stages place the
    // stored positions in the frame's own coordinates, without camera, place or instances: it is
    // drawn in flat white where the mesh stands instead.
    if (!material) {
      if (!FUnlit)
        FUnlit = MakeOwned<TVantrelUnlitMaterial>();
      material = FUnlit.get();
    }
    const std::vector<TMatrix3D>& upload = InstanceMatrices(drawMatrix);
    FInstances->SetInstance(0, drawMatrix);
    vantrel->SetInstances(int32_t(upload.size()), upload.data());
    try {
      if (!setCache)
        CheckDrawIndices();
      FData->Render(context, material, AbsoluteOpacity());
    } catch (const std::exception& error) {
      const auto* known = dynamic_cast<const Exception*>(&error);
      throw Exception(
          Format(SMeshRenderObject, {Name(), known ? known->Message() : std::string(error.what())}));
    }
  } catch (const std::exception& error) {
    // A cache this draw set must not reach the next draw, whatever happened.
    if (setCache)
      vantrel->SetCurrentCache(nullptr);
    detail::Rewrap(SMeshRender, error);
  }
  if (setCache)
    vantrel->SetCurrentCache(nullptr);
}

} // namespace vantrel
