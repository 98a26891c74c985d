/*
 * Renders small scenes through the engine's viewport and builds independent expectations for them
 * by ray casting with Embree. ReferenceSceneGL places a camera, cubes, spheres, quads and lights,
 * and Render reads a screenshot into a TPicture. Rays lazily copies every visible mesh's triangles
 * into a TRayScene in world space. CameraRay turns a pixel into the same camera ray the viewport
 * uses, and HitLabels and Trace cast one such ray per pixel. The ray scene is dropped whenever the
 * scene may have changed (a new viewport, a render, teardown) and is rebuilt on the next Rays
 * call. The shading terms and metrics compare traced and rendered pictures.
 */
#include "support/reference_scene.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "definitions/Vantrel.DefTypes.Mesh.h"
#include "materials/Vantrel.Material.Default.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/scene_host.h"
#include "ui/application.h"
#include "ui/bitmap.h"

namespace vtest {

using rtl::TAlphaColorF;
using rtl::TPoint3D;

// ---- pictures -----------------------------------------------------------------------------------

TPicture TPicture::Filled(int AWidth, int AHeight, const TAlphaColorF& AColor) {
  TPicture result;
  result.Width = AWidth;
  result.Height = AHeight;
  // Holds AWidth*AHeight colours, all equal to AColor.
  result.Pixels.assign(size_t(AWidth) * size_t(AHeight), AColor);
  return result;
}

namespace {

TPicture PictureOf(ui::TBitmap& ABitmap) {
  TPicture result = TPicture::Filled(ABitmap.Width(), ABitmap.Height(), {});
  ui::TBitmapData data;
  // If mapping fails, the test is marked failed without stopping, and the picture stays filled
  // with the default colour.
  if (!ABitmap.Map(ui::TMapAccess::Read, data)) {
    ADD_FAILURE() << "the screenshot did not map for reading";
    return result;
  }
  for (int y = 0; y < result.Height; ++y)
    for (int x = 0; x < result.Width; ++x)
      result.At(x, y) = TAlphaColorF::Create(data.GetPixel(x, y));
  ABitmap.Unmap(data);
  return result;
}

// ---- Embree -------------------------------------------------------------------------------------

// One single-threaded device for the process; scenes keep their own reference to it.
RTCDevice RayDevice() {
  // A function-local static: it is created on the first call and released with rtcReleaseDevice
  // when the process exits.
  static const std::unique_ptr<RTCDeviceTy, void (*)(RTCDevice)> device(rtcNewDevice("threads=1"),
                                                                        rtcReleaseDevice);
  return device.get();
}

} // namespace

// Each entry of Geometries sits at the index used as its Embree geometry ID, which is how Cast
// maps a hit back to its mesh and normals. Committed records whether the Embree scene already
// includes every attached geometry.
struct TRayScene::TImpl {
  // One world-space copy of a mesh's triangles: positions and normals per vertex.
  struct TGeometry {
    vantrel::TVantrelMesh* Mesh = nullptr;
    std::vector<TPoint3D> Positions;
    std::vector<TPoint3D> Normals;
    std::vector<uint32_t> Indices;
  };
  RTCScene Scene = rtcNewScene(RayDevice());
  bool Committed = false;
  std::vector<TGeometry> Geometries;

  ~TImpl() { rtcReleaseScene(Scene); }

  // Hands AGeometry's triangles to Embree under its index in Geometries.
  void Attach(TGeometry AGeometry) {
    RTCGeometry mesh = rtcNewGeometry(RayDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    // A float3 vertex buffer with a 12-byte stride is filled from the world-space positions.
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), AGeometry.Positions.size()));
    for (size_t i = 0; i < AGeometry.Positions.size(); ++i) {
      v[3 * i] = AGeometry.Positions[i].X;
      v[3 * i + 1] = AGeometry.Positions[i].Y;
      v[3 * i + 2] = AGeometry.Positions[i].Z;
    }
    // The triangle count is Indices.size()/3. Both callers store whole triangles only.
    auto* index = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), AGeometry.Indices.size() / 3));
    std::copy(AGeometry.Indices.begin(), AGeometry.Indices.end(), index);
    rtcCommitGeometry(mesh);
    // Attaching under the current Geometries size keeps the Embree ID equal to the vector index
    // that push_back gives the geometry.
    rtcAttachGeometryByID(Scene, mesh, unsigned(Geometries.size()));
    // The scene holds its own reference to the geometry, so this handle can be dropped here.
    rtcReleaseGeometry(mesh);
    Geometries.push_back(std::move(AGeometry));
    // Any attach after a commit makes the next Cast commit again.
    Committed = false;
  }
};

TRayScene::TRayScene() : FImpl(std::make_unique<TImpl>()) {}
TRayScene::~TRayScene() = default;

void TRayScene::AddMesh(vantrel::TVantrelMesh* AMesh) {
  const auto* def = dynamic_cast<vantrel::TMeshDef*>(AMesh->Def());
  const ui::TVertexBuffer* vertices = &AMesh->GetMeshData()->VertexBuffer();
  const ui::TIndexBuffer* indices = &AMesh->GetMeshData()->IndexBuffer();
  // A static mesh keeps its geometry in its definition, and its mesh data is emptied (see
  // FinishGeometry), so the definition's buffers are read instead.
  if (def && def->GetIsStatic()) {
    vertices = def->GetVertexSource();
    indices = def->GetIndexSource();
  }
  // A mesh with fewer than three indices adds no geometry, but its sub-meshes are still visited
  // below.
  if (vertices && indices && indices->Length() >= 3) {
    // Vectors are rows multiplied on the left, so the mesh matrix applies before the absolute
    // matrix.
    const rtl::TMatrix3D matrix = AMesh->GetMeshMatrix() * AMesh->AbsoluteMatrix();
    TImpl::TGeometry geometry;
    geometry.Mesh = AMesh;
    const bool normals = vertices->Format().Contains(ui::TVertexFormat::Normal);
    // Normals through the cofactor matrix of the upper 3x3 (the inverse transpose's directions),
    // which a flat mesh, 0 along its normal, has too: the matrix itself maps such a normal to 0.
    const TPoint3D r0{matrix.m11, matrix.m12, matrix.m13}, r1{matrix.m21, matrix.m22, matrix.m23},
        r2{matrix.m31, matrix.m32, matrix.m33};
    // A mirroring matrix has a negative determinant, which turns the cofactor normals inward. Side
    // flips them back. For example, scaling by (2,1,1) maps normal (0,1,0) to (0,2,0), with side
    // 1.
    const float side = r0.DotProduct(r1.CrossProduct(r2)) < 0 ? -1.0f : 1.0f;
    for (int32_t i = 0; i < vertices->Length(); ++i) {
      const TPoint3D p = vertices->GetVertices(i);
      geometry.Positions.push_back((rtl::TVector3D{p.X, p.Y, p.Z, 1} * matrix).ToPoint3D());
      // A vertex format without normals gives a zero normal, so Cast falls back to Embree's
      // geometric normal for these triangles.
      const TPoint3D n = normals ? vertices->GetNormals(i) : TPoint3D{};
      geometry.Normals.push_back(
          (r1.CrossProduct(r2) * n.X + r2.CrossProduct(r0) * n.Y + r0.CrossProduct(r1) * n.Z) * side);
    }
    // Only whole triangles are copied, so one or two trailing indices are dropped.
    for (int32_t i = 0; i + 2 < indices->Length(); i += 3)
      for (int32_t k = 0; k < 3; ++k)
        geometry.Indices.push_back(indices->GetIndices(i + k));

    FImpl->Attach(std::move(geometry));
  }
  // Each sub-mesh becomes its own geometry labelled with itself, so a hit on a child reports the
  // child, not its parent.
  for (vantrel::TVantrelMesh* sub : AMesh->Meshes())
    AddMesh(sub);
}

// Each three corners make one flat triangle with its own three vertices. Its normal is
// (c1-c0)×(c2-c0), left unnormalised because Cast normalises it. Leftover corners are ignored.
void TRayScene::AddTriangles(const std::vector<TPoint3D>& ACorners, vantrel::TVantrelMesh* ALabel) {
  TImpl::TGeometry geometry;
  geometry.Mesh = ALabel;
  for (size_t i = 0; i + 2 < ACorners.size(); i += 3) {
    const TPoint3D normal = (ACorners[i + 1] - ACorners[i]).CrossProduct(ACorners[i + 2] - ACorners[i]);
    for (size_t k = 0; k < 3; ++k) {
      geometry.Indices.push_back(uint32_t(geometry.Positions.size()));
      geometry.Positions.push_back(ACorners[i + k]);
      geometry.Normals.push_back(normal);
    }
  }
  FImpl->Attach(std::move(geometry));
}

// An invisible control is skipped together with everything under it. An excepted mesh is neither
// added nor searched, so its children are left out too.
void TRayScene::AddMeshesUnder(ui::TFmxObject* AParent, const std::vector<vantrel::TVantrelMesh*>& AExcept) {
  for (ui::TFmxObject* child : AParent->Children()) {
    auto* control = dynamic_cast<ui::TControl3D*>(child);
    if (control && !control->Visible())
      continue;
    auto* mesh = dynamic_cast<vantrel::TVantrelMesh*>(child);
    if (mesh && std::find(AExcept.begin(), AExcept.end(), mesh) == AExcept.end()) {
      // A mesh's sub-meshes come with it.
      AddMesh(mesh);
      continue;
    }
    // Only objects that are not meshes are searched further. A mesh added above already brought
    // its sub-meshes with it.
    if (!mesh)
      AddMeshesUnder(child, AExcept);
  }
}

void TRayScene::Commit() {
  // Committing is skipped until Attach adds something new.
  if (FImpl->Committed)
    return;
  rtcCommitScene(FImpl->Scene);
  FImpl->Committed = true;
}

TRayHit TRayScene::Cast(const TPoint3D& AOrigin, const TPoint3D& ADirection, float ANear, float AFar) const {
  // Cast is const for callers, but Embree needs a committed scene before intersecting, so this
  // commits lazily.
  const_cast<TRayScene*>(this)->Commit();
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit ray{};
  ray.ray.org_x = AOrigin.X;
  ray.ray.org_y = AOrigin.Y;
  ray.ray.org_z = AOrigin.Z;
  ray.ray.dir_x = ADirection.X;
  ray.ray.dir_y = ADirection.Y;
  ray.ray.dir_z = ADirection.Z;
  ray.ray.tnear = ANear;
  ray.ray.tfar = AFar;
  // A mask with all bits set lets the ray hit every geometry.
  ray.ray.mask = ~0u;
  // Presetting the invalid ID is how a miss is told apart after rtcIntersect1. In that case the
  // default TRayHit is returned.
  ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  ray.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(FImpl->Scene, &context, &ray);
  TRayHit result;
  if (ray.hit.geomID == RTC_INVALID_GEOMETRY_ID)
    return result;
  const TImpl::TGeometry& geometry = FImpl->Geometries[ray.hit.geomID];
  result.Hit = true;
  // Embree shortens tfar to the hit, so Distance is measured in units of ADirection's length, and
  // Point follows from it.
  result.Distance = ray.ray.tfar;
  result.Mesh = geometry.Mesh;
  result.Point = AOrigin + ADirection * ray.ray.tfar;
  const uint32_t* corner = &geometry.Indices[3 * size_t(ray.hit.primID)];
  const float u = ray.hit.u, v = ray.hit.v;
  // The corner normals are blended with the hit's barycentric weights (1-u-v, u, v) for corners 0,
  // 1 and 2.
  TPoint3D normal = geometry.Normals[corner[0]] * (1 - u - v) + geometry.Normals[corner[1]] * u +
                    geometry.Normals[corner[2]] * v;
  // A normal near zero (no normals in the mesh, or opposite normals that cancel) is replaced by
  // the triangle's geometric normal.
  if (normal.Length() < 1e-6f)
    normal = TPoint3D{ray.hit.Ng_x, ray.hit.Ng_y, ray.hit.Ng_z};
  result.Normal = normal.Normalize();
  return result;
}

// ---- shading terms ------------------------------------------------------------------------------

float LambertTerm(const TPoint3D& ANormal, const TPoint3D& AToLight) {
  // The cosine of the angle between the two directions, clamped at 0. For example, normal (0,0,1)
  // and light (0,1,1) give about 0.707.
  return std::max(0.0f, ANormal.Normalize().DotProduct(AToLight.Normalize()));
}

float BlinnPhongTerm(const TPoint3D& ANormal, const TPoint3D& AToLight, const TPoint3D& AToEye, float AShininess) {
  const TPoint3D n = ANormal.Normalize(), l = AToLight.Normalize();
  // Light from behind the surface gives no highlight, whatever the eye position.
  if (n.DotProduct(l) <= 0)
    return 0;
  // The half vector between light and eye. When light, eye and normal coincide, n·h is 1 and the
  // term is 1 for any shininess.
  const TPoint3D h = (l + AToEye.Normalize()).Normalize();
  return std::pow(std::max(0.0f, n.DotProduct(h)), AShininess);
}

float GGXSpecular(const TPoint3D& ANormal, const TPoint3D& AToLight, const TPoint3D& AToEye, float ARoughness) {
  const TPoint3D n = ANormal.Normalize(), l = AToLight.Normalize(), v = AToEye.Normalize();
  const float nl = n.DotProduct(l), nv = n.DotProduct(v);
  if (nl <= 0 || nv <= 0)
    return 0;
  const float nh = std::max(0.0f, n.DotProduct((l + v).Normalize()));
  // Squares the roughness, as the GGX distribution expects, and uses doubles for the sums. For
  // example, roughness 1 with light and eye along the normal gives D = 1/π, a visibility of 0.5/2
  // = 0.25, and about 0.0796.
  const double a = double(ARoughness) * ARoughness, a2 = a * a;
  const double f = nh * nh * (a2 - 1) + 1;
  const double d = a2 / (std::numbers::pi * f * f);
  const double ggxv = nl * std::sqrt(nv * nv * (1 - a2) + a2);
  const double ggxl = nv * std::sqrt(nl * nl * (1 - a2) + a2);
  // The visibility term is zero rather than undefined when both products vanish.
  const double vis = ggxv + ggxl > 0 ? 0.5 / (ggxv + ggxl) : 0;
  return float(d * vis);
}

// ---- metrics ------------------------------------------------------------------------------------

double MaskAgreement(const TMask& AFirst, const TMask& ASecond) {
  // Sizes that differ, or two empty masks, count as no agreement.
  if (AFirst.size() != ASecond.size() || AFirst.empty())
    return 0;
  size_t same = 0;
  for (size_t i = 0; i < AFirst.size(); ++i)
    same += AFirst[i] == ASecond[i];
  // The fraction of equal entries. For example, {1,0,1,1} against {1,1,1,1} gives 0.75.
  return double(same) / double(AFirst.size());
}

// ALabels is row-major and needs at least AWidth*AHeight entries. The border rows and columns
// always stay false.
TMask Interior(const std::vector<int>& ALabels, int AWidth, int AHeight) {
  TMask result(ALabels.size(), false);
  for (int y = 1; y + 1 < AHeight; ++y)
    for (int x = 1; x + 1 < AWidth; ++x) {
      const int label = ALabels[size_t(y) * size_t(AWidth) + size_t(x)];
      bool same = true;
      // A pixel is interior only if all nine pixels of its 3×3 neighbourhood share its label,
      // including -1 for background. This keeps pixels on edges between labels out of comparisons.
      for (int dy = -1; dy <= 1 && same; ++dy)
        for (int dx = -1; dx <= 1 && same; ++dx)
          same = ALabels[size_t(y + dy) * size_t(AWidth) + size_t(x + dx)] == label;
      result[size_t(y) * size_t(AWidth) + size_t(x)] = same;
    }
  return result;
}

double MeanError(const TPicture& AActual, const TPicture& AExpected, const TMask& AMask) {
  double sum = 0;
  size_t count = 0;
  // Stops at the shortest of the mask and the two pictures.
  for (size_t i = 0; i < AMask.size() && i < AActual.Pixels.size() && i < AExpected.Pixels.size(); ++i) {
    if (!AMask[i])
      continue;
    const TAlphaColorF& a = AActual.Pixels[i];
    const TAlphaColorF& e = AExpected.Pixels[i];
    // A pixel's error is its largest absolute difference over R, G and B. Alpha is ignored.
    sum += std::max({std::abs(a.R - e.R), std::abs(a.G - e.G), std::abs(a.B - e.B)});
    ++count;
  }
  // With no masked pixel the result is NaN, so any comparison against a bound is false.
  return count ? sum / double(count) : std::nan("");
}

float Hue(const TAlphaColorF& AColor) {
  const float r = AColor.R, g = AColor.G, b = AColor.B;
  const float high = std::max({r, g, b}), low = std::min({r, g, b});
  const float chroma = high - low;
  // Grey, with no chroma, has hue 0 by convention here.
  if (chroma <= 0)
    return 0;
  float hue;
  // For example, (0,0,1) takes the blue branch, giving 4*60 = 240. (1,0,0.5) gives -0.5*60 = -30
  // in the red branch, and that becomes 330 below.
  if (high == r)
    hue = std::fmod((g - b) / chroma, 6.0f);
  else if (high == g)
    hue = (b - r) / chroma + 2;
  else
    hue = (r - g) / chroma + 4;
  hue *= 60;
  return hue < 0 ? hue + 360 : hue;
}

float Chroma(const TAlphaColorF& AColor) {
  return std::max({AColor.R, AColor.G, AColor.B}) - std::min({AColor.R, AColor.G, AColor.B});
}

float Luma(const TAlphaColorF& AColor) {
  // The weights sum to 1, so white gives 1, and green counts most.
  return 0.2126f * AColor.R + 0.7152f * AColor.G + 0.0722f * AColor.B;
}

// ---- the scene ----------------------------------------------------------------------------------

void ReferenceSceneGL::TearDown() {
  // The ray scene keeps raw pointers to the scene's meshes, so it goes before the base teardown.
  FRays.reset();
  ViewportSceneGL::TearDown();
}

void ReferenceSceneGL::MakeViewport(int AWidth, int AHeight, rtl::TAlphaColor ABackground) {
  // The ray scene and the pointers into the old scene are cleared before the scene that owns them
  // is destroyed.
  FRays.reset();
  FCamera = nullptr;
  FViewport = nullptr;
  FShown = false;
  FScene.reset();
  FScene = MakeScene(float(AWidth), float(AHeight));
  FViewport = rtl::New<vantrel::TVantrelViewport>(FScene.get());
  FViewport->SetColor(ABackground);
  // Frame-rate pacing is turned off. Render drives the frames itself once manual rendering is on.
  FViewport->SetUseFixedFrameRate(false);
}

vantrel::TVantrelCamera* ReferenceSceneGL::LookAt(const TPoint3D& AEye, const TPoint3D& ATarget,
                                                 float AAngleOfView) {
  // The camera aims at a dummy placed at ATarget, and the viewport is switched to this camera
  // instead of its design camera.
  auto* target = Make<ui::TDummy>();
  target->SetParent(FViewport);
  target->Position()->SetPoint(ATarget);
  FCamera = Make<vantrel::TVantrelCamera>();
  FCamera->SetParent(FViewport);
  FCamera->Position()->SetPoint(AEye);
  FCamera->SetTarget(target);
  FCamera->SetAngleOfView(AAngleOfView);
  FViewport->SetCamera(FCamera);
  FViewport->SetUsingDesignCamera(false);
  return FCamera;
}

ui::TMaterialSource* ReferenceSceneGL::FlatColour(rtl::TAlphaColor AColor) {
  auto* source = Make<vantrel::TVantrelDefaultMaterialSource>();
  // Lighting is off, and ambient, specular and emissive are set to fixed values, so only AColor
  // varies between such materials.
  source->SetUseLighting(false);
  source->SetDiffuse(AColor);
  source->SetAmbient(0xFF000000);
  source->SetSpecular(0xFF000000);
  source->SetEmissive(0x00000000);
  return source;
}

vantrel::TVantrelCube* ReferenceSceneGL::AddCube(const TPoint3D& APosition, const TPoint3D& ASize,
                                                 ui::TMaterialSource* ASource) {
  auto* cube = Make<vantrel::TVantrelCube>();
  // Size is set per axis from ASize, so a cube is a box of any proportions.
  cube->SetMaterialSource(ASource);
  cube->SetParent(FViewport);
  cube->SetWidth(ASize.X);
  cube->SetHeight(ASize.Y);
  cube->SetDepth(ASize.Z);
  cube->Position()->SetPoint(APosition);
  return cube;
}

namespace {

// A mesh with a definition of its own; its geometry is written into its mesh data and then
// moved into the definition as static geometry (FinishGeometry), as the framework's cube does.
vantrel::TVantrelMesh* NewGeometryMesh(rtl::TComponent* AOwner) {
  // The mesh is owned by AOwner and gets a fresh definition of its own, which FinishGeometry later
  // fills.
  auto* mesh = rtl::New<vantrel::TVantrelMesh>(AOwner);
  mesh->SetDef(rtl::New<vantrel::TMeshDef>());
  return mesh;
}

void FinishGeometry(vantrel::TVantrelMesh* AMesh, const rtl::TPoint3D& ASize) {
  ui::TMeshData* data = AMesh->GetMeshData();
  // Tangents and binormals, then the bounding box, are computed from the mesh data before the
  // definition takes it.
  vantrel::TMeshDef::ComputeTangentBinormals(&data->VertexBuffer(), &data->IndexBuffer());
  data->BoundingBoxChanged();
  data->GetBoundingBox();
  auto* def = dynamic_cast<vantrel::TMeshDef*>(AMesh->Def());
  // The definition is non-static while it copies the mesh data, then static once the data buffers
  // are emptied. Emptying first would hand it nothing. AddMesh later reads such a mesh from these
  // definition buffers.
  def->SetIsStatic(false);
  def->ApplyFromMeshData(data);
  data->VertexBuffer().SetLength(0);
  data->IndexBuffer().SetLength(0);
  def->SetIsStatic(true);
  // The size is set last, so it scales the unit geometry.
  AMesh->SetWidth(ASize.X);
  AMesh->SetHeight(ASize.Y);
  AMesh->SetDepth(ASize.Z);
}

} // namespace

vantrel::TVantrelMesh* ReferenceSceneGL::AddSphere(const TPoint3D& ACentre, float ARadius,
                                                   ui::TMaterialSource* ASource, int ASegments) {
  vantrel::TVantrelMesh* sphere = NewGeometryMesh(FScene.get());
  // At least 4 steps around and 2 rings. For example, 16 segments give 16 steps and 8 rings, 17*9
  // = 153 vertices and 6*16*8 = 768 indices.
  const int around = std::max(ASegments, 4), rings = std::max(ASegments / 2, 2);
  ui::TMeshData* data = sphere->GetMeshData();
  ui::TVertexBuffer& vertices = data->VertexBuffer();
  ui::TIndexBuffer& indices = data->IndexBuffer();
  // The buffer is switched to 32-bit indices before any index is written.
  indices.Assign(ui::TIndexBuffer(0, ui::TIndexFormat::UInt32));
  // Each ring repeats its first vertex at step around, so texture u runs from 0 to 1 without
  // wrapping.
  vertices.SetLength((around + 1) * (rings + 1));
  int32_t v = 0;
  for (int ring = 0; ring <= rings; ++ring) {
    // theta runs from the +Y pole at ring 0 to the -Y pole at the last ring.
    const double theta = std::numbers::pi * ring / rings;
    for (int step = 0; step <= around; ++step, ++v) {
      const double phi = 2 * std::numbers::pi * step / around;
      // A unit sphere of radius 0.5: the mesh's size scales it.
      const TPoint3D n{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                       float(std::sin(theta) * std::sin(phi))};
      vertices.SetVertices(v, n * 0.5f);
      vertices.SetNormals(v, n);
      vertices.SetTexCoord(0, v, {float(step) / float(around), float(ring) / float(rings)});
    }
  }
  indices.SetLength(6 * around * rings);
  int32_t k = 0;
  for (int ring = 0; ring < rings; ++ring)
    for (int step = 0; step < around; ++step) {
      // a is the vertex at this ring and step, and b is the one below it on the next ring, so each
      // cell gives two triangles.
      const uint32_t a = uint32_t(ring * (around + 1) + step), b = a + uint32_t(around + 1);
      // Clockwise seen from outside, as the framework's own meshes wind their front faces.
      for (const uint32_t index : {a, b, a + 1, a + 1, b, b + 1})
        indices.SetIndices(k++, index);
    }
  sphere->SetMaterialSource(ASource);
  sphere->SetParent(FViewport);
  // The geometry has radius 0.5, so a size of 2*ARadius on each axis gives the sphere its radius.
  FinishGeometry(sphere, {2 * ARadius, 2 * ARadius, 2 * ARadius});
  sphere->Position()->SetPoint(ACentre);
  return sphere;
}

vantrel::TVantrelMesh* ReferenceSceneGL::AddQuad(const TPoint3D& ACentre, const TPoint3D& ANormal, float ASize,
                                                 ui::TMaterialSource* ASource) {
  vantrel::TVantrelMesh* quad = NewGeometryMesh(FScene.get());
  const TPoint3D n = ANormal.Normalize();
  // Two axes in the plane: u from a helper axis not parallel to n, w completes the frame.
  const TPoint3D helper = std::abs(n.Y) < 0.9f ? TPoint3D{0, 1, 0} : TPoint3D{1, 0, 0};
  // For n = (0,0,1), the helper is (0,1,0), so u = (1,0,0) and w = (0,1,0).
  const TPoint3D u = helper.CrossProduct(n).Normalize();
  const TPoint3D w = n.CrossProduct(u).Normalize();
  ui::TMeshData* data = quad->GetMeshData();
  ui::TVertexBuffer& vertices = data->VertexBuffer();
  ui::TIndexBuffer& indices = data->IndexBuffer();
  vertices.SetLength(4);
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (int32_t i = 0; i < 4; ++i) {
    // The quad spans -0.5 to 0.5 along u and w before FinishGeometry scales it.
    vertices.SetVertices(i, u * corners[i][0] + w * corners[i][1]);
    vertices.SetNormals(i, n);
    vertices.SetTexCoord(0, i, {corners[i][0] + 0.5f, corners[i][1] + 0.5f});
  }
  indices.SetLength(6);
  int32_t k = 0;
  for (const uint32_t index : {0u, 2u, 1u, 0u, 3u, 2u})
    indices.SetIndices(k++, index);
  quad->SetMaterialSource(ASource);
  quad->SetParent(FViewport);
  // Both sides are drawn, so the quad shows from either side whatever its winding.
  quad->SetTwoSide(true);
  // Each axis's size is the reach of the scaled frame along that axis. For example, n = (0,0,1)
  // and ASize 3 give sizes 3, 3 and 0.
  const TPoint3D extent = (u * ASize + w * ASize);
  FinishGeometry(quad, {std::max(std::abs(extent.X), 0.0f), std::max(std::abs(extent.Y), 0.0f),
                        std::max(std::abs(extent.Z), 0.0f)});
  quad->Position()->SetPoint(ACentre);
  return quad;
}

vantrel::TVantrelLight* ReferenceSceneGL::AddLight(ui::TLightType AType, const TPoint3D& APosition,
                                                   const TPoint3D& ATarget, rtl::TAlphaColor AColor) {
  auto* light = Make<vantrel::TVantrelLight>();
  light->SetLightType(AType);
  light->SetColor(AColor);
  light->SetParent(FViewport);
  light->Position()->SetPoint(APosition);
  const TPoint3D forward{0, 0, 1};
  const TPoint3D direction = (ATarget - APosition).Normalize();
  // Rotates the light's +Z forward onto the direction toward ATarget, about their cross product by
  // the angle between them.
  const TPoint3D axis = forward.CrossProduct(direction);
  const float cosine = std::clamp(forward.DotProduct(direction), -1.0f, 1.0f);
  if (axis.Length() > 1e-6f)
    light->SetQuaternion(rtl::TQuaternion3D::Create(axis.Normalize(), std::acos(cosine)));
  else if (cosine < 0)
    light->SetQuaternion(rtl::TQuaternion3D::Create({0, 1, 0}, float(std::numbers::pi)));
  return light;
}

TPicture ReferenceSceneGL::Render() {
  // The first render processes pending messages and switches the viewport to manual rendering.
  // Every later render reuses that state.
  if (!FShown) {
    ui::Application().ProcessMessages();
    FViewport->SetManualRendering(true);
    FShown = true;
  }
  FViewport->RenderManual();
  // The scene may have moved since the rays were built, so they are rebuilt on the next Rays call.
  FRays.reset();
  rtl::TOwned<ui::TBitmap> shot(FViewport->MakeScreenshot());
  return PictureOf(*shot);
}

void ReferenceSceneGL::CameraRay(int AX, int AY, TPoint3D& AOrigin, TPoint3D& ADirection) {
  ui::TContext3D* context = FViewport->Context();
  ui::TCamera* camera = FViewport->Camera();
  // The context takes the viewport camera's matrix and angle before Pick, so the ray matches what
  // was rendered.
  context->SetCameraMatrix(camera->CameraMatrix());
  context->SetCameraAngleOfView(camera->AngleOfView());
  rtl::TVector3D origin, direction;
  // Adding 0.5 aims the ray through the pixel's centre rather than its corner.
  context->Pick(float(AX) + 0.5f, float(AY) + 0.5f, ui::TProjection::Camera, origin, direction);
  AOrigin = origin.ToPoint3D();
  ADirection = TPoint3D{direction.X, direction.Y, direction.Z}.Normalize();
}

TPoint3D ReferenceSceneGL::EyePosition() const {
  return FViewport->Camera()->AbsolutePosition();
}

TRayScene& ReferenceSceneGL::Rays() {
  if (!FRays) {
    // Built from every visible mesh under the viewport and committed once, then reused until a
    // render or a new viewport drops it.
    FRays = std::make_unique<TRayScene>();
    FRays->AddMeshesUnder(FViewport);
    FRays->Commit();
  }
  return *FRays;
}

std::vector<int> ReferenceSceneGL::HitLabels(const std::vector<vantrel::TVantrelMesh*>& AMeshes) {
  const int width = int(FViewport->Width()), height = int(FViewport->Height());
  // Row-major, one entry per viewport pixel, and -1 where the ray misses or hits a mesh not in
  // AMeshes.
  std::vector<int> labels(size_t(width) * size_t(height), -1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      const TRayHit hit = Rays().Cast(origin, direction);
      // A hit on a sub-mesh counts only if that sub-mesh itself is listed in AMeshes.
      const auto found = std::find(AMeshes.begin(), AMeshes.end(), hit.Mesh);
      if (hit.Hit && found != AMeshes.end())
        labels[size_t(y) * size_t(width) + size_t(x)] = int(found - AMeshes.begin());
    }
  return labels;
}

TPicture ReferenceSceneGL::Trace(
    const std::function<TAlphaColorF(const TRayHit&, const TPoint3D& ADirection)>& AShade) {
  const int width = int(FViewport->Width()), height = int(FViewport->Height());
  TPicture result = TPicture::Filled(width, height, {});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      // AShade is also called for misses, with Hit unset, and receives the normalised ray
      // direction.
      result.At(x, y) = AShade(Rays().Cast(origin, direction), direction);
    }
  return result;
}

void ReferenceSceneGL::SavePicture(const TPicture& APicture, const std::string& ALabel) {
  const char* folder = std::getenv("VANTREL_PICTURES_DIR");
  // Nothing is saved unless the variable names a folder.
  if (!folder || !*folder)
    return;
  // The label becomes one plain file name in the folder: a '/' in it would name another folder.
  std::string name = ALabel;
  // For example, "sphere lit/front" becomes sphere_lit_front.png.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '/'; }, '_');
  ui::TBitmap bitmap(APicture.Width, APicture.Height);
  ui::TBitmapData data;
  // A failed map ends the call here and fails the test, and no file is written.
  ASSERT_TRUE(bitmap.Map(ui::TMapAccess::Write, data));
  for (int y = 0; y < APicture.Height; ++y)
    for (int x = 0; x < APicture.Width; ++x)
      data.SetPixel(x, y, APicture.At(x, y).ToAlphaColor());
  bitmap.Unmap(data);
  bitmap.SaveToFile(std::string(folder) + "/" + name + ".png");
}

} // namespace vtest
