/*
 * Builds the round-cube mesh: a unit box with rounded edges and corners. Each face is a 10 by 10
 * vertex grid whose lines are spaced by tangent so they bunch toward the edges, and every grid
 * point is pushed onto the rounded surface around an inner flat box. TRoundCube owns one such
 * mesh, scales it to Width, Height and Depth, draws it with the material of its MaterialSource,
 * and forgets that source when the component is removed.
 */
#include "ui/objects3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "rtl/properties.h"
#include "ui/context3d.h"
#include "ui/material.h"

namespace ui {

RTL_DEFINE_CLASS(TRoundCube, "ui.Objects3D", &TRoundCube::RegisterProperties)

namespace {

// Ten lines per face axis, five on each side of the centre and none at 0.
constexpr int GridSize = 10;
// Half the extent of the inner box whose faces stay flat.
constexpr double FlatHalf = 0.5 - RoundCubeEdgeRadius;

// The face's grid line coordinates, from -0.5 to 0.5.
std::array<double, GridSize> GridLines() {
  std::array<double, GridSize> lines{};
  for (int k = 0; k <= 4; ++k) {
    // Angles run 0 to 45 degrees in 11.25-degree steps. k = 0 gives FlatHalf, and k = 4 (tan 1)
    // gives FlatHalf + radius = 0.5, so lines[4] and lines[5] are the edges of the flat part.
    const double offset = FlatHalf + RoundCubeEdgeRadius * std::tan(k * 11.25 * std::numbers::pi / 180);
    lines[static_cast<size_t>(4 - k)] = -offset;
    lines[static_cast<size_t>(5 + k)] = offset;
  }
  return lines;
}

// A face: the axis of its outward normal with its sign, and the axes of its grid, with
// U x V pointing outward.
struct TFace {
  int Axis;
  double Sign;
  int U;
  int V;
};
// For example, the first entry is the +X face with U = Y and V = Z, and Y x Z = +X points outward.
constexpr TFace Faces[6] = {{0, 1, 1, 2},  {0, -1, 2, 1}, {1, 1, 2, 0},
                            {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 1, 0}};

// The clamp gives the nearest point of the inner box, and d runs from it to the grid point. The
// vertex sits one radius out along d, and d normalised is its normal. The face axis is at ±0.5, so
// d there is ±RoundCubeEdgeRadius and length is non-zero while that radius is positive. A
// flat-centre point comes out at 0.5 on that axis.
void AddVertex(TVertexBuffer& AVertices, int32_t AIndex, const std::array<double, 3>& AGridPoint, double AU,
               double AV) {
  std::array<double, 3> q{}, d{};
  double length = 0;
  for (size_t i = 0; i < 3; ++i) {
    q[i] = std::clamp(AGridPoint[i], -FlatHalf, FlatHalf);
    d[i] = AGridPoint[i] - q[i];
    length += d[i] * d[i];
  }
  length = std::sqrt(length);
  rtl::TPoint3D normal, position;
  float* n[3] = {&normal.X, &normal.Y, &normal.Z};
  float* p[3] = {&position.X, &position.Y, &position.Z};
  for (size_t i = 0; i < 3; ++i) {
    *n[i] = static_cast<float>(d[i] / length);
    *p[i] = static_cast<float>(q[i] + RoundCubeEdgeRadius * d[i] / length);
  }
  AVertices.SetVertices(AIndex, position);
  AVertices.SetNormals(AIndex, normal);
  // Maps grid coordinates from -0.5..0.5 to texture coordinates 0..1.
  AVertices.SetTexCoord(0, AIndex, rtl::TPointF{static_cast<float>(AU + 0.5), static_cast<float>(AV + 0.5)});
}

} // namespace

rtl::TOwned<TMeshData> NewRoundCubeMesh() {
  constexpr int32_t faceVertices = GridSize * GridSize;
  // Per face there are 100 vertices and 81 cells of 6 indices (486). The whole cube has 600
  // vertices and 2916 indices.
  constexpr int32_t faceIndices = (GridSize - 1) * (GridSize - 1) * 6;
  rtl::TOwned<TMeshData> mesh(rtl::New<TMeshData>(
      TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0},
      6 * faceVertices, 6 * faceIndices));
  const std::array<double, GridSize> lines = GridLines();
  TVertexBuffer& vertices = mesh->VertexBuffer();
  TIndexBuffer& indices = mesh->IndexBuffer();
  int32_t index = 0;
  for (int f = 0; f < 6; ++f) {
    const TFace& face = Faces[f];
    const int32_t base = f * faceVertices;
    for (int j = 0; j < GridSize; ++j)
      for (int i = 0; i < GridSize; ++i) {
        std::array<double, 3> point{};
        point[static_cast<size_t>(face.Axis)] = 0.5 * face.Sign;
        point[static_cast<size_t>(face.U)] = lines[static_cast<size_t>(i)];
        point[static_cast<size_t>(face.V)] = lines[static_cast<size_t>(j)];
        AddVertex(vertices, base + j * GridSize + i, point, lines[static_cast<size_t>(i)],
                  lines[static_cast<size_t>(j)]);
      }
    // Corners a b / c d of each cell, a at (i, j); U x V points outward, so a, c, d runs clockwise
    // seen from outside.
    for (int j = 0; j + 1 < GridSize; ++j)
      for (int i = 0; i + 1 < GridSize; ++i) {
        const auto a = static_cast<uint32_t>(base + j * GridSize + i);
        const uint32_t b = a + 1, c = a + GridSize, d = c + 1;
        // Two triangles per cell: a, c, d and a, d, b.
        for (uint32_t corner : {a, c, d, a, d, b})
          indices.SetIndices(index++, corner);
      }
  }
  return mesh;
}

// TRoundCube

TRoundCube::TRoundCube(rtl::TComponent* AOwner) : TControl3D(AOwner), FData(NewRoundCubeMesh()) {}

void TRoundCube::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("MaterialSource", &TRoundCube::MaterialSource, &TRoundCube::SetMaterialSource).AsReference();
}

void TRoundCube::SetMaterialSource(TMaterialSource* AValue) {
  // Repaints only when RelinkWatched reports that the link changed.
  if (rtl::RelinkWatched(*this, FMaterialSource, AValue))
    Repaint();
}

void TRoundCube::Notification(rtl::TComponent* AComponent, rtl::TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Drops the pointer when the watched source is freed, so Render never uses it afterwards.
  if (AOperation == rtl::TOperation::opRemove && AComponent == FMaterialSource)
    FMaterialSource = nullptr;
}

void TRoundCube::Render() {
  TContext3D* context = Context();
  if (!context)
    return;
  // Scales the unit mesh to the control's Width, Height and Depth and combines it with the
  // absolute matrix.
  context->SetMatrix(rtl::TMatrix3D::CreateScaling({Width(), Height(), Depth()}) * AbsoluteMatrix());
  FData->Render(context, TMaterialSource::ValidMaterial(FMaterialSource), AbsoluteOpacity());
}

} // namespace ui
