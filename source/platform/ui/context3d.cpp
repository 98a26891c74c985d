/*
 * Defines the base 3D context, its metaclass and a manager of one default context class. The
 * metaclass builds contexts through Make, which runs a creation body and then AfterConstruction,
 * freeing the object on failure; its capability and resource queries here raise EAbstractError. A
 * context keeps its size, scene nesting, state sets and its model, camera and render-to matrices.
 * It rebuilds the projection and screen matrices with their inverses only when flagged, and passes
 * drawing, clears, stencil, scissor, shader and copy calls to Do* hooks. The outermost BeginScene
 * makes a context current in one shared slot, and the outermost EndScene restores the previous
 * one.
 */
#include "ui/context3d.h"

#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>

#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "ui/bitmap.h"
#include "ui/material.h"
#include "ui/texture.h"

namespace ui {

using rtl::TMatrix3D;
using rtl::TPoint3D;
using rtl::TVector3D;

RTL_DEFINE_CLASS_META(TContext3D, "ui.Context3D", TContext3DClass)

namespace {

// The planes that CurrentProjectionMatrix and CurrentScreenMatrix pass in, and the fallback that
// BuildScreenMatrix uses for a zero height.
constexpr float BaseNearPlane = 1;
constexpr float BaseFarPlane = 1000;

// Marked noreturn so the non-void stubs below may end without a return statement.
[[noreturn]] void RaiseAbstract() {
  throw rtl::EAbstractError(rtl::messages::AbstractError);
}

// Runs a creation body on a fresh instance of AClass; a failure frees the partly built object.
template <class TBody> TContext3D* Make(const TContext3DClass& AClass, TBody ABody) {
  // An instance that is not a TContext3D is freed and EInvalidCast raised. AfterConstruction runs
  // only after the body succeeds; an exception from either frees the context and is rethrown, so
  // the caller never receives a half-built object.
  rtl::TObject* object = AClass.NewInstance();
  auto* context = dynamic_cast<TContext3D*>(object);
  if (!context) {
    object->Free();
    throw rtl::EInvalidCast(rtl::messages::InvalidCast);
  }
  try {
    ABody(*context);
    context->AfterConstruction();
  } catch (...) {
    context->Free();
    throw;
  }
  return context;
}

// A context extent as the matrices and the pixel mapping use it: 0 counts as 1.
double Extent(int32_t AValue) {
  // Used as a divisor in the pixel mapping, so a zero width or height never divides: 0 gives 1.0
  // and 800 gives 800.0.
  return AValue == 0 ? 1.0 : double(AValue);
}

double Aspect(int32_t AWidth, int32_t AHeight) {
  // A zero in either extent gives 1, so an empty context still has a finite projection; 800 by 600
  // gives about 1.333.
  return AWidth == 0 || AHeight == 0 ? 1.0 : double(AWidth) / double(AHeight);
}

float DegToRad(double ADegrees) {
  return rtl::f32(ADegrees * std::numbers::pi / 180.0);
}

// The other states of AState's group: an on/off pair, 2D/3D, or the three faces.
TContextStates GroupOf(TContextState AState) {
  // Relies on TContextState placing each on/off pair at an even ordinal and the next odd one, with
  // the three face states from csFrontFace onwards. Example: ordinal 5 has bit 0 cleared to 4,
  // giving states 4 and 5.
  if (AState >= TContextState::csFrontFace)
    return {TContextState::csFrontFace, TContextState::csBackFace, TContextState::csAllFace};
  const int first = int(AState) & ~1;
  return {TContextState(first), TContextState(first + 1)};
}

} // namespace

// --- TContext3DClass -----------------------------------------------------------------------------

TContext3D* TContext3DClass::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                               bool ADepthStencil) const {
  // Both factory methods hand Make a body that calls the new instance's own CreateFromTexture or
  // CreateFromWindow.
  return Make(*this, [&](TContext3D& AContext) {
    AContext.CreateFromTexture(ATexture, AMultisample, ADepthStencil);
  });
}

TContext3D* TContext3DClass::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                              TMultisample AMultisample, bool ADepthStencil) const {
  return Make(*this, [&](TContext3D& AContext) {
    AContext.CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
  });
}

// Each of these stubs raises EAbstractError when called on this base metaclass.
bool TContext3DClass::Valid() const {
  RaiseAbstract();
}
TContextStyles TContext3DClass::Style() const {
  RaiseAbstract();
}
int32_t TContext3DClass::MaxLightCount() const {
  RaiseAbstract();
}
int32_t TContext3DClass::MaxTextureSize() const {
  RaiseAbstract();
}
int32_t TContext3DClass::TextureUnitCount() const {
  RaiseAbstract();
}
TPixelFormat TContext3DClass::PixelFormat() const {
  RaiseAbstract();
}
TIndexBufferSupport TContext3DClass::IndexBufferSupport() const {
  RaiseAbstract();
}
void TContext3DClass::InitializeTexture(TTexture*) const {
  RaiseAbstract();
}
void TContext3DClass::DoFinalizeTexture(TTexture*) const {
  RaiseAbstract();
}
void TContext3DClass::UpdateTexture(TTexture*, const void*, int32_t) const {
  RaiseAbstract();
}

TTexture* TContext3DClass::BitmapToTexture(TBitmap* ABitmap) const {
  // A null bitmap gives null. TOwned frees the texture if Assign raises, and release hands it to
  // the caller, who owns it from then on.
  if (!ABitmap)
    return nullptr;
  rtl::TOwned<TTexture> texture(rtl::New<TTexture>());
  texture->Assign(ABitmap);
  return texture.release();
}
void TContext3DClass::InitializeShader(TContextShader*) const {
  RaiseAbstract();
}
void TContext3DClass::DoFinalizeShader(TContextShader*) const {
  RaiseAbstract();
}

// --- TContext3D: creation and size ---------------------------------------------------------------

const TContext3DClass& TContext3D::ContextClass() const {
  // Raises EInvalidCast when the object's class reference is not a TContext3DClass.
  const auto* result = dynamic_cast<const TContext3DClass*>(&ClassType());
  if (!result)
    throw rtl::EInvalidCast(rtl::messages::InvalidCast);
  return *result;
}

void TContext3D::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  // Width, height and scale come from the texture only when one is given; with null the previous
  // values stay. All fields are set before the InitContext hook so that it sees them.
  FTexture = ATexture;
  if (ATexture) {
    FWidth = ATexture->Width();
    FHeight = ATexture->Height();
    FScale = ATexture->TextureScale();
  }
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
  InitContext();
}

void TContext3D::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                  TMultisample AMultisample, bool ADepthStencil) {
  // Stores the window parameters before calling the InitContext hook, which reads them.
  FParent = AParent;
  FWidth = AWidth;
  FHeight = AHeight;
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
  InitContext();
}

namespace {
TContext3D*& CurrentContextSlot() {
  // One slot for all contexts in the process: IncrementSceneCount fills it, and
  // DecrementSceneCount and BeforeDestruction put the previous context back.
  static TContext3D* current = nullptr;
  return current;
}
} // namespace

TContext3D* TContext3D::CurrentContext() {
  return CurrentContextSlot();
}

void TContext3D::DrawColorPrimitives(TPrimitivesKind AKind, std::span<const rtl::TPoint3D> AVertices,
                                     std::span<const uint16_t> AIndices, float AOpacity, rtl::TAlphaColor AColor) {
  // The colour material is created on first use and reused, its colour overwritten on each call.
  // The declaration holds one position element at offset 0, so the stride is one TPoint3D and each
  // index is 2 bytes.
  if (!FColorMaterial)
    FColorMaterial = rtl::MakeOwned<TColorMaterial>();
  FColorMaterial->SetColor(AColor);
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  DrawPrimitives(AKind, AVertices.data(), AIndices.data(), declaration, int32_t(sizeof(rtl::TPoint3D)),
                 int32_t(AVertices.size()), int32_t(sizeof(uint16_t)), int32_t(AIndices.size()),
                 FColorMaterial.get(), AOpacity);
}

void TContext3D::DrawColorLines(std::span<const rtl::TPoint3D> AVertices, std::span<const uint16_t> AIndices,
                                float AOpacity, rtl::TAlphaColor AColor) {
  DrawColorPrimitives(TPrimitivesKind::Lines, AVertices, AIndices, AOpacity, AColor);
}

void TContext3D::DrawLine(const rtl::TPoint3D& AStartPoint, const rtl::TPoint3D& AEndPoint, float AOpacity,
                          rtl::TAlphaColor AColor) {
  // Two vertices joined by one index pair make a one-segment line list.
  const std::array<rtl::TPoint3D, 2> vertices{AStartPoint, AEndPoint};
  const std::array<uint16_t, 2> indices{0, 1};
  DrawColorLines(vertices, indices, AOpacity, AColor);
}

void TContext3D::DrawCube(const rtl::TPoint3D& ACenter, const rtl::TPoint3D& ASize, float AOpacity,
                          rtl::TAlphaColor AColor) {
  // Example: corner 5 (binary 101) sits at +x, -y, +z from the centre.
  const rtl::TPoint3D h{ASize.X / 2, ASize.Y / 2, ASize.Z / 2};
  // Corner i has x = +h when bit 0 is set, y when bit 1, z when bit 2.
  std::array<rtl::TPoint3D, 8> vertices;
  for (size_t i = 0; i < vertices.size(); ++i)
    vertices[i] = {ACenter.X + ((i & 1) ? h.X : -h.X), ACenter.Y + ((i & 2) ? h.Y : -h.Y),
                   ACenter.Z + ((i & 4) ? h.Z : -h.Z)};
  // The edges join corners that differ in one bit.
  const std::array<uint16_t, 24> indices{0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  // The first eight indices pair corners that differ in bit 0 (the x edges), the next eight in bit
  // 1 and the last eight in bit 2: 12 edges drawn as a line list.
  DrawColorLines(vertices, indices, AOpacity, AColor);
}

void TContext3D::FillCube(const rtl::TPoint3D& ACenter, const rtl::TPoint3D& ASize, float AOpacity,
                          rtl::TAlphaColor AColor) {
  const rtl::TPoint3D h{ASize.X / 2, ASize.Y / 2, ASize.Z / 2};
  // Corner i has x = +h when bit 0 is set, y when bit 1, z when bit 2 (as DrawCube).
  std::array<rtl::TPoint3D, 8> vertices;
  for (size_t i = 0; i < vertices.size(); ++i)
    vertices[i] = {ACenter.X + ((i & 1) ? h.X : -h.X), ACenter.Y + ((i & 2) ? h.Y : -h.Y),
                   ACenter.Z + ((i & 4) ? h.Z : -h.Z)};
  // Two triangles per face, each clockwise seen from outside the box.
  const std::array<uint16_t, 36> indices{
      0, 1, 3, 0, 3, 2, // z = -h
      4, 6, 7, 4, 7, 5, // z = +h
      0, 2, 6, 0, 6, 4, // x = -h
      1, 5, 7, 1, 7, 3, // x = +h
      0, 4, 5, 0, 5, 1, // y = -h
      2, 3, 7, 2, 7, 6, // y = +h
  };
  // Six faces of two triangles of three indices make the 36 entries.
  DrawColorPrimitives(TPrimitivesKind::Triangles, vertices, indices, AOpacity, AColor);
}

void TContext3D::BeforeDestruction() {
  // A context freed inside its own scene must not stay reachable as the current one.
  if (CurrentContextSlot() == this)
    CurrentContextSlot() = FPreviousCurrent;
  // A scene still open here is not ended, so DoEndScene is not called; FreeBuffer runs before the
  // inherited teardown.
  FreeBuffer();
  inherited::BeforeDestruction();
}

void TContext3D::SetSize(int32_t AWidth, int32_t AHeight) {
  // An unchanged size flags nothing and skips DoResize. Otherwise both caches are flagged, since
  // the aspect and the pixel mapping depend on the size.
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  FWidth = AWidth;
  FHeight = AHeight;
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
  DoResize();
}

// --- scenes and states ---------------------------------------------------------------------------

bool TContext3D::BeginScene() {
  // Only the outermost call reaches DoBeginScene. A false result leaves the count unchanged and
  // nothing current, so it has no EndScene to pair with. Nested calls succeed without the hook,
  // since the count is then positive.
  const bool result = FBeginSceneCount == 0 ? DoBeginScene() : FBeginSceneCount > 0;
  if (result)
    IncrementSceneCount();
  return result;
}

void TContext3D::IncrementSceneCount() {
  // Only the first level records the previous current context and takes the slot, so contexts form
  // a chain: A begins, B begins, and B's last EndScene makes A current again.
  if (++FBeginSceneCount == 1) {
    FPreviousCurrent = CurrentContextSlot();
    CurrentContextSlot() = this;
  }
}

void TContext3D::DecrementSceneCount() {
  // When the count reaches zero while this context still holds the slot, the slot gets the
  // recorded previous context back and the record is cleared; a context that has lost the slot
  // leaves it alone.
  if (FBeginSceneCount > 0 && --FBeginSceneCount == 0 && CurrentContextSlot() == this)
    CurrentContextSlot() = std::exchange(FPreviousCurrent, nullptr);
}

void TContext3D::EndScene() {
  // The count drops and the previous context comes back also when the hook raises, so the next
  // BeginScene reaches the hook again.
  rtl::TScopeExit decrement([this] { DecrementSceneCount(); });
  // The hook runs only at the outermost level, before the count drops, while this context is still
  // current.
  if (FBeginSceneCount == 1)
    DoEndScene();
}

void TContext3D::SetContextState(TContextState AState) {
  // Setting a state first removes the other members of its group: csBackFace drops csFrontFace and
  // csAllFace.
  FCurrentStates = FCurrentStates - GroupOf(AState) + TContextStates{AState};
  DoSetContextState(AState);
}

void TContext3D::PushContextStates() {
  // Pushes a copy of the current set; each PopContextStates takes the latest one back.
  FSavedStates.Push(FCurrentStates);
}

void TContext3D::PopContextStates() {
  // Every state in the restored set is replayed to the hook in ordinal order. A group with no
  // member in the set gets no call, so the hook keeps whatever it last applied for that group.
  FCurrentStates = FSavedStates.Pop();
  for (int ordinal = 0; ordinal <= int(TContextState::csAllFace); ++ordinal)
    if (FCurrentStates.Contains(TContextState(ordinal)))
      DoSetContextState(TContextState(ordinal));
}

// These setters only forward to their Do* hooks and record nothing in the base class.
void TContext3D::Clear(TClearTargets ATarget, rtl::TAlphaColor AColor, float ADepth, uint32_t AStencil) {
  DoClear(ATarget, AColor, ADepth, AStencil);
}

void TContext3D::SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  DoSetStencilOp(AFail, AZFail, AZPass);
}

void TContext3D::SetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) {
  DoSetStencilFunc(AFunc, ARef, AMask);
}

void TContext3D::SetScissorRect(const rtl::TRect& AScissorRect) {
  DoSetScissorRect(AScissorRect);
}

// --- matrices ------------------------------------------------------------------------------------

// The model and camera matrices take part in no cached matrix, so setting them flags nothing; in
// particular a projection given through a subclass's own setter survives the per-object SetMatrix.
void TContext3D::SetMatrix(const TMatrix3D& AMatrix) {
  FCurrentMatrix = AMatrix;
}

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
  FCurrentCameraMatrix = AMatrix;
}

void TContext3D::SetCameraAngleOfView(float AAngle) {
  // The angle is in degrees; BuildProjectionMatrix converts it.
  FCurrentAngleOfView = AAngle;
  FRecalcProjectionMatrix = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& AMatrix) {
  // Both builders read FRenderToMatrix, so both caches are flagged.
  FRenderToMatrix = AMatrix;
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
}

void TContext3D::SetCenterOffset(const rtl::TPointF& AOffset) {
  // The offset enters the projection matrix only, not the screen matrix.
  FCenterOffset = AOffset;
  FRecalcProjectionMatrix = true;
}

bool TContext3D::RenderToMatrixApplies() const {
  // Only m41 and m11 are compared with the identity; no other entry of the matrix is examined.
  return FRenderToMatrix.m41 != 0 || FRenderToMatrix.m11 != 1;
}

TMatrix3D TContext3D::BuildProjectionMatrix(float ANear, float AFar) const {
  // Points multiply from the left, as in Pick, so the centre offset translation applies last, in
  // clip space. Clip x becomes x + w * X, which after the divide shifts normalised x by X: an
  // offset of 0.1 moves the picture by 0.1 of the 2-unit range, 5% of the width.
  TMatrix3D result = TMatrix3D::CreatePerspectiveFovRH(DegToRad(FCurrentAngleOfView),
                                                       rtl::f32(Aspect(FWidth, FHeight)), ANear, AFar);
  if (RenderToMatrixApplies())
    result = result * FRenderToMatrix;
  return result * TMatrix3D::CreateTranslation({FCenterOffset.X, FCenterOffset.Y, 0});
}

// Maps pixel coordinates (x right, y down, z towards the viewer) so that the plane z = 0 fills
// the viewport: a perspective view from a little in front, scaled so that one unit is one pixel.
TMatrix3D TContext3D::BuildScreenMatrix(float ANear, float AFar) const {
  if (RenderToMatrixApplies())
    return FRenderToMatrix;
  // A zero width counts as 1 here; a zero height gives aspect 1 and the base planes.
  const bool flat = FHeight == 0;
  const double aspect = flat ? 1.0 : Extent(FWidth) / double(FHeight);
  const TMatrix3D perspective =
      TMatrix3D::CreatePerspectiveFovRH(rtl::f32(std::numbers::pi / 6), rtl::f32(aspect),
                                        flat ? BaseNearPlane : ANear, flat ? BaseFarPlane : AFar);
  // The camera sits 2 units in front of the plane z = 0 with a 30-degree field of view, so a point
  // on that plane ends with w = 2.
  TMatrix3D result = TMatrix3D::CreateTranslation({0, 0, -2}) * perspective;
  // The orthographic projection of the viewport contributes only its x scale, 2 / width.
  const double factor = 2.0 / Extent(FWidth) / double(result.m11);
  // The x scale 2 * factor, divided by that w of 2, leaves x multiplied by 2 / width after
  // projection. The y and z scales are negated so y grows downward and z towards the viewer.
  // Because the perspective's y scale is aspect times its x scale, y comes out multiplied by -2 /
  // height.
  result =
      TMatrix3D::CreateScaling({rtl::f32(2 * factor), rtl::f32(-2 * factor), rtl::f32(-2 * factor)}) * result;
  // Centring the viewport: for 800 by 600, x = 0 maps to -1 and x = 800 to +1, while y = 0 maps to
  // +1 and y = 600 to -1.
  return TMatrix3D::CreateTranslation({rtl::f32(-FWidth / 2.0), rtl::f32(-FHeight / 2.0), 0}) * result;
}

TMatrix3D TContext3D::CachedProjectionMatrix(float ANear, float AFar) {
  // Rebuilt only when flagged, so ANear and AFar matter only then: other planes passed while
  // unflagged still return the old matrix. The inverse is refreshed together with it.
  if (FRecalcProjectionMatrix) {
    FProjectionMatrix = BuildProjectionMatrix(ANear, AFar);
    FInvProjectionMatrix = FProjectionMatrix.Inverse();
    FRecalcProjectionMatrix = false;
  }
  return FProjectionMatrix;
}

TMatrix3D TContext3D::CachedScreenMatrix(float ANear, float AFar) {
  // Same caching rule as the projection matrix, under its own flag.
  if (FRecalcScreenMatrix) {
    FScreenMatrix = BuildScreenMatrix(ANear, AFar);
    FInvScreenMatrix = FScreenMatrix.Inverse();
    FRecalcScreenMatrix = false;
  }
  return FScreenMatrix;
}

TMatrix3D TContext3D::CurrentProjectionMatrix() {
  // Both Current* getters use the base planes.
  return CachedProjectionMatrix(BaseNearPlane, BaseFarPlane);
}

TMatrix3D TContext3D::CurrentScreenMatrix() {
  return CachedScreenMatrix(BaseNearPlane, BaseFarPlane);
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() {
  // With cs2DScene set, the model matrix goes through the pixel mapping; otherwise it goes through
  // camera and projection, model first in row-vector order.
  if (FCurrentStates.Contains(TContextState::cs2DScene))
    return FCurrentMatrix * CurrentScreenMatrix();
  return FCurrentMatrix * FCurrentCameraMatrix * CurrentProjectionMatrix();
}

void TContext3D::SetStateFromContext(const TContext3D& AContext) {
  // Replays each state AContext has through SetContextState, so each replay also clears the rest
  // of its group here; groups with no member there are left as they are. The render-to matrix, the
  // centre offset and the size are not copied, and setting the angle flags the projection for a
  // rebuild.
  for (int ordinal = 0; ordinal <= int(TContextState::csAllFace); ++ordinal) {
    const auto state = static_cast<TContextState>(ordinal);
    if (AContext.FCurrentStates.Contains(state))
      SetContextState(state);
  }
  SetMatrix(AContext.FCurrentMatrix);
  SetCameraMatrix(AContext.FCurrentCameraMatrix);
  SetCameraAngleOfView(AContext.FCurrentAngleOfView);
}

TMatrix3D TContext3D::ViewProjection(TProjection AProjection) {
  // Camera yields camera times projection; any other value yields the screen matrix.
  if (AProjection == TProjection::Camera)
    return FCurrentCameraMatrix * CurrentProjectionMatrix();
  return CurrentScreenMatrix();
}

// Unprojects with a fresh inverse of the current matrices: a cached inverse may be stale.
void TContext3D::Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir) {
  const TMatrix3D inverse = ViewProjection(AProjection).Inverse();
  // Pixel to normalised coordinates: x = 0 gives -1 and x = width gives +1, and y is flipped so y
  // = 0 gives +1. Example: AX = 200 on 800 pixels gives -0.5.
  const float x = rtl::f32(2.0 * AX / Extent(FWidth) - 1.0);
  const float y = rtl::f32(1.0 - 2.0 * AY / Extent(FHeight));
  const TPoint3D onNear = (TVector3D{x, y, 0, 1} * inverse).ToPoint3D();
  // The centre of projection is the point that projects to (0, 0, 1, 0); it lies at infinity for a
  // parallel projection, whose rays all share one direction.
  const TVector3D centre = TVector3D{0, 0, 1, 0} * inverse;
  const double reach = std::abs(centre.X) + std::abs(centre.Y) + std::abs(centre.Z);
  TPoint3D start, direction;
  // W is compared with one millionth of |X| + |Y| + |Z|, so the test does not depend on the
  // matrix's overall scale.
  if (std::abs(centre.W) > 1e-6 * reach) {
    // Perspective: the ray starts at the centre of projection and passes through the near-plane
    // point under the pixel.
    start = TPoint3D{centre.X, centre.Y, centre.Z} / centre.W;
    direction = (onNear - start).Normalize();
  } else {
    // Parallel: the ray runs from the near-plane point to the far-plane point under the pixel.
    const TPoint3D onFar = (TVector3D{x, y, 1, 1} * inverse).ToPoint3D();
    start = onNear;
    direction = (onFar - onNear).Normalize();
  }
  // W = 1 marks the start as a point and W = 0 marks the direction as a vector.
  ARayPos = {start.X, start.Y, start.Z, 1};
  ARayDir = {direction.X, direction.Y, direction.Z, 0};
}

TPoint3D TContext3D::WorldToScreen(TProjection AProjection, const TPoint3D& APoint) {
  // The reverse of Pick's mapping: normalised x from -1 to 1 becomes 0 to width, y is flipped, and
  // z passes through unchanged. Example: normalised x 0 on 800 pixels gives 400.
  const TPoint3D device =
      (TVector3D{APoint.X, APoint.Y, APoint.Z, 1} * ViewProjection(AProjection)).ToPoint3D();
  return {rtl::f32((device.X + 1.0) / 2.0 * Extent(FWidth)),
          rtl::f32((1.0 - device.Y) / 2.0 * Extent(FHeight)), device.Z};
}

// --- drawing and hooks ---------------------------------------------------------------------------

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount,
                                TMaterial* AMaterial, float AOpacity) {
  // The opacity is stored before the material applies, so Apply can read it. The reset is set up
  // after ApplyMaterial, so it runs after the draw even when the draw raises, but not when Apply
  // itself raises.
  FCurrentOpacity = AOpacity;
  if (AMaterial)
    ApplyMaterial(AMaterial);
  rtl::TScopeExit reset([this, AMaterial] {
    if (AMaterial)
      AMaterial->Reset(this);
  });
  DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

void TContext3D::ApplyMaterial(TMaterial* AMaterial) {
  if (!AMaterial)
    return;
  AMaterial->Apply(this);
  // An empty name means the material takes no such matrix; the inverse transpose of the model-view
  // is the matrix normals are transformed with.
  if (const std::string name = AMaterial->ModelViewProjection(); !name.empty())
    SetShaderVariable(name, CurrentModelViewProjectionMatrix());
  if (const std::string name = AMaterial->ModelView(); !name.empty())
    SetShaderVariable(name, FCurrentMatrix);
  if (const std::string name = AMaterial->ModelViewInverseTranspose(); !name.empty())
    SetShaderVariable(name, FCurrentMatrix.Inverse().Transpose());
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                  int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount) {
  // By default each draw goes to the batch hook in a single call.
  DoDrawPrimitivesBatch(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                        AIndexCount);
}

// These forward unchanged to their Do* hooks.
void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) {
  DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  DoSetShaderVariable(AName, AMatrix);
}

void TContext3D::SetShaderVariable(const std::string& AName, TTexture* ATexture) {
  DoSetShaderVariable(AName, ATexture);
}

void TContext3D::CopyToBitmap(TBitmap* ADest, const rtl::TRect& ARect) {
  DoCopyToBitmap(ADest, ARect);
}

void TContext3D::CopyToBits(void* ABits, int32_t APitch, const rtl::TRect& ARect) {
  DoCopyToBits(ABits, APitch, ARect);
}

void TContext3D::DoCopyToBitmap(TBitmap* ADest, const rtl::TRect& ARect) {
  // A null bitmap or a failed Map does nothing. A 100 by 50 rectangle into an 80 by 80 bitmap
  // raises, as does any negative extent. The unmap runs even if DoCopyToBits raises, and the
  // bitmap's own pitch is passed on.
  if (!ADest)
    return;
  // The read-back writes ARect's rows at the bitmap's start; a larger rectangle would overrun it.
  if (ARect.Width() < 0 || ARect.Height() < 0 || ARect.Width() > ADest->Width() ||
      ARect.Height() > ADest->Height())
    throw rtl::EArgumentOutOfRangeException(rtl::Format(messages::CopyRectDoesNotFit, ARect.Width(),
                                                        ARect.Height(), ADest->Width(), ADest->Height()));
  TBitmapData data;
  if (!ADest->Map(TMapAccess::Write, data))
    return;
  rtl::TScopeExit unmap([ADest, &data] { ADest->Unmap(data); });
  DoCopyToBits(data.Data, data.Pitch, ARect);
}

// --- TContextManager -----------------------------------------------------------------------------

namespace {
// Atomic, so registering, clearing and reading from different threads each see a whole pointer.
std::atomic<TContext3DClass*> GDefaultContextClass{nullptr};
} // namespace

void TContextManager::RegisterContext(TContext3DClass& AClass, bool ADefault) {
  // A default registration always wins; otherwise the class is stored only when none is
  // registered. Example: A and then B, both non-default, leave A; C registered as default then
  // replaces it.
  if (ADefault)
    GDefaultContextClass = &AClass;
  else {
    TContext3DClass* none = nullptr;
    GDefaultContextClass.compare_exchange_strong(none, &AClass);
  }
}

void TContextManager::UnregisterContexts() {
  // Only the default is dropped; nothing else about registered classes is kept here.
  GDefaultContextClass = nullptr;
}

TContext3DClass* TContextManager::DefaultContextClass() {
  return GDefaultContextClass;
}

TContext3DClass& TContextManager::RequireDefault() {
  // Reads the slot once; every manager call below goes through here and raises EContext3DException
  // when nothing is registered.
  TContext3DClass* result = GDefaultContextClass;
  if (!result)
    throw EContext3DException(messages::NoDefaultContextClass);
  return *result;
}

TContext3D* TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                               bool ADepthStencil) {
  return RequireDefault().CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

TContext3D* TContextManager::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                              TMultisample AMultisample, bool ADepthStencil) {
  return RequireDefault().CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TContextManager::InitializeTexture(TTexture* ATexture) {
  RequireDefault().InitializeTexture(ATexture);
}

void TContextManager::FinalizeTexture(TTexture* ATexture) {
  // The finalize calls go straight to the Do* hooks of the default class.
  RequireDefault().DoFinalizeTexture(ATexture);
}

void TContextManager::UpdateTexture(TTexture* ATexture, const void* ABits, int32_t APitch) {
  RequireDefault().UpdateTexture(ATexture, ABits, APitch);
}

void TContextManager::InitializeShader(TContextShader* AShader) {
  RequireDefault().InitializeShader(AShader);
}

void TContextManager::FinalizeShader(TContextShader* AShader) {
  RequireDefault().DoFinalizeShader(AShader);
}

} // namespace ui
