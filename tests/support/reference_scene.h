#pragma once
// Reference scenes: a small scene built through the public API as a user builds it (a scene host,
// a framework viewport, meshes with material sources, lights, a camera aimed at a target), rendered
// off screen with RenderManual and read back through MakeScreenshot; and the pieces a test needs
// to compute the same picture on the CPU independently: a camera ray per pixel, a ray-cast scene
// of the viewport's meshes (Embree), and the metrics that compare the two pictures.
//
// A scene saves its render for the contact sheet with SavePicture: when VANTREL_PICTURES_DIR is
// set, the picture goes there as "<label>.png" (blanks in the label become underscores), and the
// composer (tests/tools/contact_sheet.cpp, `make pictures`) lays them out with their labels.

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/colors.h"
#include "rtl/math3d.h"
#include "support/viewport_scene_test.h"
#include "ui/controls3d.h"
#include "ui/material.h"

namespace vantrel {
class TVantrelCamera;
class TVantrelCube;
class TVantrelLight;
class TVantrelMesh;
} // namespace vantrel

namespace vtest {

// A picture read back from a viewport: straight colours, channels 0 .. 1, row by row from the top.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<rtl::TAlphaColorF> Pixels;

  const rtl::TAlphaColorF& At(int AX, int AY) const { return Pixels[size_t(AY) * size_t(Width) + size_t(AX)]; }
  rtl::TAlphaColorF& At(int AX, int AY) { return Pixels[size_t(AY) * size_t(Width) + size_t(AX)]; }
  // A picture of the same size, every pixel AColor.
  static TPicture Filled(int AWidth, int AHeight, const rtl::TAlphaColorF& AColor);
};

// One closest hit of a ray on the CPU side.
struct TRayHit {
  bool Hit = false;
  float Distance = std::numeric_limits<float>::infinity();
  rtl::TPoint3D Point;
  // The mesh's vertex normals interpolated at the hit, in world space, unit length; the
  // geometric normal when the mesh has none.
  rtl::TPoint3D Normal;
  // The mesh that was hit (nil on a miss).
  vantrel::TVantrelMesh* Mesh = nullptr;
};

// The viewport's meshes as world-space triangles in an Embree scene: what the GPU draws, cast on
// the CPU. Two-sided closest hits.
class TRayScene {
public:
  TRayScene();
  ~TRayScene();
  TRayScene(const TRayScene&) = delete;
  TRayScene& operator=(const TRayScene&) = delete;

  // The mesh's triangles (its definition's geometry when static, else its mesh data) through its
  // draw matrix (mesh matrix times absolute matrix), and those of its sub-meshes.
  void AddMesh(vantrel::TVantrelMesh* AMesh);
  // Triangles given in world space, three corners each, with flat normals, reported as hits on
  // ALabel (which may be nil): a shape the test computed itself, such as a skinned pose.
  void AddTriangles(const std::vector<rtl::TPoint3D>& ACorners, vantrel::TVantrelMesh* ALabel);
  // Every visible mesh under AParent, depth first, except those in AExcept.
  void AddMeshesUnder(ui::TFmxObject* AParent, const std::vector<vantrel::TVantrelMesh*>& AExcept = {});
  // Builds the acceleration structure; Cast commits on first use too.
  void Commit();
  TRayHit Cast(const rtl::TPoint3D& AOrigin, const rtl::TPoint3D& ADirection, float ANear = 0,
               float AFar = std::numeric_limits<float>::infinity()) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Lambert's cosine and the Blinn-Phong highlight for one light, in the forms the reference scenes
// compare against: N . L clamped at 0, and (N . H)^shininess where N . L > 0.
float LambertTerm(const rtl::TPoint3D& ANormal, const rtl::TPoint3D& AToLight);
float BlinnPhongTerm(const rtl::TPoint3D& ANormal, const rtl::TPoint3D& AToLight, const rtl::TPoint3D& AToEye,
                     float AShininess);
// The GGX microfacet specular term (D * V, the Fresnel factor left to the caller) with
// alpha = roughness squared.
float GGXSpecular(const rtl::TPoint3D& ANormal, const rtl::TPoint3D& AToLight, const rtl::TPoint3D& AToEye,
                  float ARoughness);

// Metrics. A mask is one flag per pixel, row by row.
using TMask = std::vector<bool>;
// The share of pixels where the two masks agree.
double MaskAgreement(const TMask& AFirst, const TMask& ASecond);
// The pixels whose 3 x 3 neighbourhood all carry the same label as themselves (labels: one int per
// pixel, e.g. which object a camera ray hits): the interior, away from silhouettes and edges.
TMask Interior(const std::vector<int>& ALabels, int AWidth, int AHeight);
// The mean over the pixels of AMask of the largest per-channel difference (red, green, blue).
// NaN when the mask selects nothing.
double MeanError(const TPicture& AActual, const TPicture& AExpected, const TMask& AMask);
// The hue of a colour in degrees (0 .. 360, red 0, green 120, blue 240); 0 for a grey.
float Hue(const rtl::TAlphaColorF& AColor);
// The largest channel minus the smallest: 0 for greys.
float Chroma(const rtl::TAlphaColorF& AColor);
float Luma(const rtl::TAlphaColorF& AColor);

class ReferenceSceneGL : public ViewportSceneGL {
protected:
  void TearDown() override;

  // The scene host and its viewport of AWidth x AHeight pixels, cleared to ABackground, rendering
  // its frames on request only. A scene made before is freed first, so one test may build
  // several scenes in turn (the compiled programs are kept).
  void MakeViewport(int AWidth = 64, int AHeight = 64, rtl::TAlphaColor ABackground = 0xFF000000);
  // A framework camera at AEye aimed at a dummy at ATarget, made the viewport's camera.
  vantrel::TVantrelCamera* LookAt(const rtl::TPoint3D& AEye, const rtl::TPoint3D& ATarget, float AAngleOfView = 45);
  // A component of class T owned by the scene host (material sources, passes' helpers, ...). Only
  // after MakeViewport: made before, it would have no owner and outlive the test, or die with the
  // scene MakeViewport replaces.
  template <class T> T* Make() {
    if (!FScene)
      throw std::logic_error("ReferenceSceneGL::Make before MakeViewport");
    return rtl::New<T>(FScene.get());
  }
  // A material source that shows AColor unlit (ambient, specular and emissive black): exact for
  // colours whose channels are 0 or 1, which the unlit merge squares.
  ui::TMaterialSource* FlatColour(rtl::TAlphaColor AColor);
  // A subdivided cube of the given size at APosition, a child of the viewport.
  vantrel::TVantrelCube* AddCube(const rtl::TPoint3D& APosition, const rtl::TPoint3D& ASize,
                                 ui::TMaterialSource* ASource);
  // A UV sphere of ARadius at ACentre (ASegments around, half as many from pole to pole) with
  // exact normals and tangents, a child of the viewport.
  vantrel::TVantrelMesh* AddSphere(const rtl::TPoint3D& ACentre, float ARadius, ui::TMaterialSource* ASource,
                                   int ASegments = 24);
  // A flat square of ASize in the plane through ACentre with normal ANormal (one quad, two sided
  // for the ray cast), a child of the viewport; texture coordinates 0 .. 1 over the square.
  vantrel::TVantrelMesh* AddQuad(const rtl::TPoint3D& ACentre, const rtl::TPoint3D& ANormal, float ASize,
                                 ui::TMaterialSource* ASource);
  // A light of the kind at APosition, white unless given; directional and spot lights point from
  // APosition towards ATarget (they are aimed by rotation).
  vantrel::TVantrelLight* AddLight(ui::TLightType AType, const rtl::TPoint3D& APosition,
                                   const rtl::TPoint3D& ATarget = {}, rtl::TAlphaColor AColor = 0xFFFFFFFF);

  // One manual frame and the viewport's screenshot. The first call shows the scene host once,
  // which brings the viewport up.
  TPicture Render();
  // The camera ray through the centre of pixel (AX, AY), world space, unit direction.
  void CameraRay(int AX, int AY, rtl::TPoint3D& AOrigin, rtl::TPoint3D& ADirection);
  // The camera's position in world space.
  rtl::TPoint3D EyePosition() const;
  // A Embree scene of the viewport's visible meshes, built on first use after each Render.
  TRayScene& Rays();
  // Per pixel: which mesh the camera ray hits first (index into AMeshes, -1 for none of them or
  // a miss).
  std::vector<int> HitLabels(const std::vector<vantrel::TVantrelMesh*>& AMeshes);
  // The CPU picture: AShade gives each pixel's colour from its camera ray's first hit (or miss).
  TPicture Trace(const std::function<rtl::TAlphaColorF(const TRayHit&, const rtl::TPoint3D& ADirection)>& AShade);
  // Saves APicture for the contact sheet as "<ALabel>.png" in VANTREL_PICTURES_DIR, its spaces and
  // slashes written as underscores (nothing when that is unset).
  void SavePicture(const TPicture& APicture, const std::string& ALabel);

  vantrel::TVantrelCamera* FCamera = nullptr;

private:
  bool FShown = false;
  std::unique_ptr<TRayScene> FRays;
};

} // namespace vtest
