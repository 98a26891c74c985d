#pragma once
// The shadow-map pass: a custom depth pass whose camera is a light. Before the main pass it stores,
// in a 1024 x 1024 one-channel half-float texture, the window-space depth of the surfaces nearest
// to the light. A light outside the viewport's frustum is first moved along its viewing direction
// onto the frustum's boundary.

#include <string>

#include "rendering/Vantrel.Controller.Passes.CustomDepth.h"

namespace vantrel {

class TVantrelViewport;

// The fault line of a light pass that has a light but no viewport: the pass's name (its class name
// when it has none) and its class name.
inline constexpr const char* SLightPassNotLinked =
    "<ERROR> %s (%s) - Light set, but Viewport not linked: the pass does not run and its map stays empty";

// The view from ALight (up vector (0, -1, 0), row vectors), moved onto the viewport's frustum when
// the light lies outside it; AFallbackView without a light. Directional and spot lights look along
// their Direction, other lights at the origin. Both store passes use this one function.
TMatrix3D LightViewMatrix(TLight* ALight, TVantrelViewport* AViewport, const TMatrix3D& AFallbackView);

// The range of distances in front of the light view AView that holds what of the bounding boxes
// of the viewport's drawn objects (helpers such as lights and cameras left out) lies inside the
// light's view volume: in front of the eye and within the side planes whose slopes are the
// tangents of the half angles of view ATanHalfX and ATanHalfY. Each box is clipped to that volume,
// so a box reaching behind the light (a floor under it) counts only with its part in view. False
// when no drawn object reaches into the volume.
bool LightDepthRange(TVantrelViewport* AViewport, const TMatrix3D& AView, float ATanHalfX, float ATanHalfY,
                     float& ANear, float& AFar);

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
  RTL_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)
public:
  TSMStoreDepthMaterial() = default;
};

// The material source of a depth pass seen from a light: it holds the light. The store passes'
// sources are built on it; it is no class of its own for streaming (their metaclasses name
// TCustomDepthMaterialSource as the parent).
class TLightDepthMaterialSource : public TCustomDepthMaterialSource {
public:
  TLight* Light() const { return FLight; }
  void SetLight(TLight* AValue) { FLight = AValue; }

private:
  TLight* FLight = nullptr;
};

// A depth pass seen from a light, stored before the main pass in a 1024 x 1024 target: the shared
// part of the shadow-map and variance shadow-map store passes, which make a
// TLightDepthMaterialSource. No class of its own for streaming either.
class TLightDepthPass : public TVantrelRenderPassCustomDepth {
public:
  using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;

  // Nil and no effect without a material source. The light is watched: freeing it clears it.
  // Setting the light links no viewport.
  TLight* GetLight() const;
  void SetLight(TLight* AValue);
  // The controller's. A pass whose light is set but whose viewport is not linked also logs
  // SLightPassNotLinked, once: such a pass never runs.
  TTexture* GetOutputTexture() override;
  // The pass has no input.
  void SetInputPass(TVantrelRenderPassController*) override {}
  // The light's record for the shaders (its type, position and direction as the viewport lists
  // them); false without a light.
  bool GetViewLight(TVantrelShaderLight& ALight) override;
  // The light view, recomputed at every call and kept in the view cache.
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  using TVantrelRenderPassCustomDepth::GetViewMatrix;

  // With a light and a viewport, the near and far planes of the map are fitted first to the depth
  // range of the drawn objects seen from the light (LightDepthRange), within the viewport's planes.
  void SetupMatrices(TContext3D* AContext) override;

protected:
  // The depth pass's defaults (a pre pass), at the fixed 1024 x 1024 size, cleared to white.
  void InitPassDefaults() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TLightDepthMaterialSource* LightSource() const;

  // The missing link was logged (cleared when the light is set again).
  bool FUnlinkedReported = false;
};

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
  RTL_CLASS(TSMStoreDepthMaterialSource, TLightDepthMaterialSource)
public:
  TSMStoreDepthMaterialSource() = default;

protected:
  TOwned<TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassSMStoreDepth : public TLightDepthPass {
  RTL_CLASS(TVantrelRenderPassSMStoreDepth, TLightDepthPass)
public:
  explicit TVantrelRenderPassSMStoreDepth(TComponent* AOwner, std::string AId = {})
      : TLightDepthPass(AOwner, std::move(AId)) {}

protected:
  TOwned<TVantrelRenderPassMaterialSource> CreateShader() override;
};

void InitializeSMStoreDepthPass();
void FinalizeSMStoreDepthPass();

} // namespace vantrel
