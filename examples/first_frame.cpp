// From an empty folder to a PNG: a lit tomato cube rendered off screen into first_frame.png beside
// the program (or into the file named by the first argument).

#include <cstdio>
#include <filesystem>
#include <string>

#include "Vantrel.Units.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/scene.h"

using namespace vantrel;

int main(int argc, char** argv) {
  // The folder the program is in (its build folder), not the folder it was started from.
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string file = argc > 1 ? argv[1] : (folder / "first_frame.png").string();
  return ui::RunApplication(
      [&] {
        InitializeUnits();
        // An off-screen scene of 320 x 240 pixels; the viewport fills it.
        TOwned<TCustomScene> scene = MakeOwned<TCustomScene>(nullptr);
        scene->SetSize(320, 240);
        auto* viewport = New<TVantrelViewport>(scene.get());
        viewport->SetColor(0xFF203040);

        // A cube with a lit Lambert material, turned so that three faces show.
        auto* material = New<TVantrelLambertMaterialSource>(scene.get());
        material->SetDiffuse(claTomato);
        auto* cube = New<TVantrelCube>(scene.get());
        cube->SetMaterialSource(material);
        cube->RotationAngle()->SetPoint({20, 35, 0});
        cube->SetParent(viewport);

        // A white point light above the cube and in front of it, a little to the right (Y points
        // down).
        auto* light = New<TVantrelLight>(scene.get());
        light->SetLightType(TLightType::Point);
        light->Position()->SetPoint({1, -3, -5});
        light->SetParent(viewport);

        // A camera in front of the cube, looking at it.
        auto* camera = New<TVantrelCamera>(scene.get());
        camera->Position()->SetPoint({0, 0, -4});
        camera->SetTarget(cube);
        camera->SetParent(viewport);
        viewport->SetCamera(camera);
        viewport->SetUsingDesignCamera(false);

        // One frame, now, then the frame as a PNG.
        viewport->RenderFrame();
        TOwned<TBitmap> picture(viewport->MakeScreenshot());
        picture->SaveToFile(file);
        std::printf("saved %s (%dx%d)\n", file.c_str(), picture->Width(), picture->Height());
      },
      [] { FinalizeUnits(); });
}
