// The context's view: projection and screen matrices, picking, clip planes and the frustum.

#include <algorithm>
#include <cmath>

#include "context/Vantrel.Context.h"

namespace vantrel {

namespace {

// Out-of-range indices land on the nearest end, so -1 addresses plane 0 and 9 addresses plane 7.
int32_t ClampClipPlane(int32_t AIndex) {
  return std::clamp(AIndex, 0, TVantrelContext::ClipPlaneCount - 1);
}

} // namespace

// ---- Matrices and picking --------------------------------------------------------------------------------

TMatrix3D TVantrelContext::CurrentProjectionMatrix() {
  // Uses this context's own planes, not the process-wide defaults it copied at init.
  return CachedProjectionMatrix(FNearPlane, FFarPlane);
}

TMatrix3D TVantrelContext::CurrentScreenMatrix() {
  return CachedScreenMatrix(FNearPlane, FFarPlane);
}

void TVantrelContext::SetProjectionMatrix(const TMatrix3D& AMatrix) {
  FProjectionMatrix = AMatrix;
  FRecalcProjectionMatrix = false;
}

TPoint3D TVantrelContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) {
  TVector3D position, direction;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, position, direction);
  // For a ray that starts at (3, 4, 0) the reach is 5, so the result is that start plus five times
  // the direction.
  const double reach = std::sqrt(double(position.X) * position.X + double(position.Y) * position.Y +
                                 double(position.Z) * position.Z);
  const TVector3D result{f32(position.X + direction.X * reach), f32(position.Y + direction.Y * reach),
                         f32(position.Z + direction.Z * reach), f32(position.W + direction.W * reach)};
  return result.ToPoint3D();
}

// ---- Clip planes -----------------------------------------------------------------------------------------

void TVantrelContext::ActivateClipPlane(int32_t AIndex, const TPlaneF& APlane) {
  TClipPlaneF& entry = FClippingPlanes[ClampClipPlane(AIndex)];
  entry.Plane = APlane;
  entry.Enabled = true;
}

void TVantrelContext::DeactivateClipPlane(int32_t AIndex) {
  // The entry is reset to its default, so the old plane is discarded along with the flag.
  FClippingPlanes[ClampClipPlane(AIndex)] = TClipPlaneF{};
}

PClipPlaneF TVantrelContext::GetClippingPlane(int32_t AIndex) {
  // Points into the fixed array, so the pointer stays valid while the context lives.
  return &FClippingPlanes[ClampClipPlane(AIndex)];
}

bool TVantrelContext::IsClippingPlaneActive(int32_t AIndex) const {
  return FClippingPlanes[ClampClipPlane(AIndex)].Enabled;
}

// ---- Frustum ---------------------------------------------------------------------------------------------

void TVantrelContext::SetFrustum(const TVantrelFrustum& AFrustum) {
  FFrustum = AFrustum;
  // Computed once here, so GetFrustumBoundary returns it without further work.
  FFrustumBox = AFrustum.ToBoundingBox();
}

} // namespace vantrel
