#pragma once
// What every recipe shares with the guide's first page (first_frame.cpp): the units started and
// finished around the program's body, an off-screen scene of 320 x 240 with a viewport filling it,
// a camera looking at a point, a point light, and one frame saved as PNG beside the program (or
// where its first argument says).

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Vantrel.Units.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Light.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/scene.h"

namespace example {

using namespace vantrel;

class TExampleScene {
public:
  explicit TExampleScene(TAlphaColor ABackground) : FScene(MakeOwned<TCustomScene>(nullptr)) {
    FScene->SetSize(320, 240);
    FViewport = New<TVantrelViewport>(FScene.get());
    FViewport->SetColor(ABackground);
  }
  // Components are owned by the scene and freed with it.
  TComponent* Owner() const { return FScene.get(); }
  TVantrelViewport* Viewport() const { return FViewport; }
  // A component of class T owned by the scene and placed in the viewport.
  template <class T> T* Add() {
    auto* item = New<T>(Owner());
    item->SetParent(FViewport);
    return item;
  }
  // The camera the viewport renders with, at APosition and turned towards ATarget.
  TVantrelCamera* LookFrom(const TPoint3D& APosition, TControl3D* ATarget) {
    auto* camera = Add<TVantrelCamera>();
    camera->Position()->SetPoint(APosition);
    camera->SetTarget(ATarget);
    FViewport->SetCamera(camera);
    FViewport->SetUsingDesignCamera(false);
    return camera;
  }
  TVantrelLight* AddPointLight(const TPoint3D& APosition) {
    auto* light = Add<TVantrelLight>();
    light->SetLightType(TLightType::Point);
    light->Position()->SetPoint(APosition);
    return light;
  }
  // One frame now, saved as a PNG.
  void Save(const std::string& AFile) {
    FViewport->RenderFrame();
    TOwned<TBitmap> picture(FViewport->MakeScreenshot());
    picture->SaveToFile(AFile);
    std::printf("saved %s (%dx%d)\n", AFile.c_str(), picture->Width(), picture->Height());
  }

private:
  TOwned<TCustomScene> FScene;
  TVantrelViewport* FViewport = nullptr;
};

// The folder the running program is in: its build folder, where an example writes what it makes
// unless told otherwise, so that nothing lands in the folder it was started from.
inline std::filesystem::path ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A file of examples/assets (the folder is compiled in by examples/CMakeLists.txt).
inline std::string Asset(const std::string& AName) {
  return (std::filesystem::path(EXAMPLE_ASSETS) / AName).string();
}

// A file named AName in the folder of AFile: where an example writes what it makes on the way.
inline std::string Beside(const std::string& AFile, const std::string& AName) {
  return (std::filesystem::path(AFile).parent_path() / AName).string();
}

// Runs ABody between the units' start and end with the output file (the first argument, else
// ADefaultName in the program's folder) and the other arguments; an exception is reported and the
// program returns 1.
inline int Run(int argc, char** argv, const char* ADefaultName,
               const std::function<void(const std::string&, const std::vector<std::string>&)>& ABody) {
  const std::string file = argc > 1 ? argv[1] : (ProgramFolder() / ADefaultName).string();
  const std::vector<std::string> arguments(argv + (argc > 1 ? 2 : 1), argv + argc);
  return ui::RunApplication(
      [&] {
        InitializeUnits();
        ABody(file, arguments);
      },
      [] { FinalizeUnits(); });
}

} // namespace example
