#include "rendering/Vantrel.Controller.Passes.SMStoreDepth.h"

#include "materials/Vantrel.Material.Default.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"
#include "rendering/Vantrel.Controller.Passes.Plane.h"
#include "rendering/Vantrel.Viewport.Helpers.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/log.h"
#include "scene/Vantrel.Control.h"

namespace vantrel {

RTL_DEFINE_CLASS(TSMStoreDepthMaterial, "Vantrel.Controller.Passes.SMStoreDepth")
RTL_DEFINE_CLASS(TSMStoreDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth")
RTL_DEFINE_CLASS(TVantrelRenderPassSMStoreDepth, "Vantrel.Controller.Passes.SMStoreDepth")

// ---- Light view -------------------------------------------------------------------------------------

namespace {

const TPoint3D UpVector{0, -1, 0};

// The view with its z axis AZ from ASource. A z axis along the up vector would give zero x and y
// axes, so that view takes (0, 0, 1) as its up vector; a zero z axis looks along +Z.
TMatrix3D ViewFromAxis(const TPoint3D& ASource, TPoint3D AZ) {
  if (AZ.Length() < 1e-6f)
    AZ = TPoint3D{0, 0, -1};
  TPoint3D up = UpVector;
  if (up.CrossProduct(AZ).Length() < 1e-6f)
    up = TPoint3D{0, 0, 1};
  const TPoint3D x = SafeNormalize(up.CrossProduct(AZ));
  const TPoint3D y = AZ.CrossProduct(x);
  TMatrix3D result = TMatrix3D::Identity();
  result.m11 = x.X, result.m12 = y.X, result.m13 = AZ.X, result.m14 = 0;
  result.m21 = x.Y, result.m22 = y.Y, result.m23 = AZ.Y, result.m24 = 0;
  result.m31 = x.Z, result.m32 = y.Z, result.m33 = AZ.Z, result.m34 = 0;
  result.m41 = -x.DotProduct(ASource), result.m42 = -y.DotProduct(ASource),
  result.m43 = -AZ.DotProduct(ASource);
  result.m44 = 1;
  return result;
}

TMatrix3D LookAlong(const TPoint3D& ASource, const TPoint3D& ADirection) {
  return ViewFromAxis(ASource, SafeNormalize(ADirection));
}

TMatrix3D LookAt(const TPoint3D& ASource, const TPoint3D& ATarget) {
  return ViewFromAxis(ASource, SafeNormalize(ASource - ATarget));
}

} // namespace

TMatrix3D LightViewMatrix(TLight* ALight, TVantrelViewport* AViewport, const TMatrix3D& AFallbackView) {
  if (!ALight)
    return AFallbackView;
  const TPoint3D position = ALight->AbsolutePosition();
  const bool directed =
      ALight->LightType() == TLightType::Directional || ALight->LightType() == TLightType::Spot;
  const TPoint3D direction = ALight->LightDescription().Direction;
  // A directed light's view has the negated Direction as its z axis, so it looks along Direction.
  // The ray that moves a light onto the frustum runs along that viewing direction: Direction for
  // directed lights, from the light towards the origin for the others.
  const TPoint3D reversed = -direction;
  const TPoint3D ray = directed ? direction : -SafeNormalize(position);
  TMatrix3D view = directed ? LookAlong(position, reversed) : LookAt(position, TPoint3D{0, 0, 0});
  if (!AViewport)
    return view;
  // The main pass's context holds the frame's view frustum. During the light pass the viewport's
  // current context is the pass's own, whose frustum is the light's view of the frame before: the
  // light, at that view's apex, always lay outside it and was moved onto its own old near plane.
  TRenderer* renderer = AViewport->MainPassRenderer();
  auto* context = renderer ? dynamic_cast<TVantrelContext*>(renderer->GetSharedContext()) : nullptr;
  if (!context)
    return view;
  const TVantrelFrustum frustum = context->GetFrustum();
  TVector3D plane{};
  if (frustum.IsPointInFrustum(position, plane))
    return view;
  const TPoint3D normal{plane.X, plane.Y, plane.Z};
  TPoint3D hit{};
  if (!ui::RayCastPlaneIntersect(position, ray, normal * -plane.W, normal, hit))
    return view;
  return directed ? LookAlong(hit, reversed) : LookAt(hit, TPoint3D{0, 0, 0});
}

namespace {

// A convex polygon in the light's view space clipped to the half-space APlane . p + APlane.W >= 0.
std::vector<TPoint3D> ClipPolygon(const std::vector<TPoint3D>& APolygon, const TVector3D& APlane) {
  std::vector<TPoint3D> result;
  const auto distance = [&](const TPoint3D& p) {
    return APlane.X * p.X + APlane.Y * p.Y + APlane.Z * p.Z + APlane.W;
  };
  for (size_t i = 0; i < APolygon.size(); ++i) {
    const TPoint3D& a = APolygon[i];
    const TPoint3D& b = APolygon[(i + 1) % APolygon.size()];
    const float da = distance(a), db = distance(b);
    if (da >= 0)
      result.push_back(a);
    if ((da >= 0) != (db >= 0))
      result.push_back(a + (b - a) * (da / (da - db)));
  }
  return result;
}

} // namespace

bool LightDepthRange(TVantrelViewport* AViewport, const TMatrix3D& AView, float ATanHalfX, float ATanHalfY,
                     float& ANear, float& AFar) {
  if (!AViewport)
    return false;
  // The light's view volume: in front of the eye (the view looks along -z) and inside its four
  // side planes through the eye.
  const TVector3D planes[] = {{0, 0, -1, 0},
                              {1, 0, -ATanHalfX, 0},
                              {-1, 0, -ATanHalfX, 0},
                              {0, 1, -ATanHalfY, 0},
                              {0, -1, -ATanHalfY, 0}};
  static constexpr int Faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                      {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  float nearest = std::numeric_limits<float>::max();
  float farthest = -std::numeric_limits<float>::max();
  for (TControl3D* object : AViewport->RenderingList()) {
    if (!object || !object->Visible() || TVantrelRenderingHelper::IsHelperObject(object))
      continue;
    const TBoundingBox box = object->GetAbsoluteBoundingBox();
    TPoint3D corners[8];
    for (int corner = 0; corner < 8; ++corner)
      corners[corner] = TPoint3D{(corner & 1) ? box.Right : box.Left, (corner & 2) ? box.Bottom : box.Top,
                                 (corner & 4) ? box.Far : box.Near} *
                        AView;
    // What of the box lies inside the view volume: each face clipped to it.
    for (const auto& face : Faces) {
      std::vector<TPoint3D> polygon{corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]]};
      for (const TVector3D& plane : planes)
        polygon = ClipPolygon(polygon, plane);
      for (const TPoint3D& p : polygon) {
        nearest = std::min(nearest, -p.Z);
        farthest = std::max(farthest, -p.Z);
      }
    }
  }
  if (!(farthest > nearest) || farthest <= 0)
    return false;
  ANear = nearest;
  AFar = farthest;
  return true;
}

// ---- Material and source ----------------------------------------------------------------------------

TOwned<TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TSMStoreDepthMaterial>(this);
}

// ---- Passes seen from a light -----------------------------------------------------------------------

void TLightDepthPass::InitPassDefaults() {
  TVantrelRenderPassCustomDepth::InitPassDefaults();
  SetViewportSize(TPoint{1024, 1024});
  FOverwriteViewportSize = true;
  // Where nothing is drawn the map holds the far depth (1.0 in every channel), as a new map and its
  // border do. Cleared to black, an empty texel is an occluder at the light: the variance blur
  // spreads those zero moments over the receivers' texels beside it, which then read as shadowed.
  FDefaultColor = 0xFFFFFFFF;
}

TLightDepthMaterialSource* TLightDepthPass::LightSource() const {
  return dynamic_cast<TLightDepthMaterialSource*>(Shader());
}

TLight* TLightDepthPass::GetLight() const {
  TLightDepthMaterialSource* source = LightSource();
  return source ? source->Light() : nullptr;
}

void TLightDepthPass::SetLight(TLight* AValue) {
  TLightDepthMaterialSource* source = LightSource();
  if (!source)
    return;
  TLight* light = source->Light();
  RelinkWatched<TLight>(*this, light, AValue);
  source->SetLight(light);
  FUnlinkedReported = false;
}

// A pass with a light but no viewport is in no viewport's pass table, so it never runs and its
// map stays empty. A receiver asking for the map is the first sign of it; one error line says so.
TTexture* TLightDepthPass::GetOutputTexture() {
  if (!FViewport && GetLight() && !FUnlinkedReported) {
    FUnlinkedReported = true;
    Log::d(SLightPassNotLinked, Name().empty() ? ClassName() : Name(), ClassName());
  }
  return TVantrelRenderPassCustomDepth::GetOutputTexture();
}

void TLightDepthPass::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelRenderPassCustomDepth::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent && AComponent == GetLight())
    LightSource()->SetLight(nullptr);
}

// The light's type, position and direction come out as TVantrelViewport::ApplyLightSettings lists
// them for the shaders (the framework's lights add only colours and attenuations to the record), so
// a material can find the light among the ones it is lit by.
bool TLightDepthPass::GetViewLight(TVantrelShaderLight& ALight) {
  TLight* light = GetLight();
  if (!light)
    return false;
  ALight = TVantrelShaderLight::Create(light->LightDescription());
  return true;
}

TMatrix3D TLightDepthPass::GetViewMatrix(TContext3D* AContext) {
  TLight* light = GetLight();
  if (!light)
    return TVantrelRenderPassCustomDepth::GetViewMatrix(AContext);
  FViewMatrix = LightViewMatrix(light, FViewport, FViewMatrix);
  FRecalcViewMatrix = false;
  return FViewMatrix;
}

// The map is projected with the light camera's angle of view, but its near and far planes are
// fitted to the depth range of the drawn objects seen from the light, within the viewport's planes.
// With the viewport's planes themselves (0.1 and 10000 by default) the window-space depths of a
// floor and of the top of a cube on it differed by about 0.001, well below the receiver's minimum
// bias of 0.005, so no shadow was ever seen; fitted, they differ by a good part of the range.
// The range is that of the drawn objects' parts inside the light's view volume: taken from whole
// boxes, a floor reaching behind the light gave a negative nearest depth, the near plane fell back
// to the viewport's 0.1 and the shadow was lost again. Test:
// ShadowReferenceGL.ShadowsAtTheDefaultPlanesFallWhereTheRaysSay.
void TLightDepthPass::SetupMatrices(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  float nearest = 0, farthest = 0;
  TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
  const double halfAngle = (camera ? camera->AngleOfView() : 45.0) * std::numbers::pi / 360.0;
  const float tanHalfY = float(std::tan(halfAngle));
  const float tanHalfX =
      FViewportSize.Y == 0 ? tanHalfY : tanHalfY * float(FViewportSize.X) / float(FViewportSize.Y);
  if (context && GetLight() && FViewport &&
      LightDepthRange(FViewport, GetViewMatrix(AContext), tanHalfX, tanHalfY, nearest, farthest)) {
    const float viewportNear = FViewport->GetNearPlane(), viewportFar = FViewport->GetFarPlane();
    // A margin of a few per cent keeps the nearest and farthest surfaces off the clip planes.
    float farPlane = std::clamp(farthest * 1.05f, viewportNear, viewportFar);
    float nearPlane = std::clamp(nearest * 0.95f, viewportNear, farPlane);
    if (!(farPlane > nearPlane))
      nearPlane = viewportNear, farPlane = viewportFar;
    context->SetNearPlane(nearPlane);
    context->SetFarPlane(farPlane);
    // Both the pass's projection (the texture matrix) and the context's (the drawing) follow.
    context->SetCameraAngleOfView(context->CurrentAngleOfView());
    FRecalcProjMatrix = true;
  }
  TVantrelRenderPassCustomDepth::SetupMatrices(AContext);
}

// ---- Shadow-map pass ----------------------------------------------------------------------------------

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassSMStoreDepth::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TSMStoreDepthMaterialSource>(this);
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int SMStoreDepthInitCount = 0;
}

void InitializeSMStoreDepthPass() {
  if (SMStoreDepthInitCount++ > 0)
    return;
  // The default material's shadow and depth branches test their inputs against this class.
  SetPassClass(TVantrelPassClassRef::SMStoreDepth, &TVantrelRenderPassSMStoreDepth::StaticClass());
}

void FinalizeSMStoreDepthPass() {
  if (SMStoreDepthInitCount == 0 || --SMStoreDepthInitCount > 0)
    return;
  SetPassClass(TVantrelPassClassRef::SMStoreDepth, nullptr);
}

} // namespace vantrel
