// Draws a lit tomato cube with the installed framework: the units start on the surfaceless EGL
// context, a 64 x 64 viewport renders one frame of a cube whose Lambert material comes from a form
// embedded at build time (registered under its root class name), and the centre pixel must show
// the lit cube, not the background. Exits 0 when it does, 1 (with the reason) when not.

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "Vantrel.Units.h"
#include "context/Vantrel.Context.GLES.Windows.h"
#include "context/Vantrel.Context.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/filer.h"
#include "rtl/resources.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/scene.h"
#include "ui/shaders.h"

void RegisterCubeMaterialForm();

namespace {

using namespace vantrel;

constexpr int32_t Size = 64;
// Blue, so that neither the background nor an unlit (black) face passes for the lit cube.
constexpr TAlphaColor Background = 0xFF0000FF;

TAlphaColor DrawCentrePixel() {
  auto scene = MakeOwned<TCustomScene>(nullptr);
  scene->SetSceneScale(1);
  scene->SetSize(Size, Size);
  auto* viewport = New<TVantrelViewport>(scene.get());
  viewport->SetColor(Background);
  viewport->SetUseFixedFrameRate(false);

  auto* material = New<TVantrelLambertMaterialSource>(scene.get());
  {
    TResourceStream stream("TVANTRELLAMBERTMATERIALSOURCE");
    TReader reader(stream);
    reader.ReadRootComponent(material);
  }
  auto* cube = New<TVantrelCube>(scene.get());
  cube->SetMaterialSource(material);
  cube->SetParent(viewport);

  auto* light = New<TVantrelLight>(scene.get());
  light->SetLightType(TLightType::Point);
  light->Position()->SetPoint({2.5f, -5, -5});
  light->SetParent(viewport);

  auto* camera = New<TVantrelCamera>(scene.get());
  camera->SetParent(viewport);
  camera->Position()->SetPoint({1.2f, -1.5f, -3});
  camera->SetTarget(cube);
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);

  // The first paint brings the viewport up; the frame is then rendered on request.
  Application().ProcessMessages();
  viewport->SetManualRendering(true);
  viewport->RenderManual();

  TBitmapData data;
  if (!viewport->Bitmap()->Map(TMapAccess::Read, data))
    throw std::runtime_error("the viewport's image does not map for reading");
  const TAlphaColor centre = data.GetPixel(Size / 2, Size / 2);
  viewport->Bitmap()->Unmap(data);
  return centre;
}

} // namespace

int main() {
  int result = 1;
  vantrel::InitializeUnits();
  RegisterCubeMaterialForm();
  try {
    const TAlphaColor centre = DrawCentrePixel();
    const int red = (centre >> 16) & 0xFF, green = (centre >> 8) & 0xFF, blue = centre & 0xFF;
    // The lit tomato face: red leads, and brightly.
    if (red > green && red > blue && red >= 64) {
      std::printf("centre pixel %08X: the lit cube\n", unsigned(centre));
      result = 0;
    } else {
      std::fprintf(stderr, "centre pixel %08X is not the lit tomato cube\n", unsigned(centre));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "drawing failed: %s\n", error.what());
  }
  UnRegisterResource("TVANTRELLAMBERTMATERIALSOURCE");
  vantrel::TVantrelContext::FreePrograms();
  ui::TShaderManager::Clear();
  vantrel::FinalizeUnits();
  vantrel::FinalizeContextWindows();
  return result;
}
