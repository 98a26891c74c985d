// Textures: a picture file as the cube's diffuse texture. The texture's colour multiplies the
// material's diffuse colour, so the material is left white.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "textures.png", [](const std::string& AFile, const auto& AArguments) {
    const std::string picture = AArguments.empty() ? example::Asset("checker.png") : AArguments[0];
    example::TExampleScene scene(0xFF203040);

    auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
    material->SetDiffuse(claWhite);
    // The source copies the picture: the bitmap may go once it is set.
    TOwned<TBitmap> bitmap(TBitmap::CreateFromFile(picture));
    material->SetTexture(bitmap.get());

    auto* cube = scene.Add<TVantrelCube>();
    cube->SetMaterialSource(material);
    cube->RotationAngle()->SetPoint({20, 35, 0});
    scene.AddPointLight({1, -3, -5});
    scene.LookFrom({0, 0, -3.5f}, cube);
    scene.Save(AFile);
  });
}
