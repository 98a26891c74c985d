/*
 * Generates a unit cube centred on the origin as a subdivided mesh. Each face is split into a grid
 * of quads, sized by the three subdivision counts, and every quad gets four vertices of its own
 * with the face's normal, colour, texture coordinates and tangent frame. Any change of a count
 * rebuilds the whole mesh. A static rebuild then hands the geometry to the mesh definition and
 * empties the mesh data's buffers. Registration with the runtime is reference-counted across
 * paired InitializeCube and FinalizeCube calls.
 */
#include "scene/Vantrel.Cube.h"

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelCube, "Vantrel.Cube", &TVantrelCube::RegisterProperties)

namespace {

// One face of the box: its normal, colour and the corners of the quad at cell (a, b) with steps
// (da, db), with the texture coordinate of a corner.
struct TFaceCell {
  float A, B, DA, DB;
};

using TCornerFn = std::array<TPoint3D, 4> (*)(const TFaceCell&);
using TUVFn = TPointF (*)(const TPoint3D&);

// Corners gives the quad's corners in the order WriteQuad numbers them 0..3; UV maps a corner's
// position on the face to a texture coordinate in 0..1.
struct TFace {
  TPoint3D Normal;
  TAlphaColor Color;
  TCornerFn Corners;
  TUVFn UV;
};

// The far corner of a cell: computed in double and stored as a Single, so neighbouring quads
// share their corners exactly.
float Far(float ACursor, float AStep) {
  return f32(double(ACursor) + double(AStep));
}

// On all six faces the corners are ordered so that WriteQuad's triangles 0,2,1 and 0,3,2 run
// clockwise when seen from outside along the face's normal; a new or edited face must keep that
// order. Example for Bottom: corner (-0.5, -0.5, -0.5) gets texture coordinate (0, 1).
const TFace Bottom{{0, -1, 0}, 0xFFFF0000,
                   [](const TFaceCell& C) {
                     const float x = C.A, z = C.B, x1 = Far(C.A, C.DA), z1 = Far(C.B, C.DB);
                     return std::array<TPoint3D, 4>{TPoint3D{x, -0.5f, z}, {x1, -0.5f, z}, {x1, -0.5f, z1}, {x, -0.5f, z1}};
                   },
                   [](const TPoint3D& P) { return TPointF{f32(P.X + 0.5), f32(0.5 - P.Z)}; }};
const TFace Top{{0, 1, 0}, 0xFF00FF00,
                [](const TFaceCell& C) {
                  const float x = C.A, z = C.B, x1 = Far(C.A, C.DA), z1 = Far(C.B, C.DB);
                  return std::array<TPoint3D, 4>{TPoint3D{x1, 0.5f, z1}, {x1, 0.5f, z}, {x, 0.5f, z}, {x, 0.5f, z1}};
                },
                [](const TPoint3D& P) { return TPointF{f32(P.X + 0.5), f32(P.Z + 0.5)}; }};
const TFace Front{{0, 0, 1}, 0xFF0000FF,
                  [](const TFaceCell& C) {
                    const float x = C.A, y = C.B, x1 = Far(C.A, C.DA), y1 = Far(C.B, C.DB);
                    return std::array<TPoint3D, 4>{TPoint3D{x, y, 0.5f}, {x1, y, 0.5f}, {x1, y1, 0.5f}, {x, y1, 0.5f}};
                  },
                  [](const TPoint3D& P) { return TPointF{f32(0.5 - P.X), f32(P.Y + 0.5)}; }};
const TFace Back{{0, 0, -1}, 0xFF00FFFF,
                 [](const TFaceCell& C) {
                   const float x = C.A, y = C.B, x1 = Far(C.A, C.DA), y1 = Far(C.B, C.DB);
                   return std::array<TPoint3D, 4>{TPoint3D{x1, y1, -0.5f}, {x1, y, -0.5f}, {x, y, -0.5f}, {x, y1, -0.5f}};
                 },
                 [](const TPoint3D& P) { return TPointF{f32(P.X + 0.5), f32(P.Y + 0.5)}; }};
const TFace Right{{1, 0, 0}, 0xFFFF00FF,
                  [](const TFaceCell& C) {
                    const float z = C.A, y = C.B, z1 = Far(C.A, C.DA), y1 = Far(C.B, C.DB);
                    return std::array<TPoint3D, 4>{TPoint3D{0.5f, y, z}, {0.5f, y1, z}, {0.5f, y1, z1}, {0.5f, y, z1}};
                  },
                  [](const TPoint3D& P) { return TPointF{f32(P.Z + 0.5), f32(P.Y + 0.5)}; }};
const TFace Left{{-1, 0, 0}, 0xFFFFFF00,
                 [](const TFaceCell& C) {
                   const float z = C.A, y = C.B, z1 = Far(C.A, C.DA), y1 = Far(C.B, C.DB);
                   return std::array<TPoint3D, 4>{TPoint3D{-0.5f, y, z}, {-0.5f, y, z1}, {-0.5f, y1, z1}, {-0.5f, y1, z}};
                 },
                 [](const TPoint3D& P) { return TPointF{f32(0.5 - P.Z), f32(P.Y + 0.5)}; }};

// Writes quad q of AFace at ACell: corners, normal, colour, texture coordinates, the tangent frame
// of its first triangle, and the indices 0, 2, 1, 0, 3, 2.
void WriteQuad(TVertexBuffer& AVertices, TIndexBuffer& AIndices, int32_t AQuad, const TFace& AFace,
               const TFaceCell& ACell) {
  const std::array<TPoint3D, 4> corners = AFace.Corners(ACell);
  // Quad q owns vertices 4q..4q+3 and indices 6q..6q+5. Example: quad 3 uses vertices 12..15 and
  // indices 18..23 = 12, 14, 13, 12, 15, 14.
  const int32_t v = 4 * AQuad;
  std::array<TPointF, 4> uv;
  for (int32_t c = 0; c < 4; ++c) {
    uv[size_t(c)] = AFace.UV(corners[size_t(c)]);
    AVertices.SetVertices(v + c, corners[size_t(c)]);
    AVertices.SetNormals(v + c, AFace.Normal);
    AVertices.SetColor(0, v + c, AFace.Color);
    AVertices.SetTexCoord(0, v + c, uv[size_t(c)]);
  }
  // Tangent T and binormal B solve e1 = du1·T + dv1·B and e2 = du2·T + dv2·B for triangle (0, 1,
  // 2), and the flat face shares them on all four vertices. Example on Front with steps dx, dy:
  // du1 = -dx, dv1 = 0, du2 = -dx, dv2 = dy, r = -1/(dx·dy), giving T = (-1, 0, 0) and B = (0, 1,
  // 0).
  const TPoint3D e1 = corners[1] - corners[0], e2 = corners[2] - corners[0];
  const double du1 = double(uv[1].X) - uv[0].X, dv1 = double(uv[1].Y) - uv[0].Y;
  const double du2 = double(uv[2].X) - uv[0].X, dv2 = double(uv[2].Y) - uv[0].Y;
  const double r = 1 / (du1 * dv2 - dv1 * du2);
  const TPoint3D tangent{f32((e1.X * dv2 - e2.X * dv1) * r), f32((e1.Y * dv2 - e2.Y * dv1) * r),
                         f32((e1.Z * dv2 - e2.Z * dv1) * r)};
  const TPoint3D binormal{f32((e2.X * du1 - e1.X * du2) * r), f32((e2.Y * du1 - e1.Y * du2) * r),
                          f32((e2.Z * du1 - e1.Z * du2) * r)};
  for (int32_t c = 0; c < 4; ++c) {
    AVertices.SetTangents(v + c, tangent);
    AVertices.SetBiNormals(v + c, binormal);
  }
  constexpr uint32_t pattern[6] = {0, 2, 1, 0, 3, 2};
  for (int32_t k = 0; k < 6; ++k)
    AIndices.SetIndices(6 * AQuad + k, uint32_t(v) + pattern[k]);
}

// Runs AStep for each of ACount cells from -0.5 on: the cursor grows by the step and the loop
// runs while it stays below 0.5 - step / 2.
template <class F> void ForEachCell(float AStep, F AStep_) {
  // The half-step margin absorbs rounding in the summed cursor. With step 1/3 the cursor runs
  // -0.5, about -0.1667, about 0.1667, then about 0.5, which fails against 0.3333, giving exactly
  // three cells; step 0.5 yields -0.5 and 0.
  for (float cursor = -0.5f; cursor < 0.5f - AStep / 2; cursor += AStep)
    AStep_(cursor);
}

} // namespace

TVantrelCube::TVantrelCube(TComponent* AOwner) : TVantrelMesh(AOwner) {}

void TVantrelCube::AfterConstruction() {
  TVantrelMesh::AfterConstruction();
  // The definition is set before the first build because MoveGeometryIntoDefinition returns
  // without a TMeshDef.
  SetDef(New<TMeshDef>());
  RebuildMesh(true);
}

void TVantrelCube::RegisterProperties(TPropertyList& AList) {
  AList.Add("SubdivisionsWidth", &TVantrelCube::SubdivisionsWidth, &TVantrelCube::SetSubdivisionsWidth).WithDefault(int32_t(1));
  AList.Add("SubdivisionsHeight", &TVantrelCube::SubdivisionsHeight, &TVantrelCube::SetSubdivisionsHeight).WithDefault(int32_t(1));
  AList.Add("SubdivisionsDepth", &TVantrelCube::SubdivisionsDepth, &TVantrelCube::SetSubdivisionsDepth).WithDefault(int32_t(1));
}

void TVantrelCube::SetCount(int32_t& ACount, int32_t AValue) {
  if (AValue == ACount)
    return;
  // Counts below 1 are stored as 1, keeping the step 1/count finite; the equality test uses the
  // raw value, so setting 0 on a count of 1 still rebuilds.
  ACount = AValue < 1 ? 1 : AValue;
  RebuildMesh(true);
}

void TVantrelCube::SetSubdivisionsWidth(int32_t AValue) {
  SetCount(FSubdivisionsWidth, AValue);
}
void TVantrelCube::SetSubdivisionsHeight(int32_t AValue) {
  SetCount(FSubdivisionsHeight, AValue);
}
void TVantrelCube::SetSubdivisionsDepth(int32_t AValue) {
  SetCount(FSubdivisionsDepth, AValue);
}

void TVantrelCube::RebuildMesh(bool AIsStatic) {
  TMeshData* data = GetMeshData();
  if (!data)
    return;
  const int32_t w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
  // Each pair of opposite faces multiplies its two grid counts. Example: w = 2, h = 1, d = 1 gives
  // 4 + 2 + 4 = 10 quads, so 40 vertices and 60 indices.
  const int32_t quads = 2 * w * d + 2 * d * h + 2 * w * h;
  TVertexBuffer& vertices = data->VertexBuffer();
  TIndexBuffer& indices = data->IndexBuffer();
  // The cube draws with 32-bit indices.
  if (indices.Format() != TIndexFormat::UInt32)
    indices.Assign(TIndexBuffer(0, TIndexFormat::UInt32));
  vertices.SetLength(4 * quads);
  indices.SetLength(6 * quads);
  const float dx = 1.0f / float(w), dy = 1.0f / float(h), dz = 1.0f / float(d);
  // q numbers the quads in writing order: per z row the Bottom cells then the Top cells, then per
  // y row Front then Back, then per y row Right then Left.
  int32_t q = 0;
  ForEachCell(dz, [&](float z) {
    ForEachCell(dx, [&](float x) { WriteQuad(vertices, indices, q++, Bottom, {x, z, dx, dz}); });
    ForEachCell(dx, [&](float x) { WriteQuad(vertices, indices, q++, Top, {x, z, dx, dz}); });
  });
  ForEachCell(dy, [&](float y) {
    ForEachCell(dx, [&](float x) { WriteQuad(vertices, indices, q++, Front, {x, y, dx, dy}); });
    ForEachCell(dx, [&](float x) { WriteQuad(vertices, indices, q++, Back, {x, y, dx, dy}); });
  });
  ForEachCell(dy, [&](float y) {
    ForEachCell(dz, [&](float z) { WriteQuad(vertices, indices, q++, Right, {z, y, dz, dy}); });
    ForEachCell(dz, [&](float z) { WriteQuad(vertices, indices, q++, Left, {z, y, dz, dy}); });
  });
  TMeshDef::ComputeTangentBinormals(&vertices, &indices);
  if (AIsStatic)
    MoveGeometryIntoDefinition(*data);
}

void TVantrelCube::MoveGeometryIntoDefinition(TMeshData& AData) {
  auto* def = dynamic_cast<TMeshDef*>(Def());
  if (!def)
    return;
  // The static flag is cleared while the definition takes the data; the guard sets it back on
  // every exit, including an exception from ApplyFromMeshData.
  def->SetIsStatic(false);
  rtl::TScopeExit staticAgain([def] { def->SetIsStatic(true); });
  // The box is marked stale and read back at once, so it is measured from the new vertices before
  // DoBoundsChanged and before the buffers are emptied.
  AData.BoundingBoxChanged();
  AData.GetBoundingBox();
  DoBoundsChanged(Parent());
  def->ApplyFromMeshData(&AData);
  AData.VertexBuffer().SetLength(0);
  AData.IndexBuffer().SetLength(0);
}

void TVantrelCube::Resize3D() {
  RecalcAbsolute();
  TVantrelMesh::Resize3D();
}

namespace {
int CubeInitCount = 0;
} // namespace

void InitializeCube() {
  // Only the first call registers. Example: Initialize, Initialize, Finalize leaves the class
  // registered.
  if (CubeInitCount++ > 0)
    return;
  RegisterClass(TVantrelCube::StaticClass());
}

void FinalizeCube() {
  // A Finalize without a matching Initialize finds zero and does nothing, so the count never goes
  // negative.
  if (CubeInitCount == 0 || --CubeInitCount > 0)
    return;
  UnRegisterClass(TVantrelCube::StaticClass());
}

} // namespace vantrel
