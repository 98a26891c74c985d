// Mipmapped textures: two floors with the same fine checker repeated along them, seen at a low
// angle. A texture is sampled from its full-size picture unless its pool entry asks for mipmaps:
// the left floor's far end shimmers into stripes, the right one's fades to an even grey.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.Types.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "mipmaps.png", [](const std::string& AFile, const auto& AArguments) {
    const std::string picture = AArguments.empty() ? example::Asset("checker.png") : AArguments[0];
    example::TExampleScene scene(0xFF203040);
    TOwned<TBitmap> checker(TBitmap::CreateFromFile(picture));

    for (const bool mipmapped : {false, true}) {
      auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
      material->SetDiffuse(claWhite);
      material->SetTexture(checker.get());
      // The picture repeats 2 times across the floor and 24 times along it.
      material->SetTextureTiling(0, {2, 24});
      if (mipmapped) {
        // The texture's pool entry ("Texture0") holds its sampling: repeat, linear filters, and
        // the MipMaps style. The bulk setter does not notify: the texture is set again so that
        // the material builds it anew with its mipmaps.
        TVantrelBitmapPoolEntry* entry = material->FindBitmapEntryByName("Texture0");
        entry->SetExtendedProperties(TVantrelTextureWrap::Repeated, TVantrelTextureWrap::Repeated,
                                     TVantrelTextureWrap::Repeated, TTextureFilter::Linear,
                                     TTextureFilter::Linear, claBlack, {TTextureStyle::MipMaps});
        material->SetTexture(checker.get());
      }
      auto* floor = scene.Add<TVantrelCube>();
      floor->SetMaterialSource(material);
      floor->SetWidth(3);
      floor->SetHeight(0.1f);
      floor->SetDepth(36);
      floor->Position()->SetPoint({mipmapped ? 1.6f : -1.6f, 0, 17});
    }

    scene.AddPointLight({0, -6, 2});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0, 6});
    scene.LookFrom({0, -1.2f, -2}, target);
    scene.Save(AFile);
  });
}
