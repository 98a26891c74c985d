// Normal and parallax maps: the same tiles on two squares, the left with a normal map only, the
// right with a parallax depth map as well, lit from the upper left. A normal map is a tangent-space
// map as painting and baking tools write it: red is x (right along the texture), green is y (up
// the picture), blue is z (out of the surface), each stored as (n + 1) / 2, so flat is
// (128, 128, 255). A depth map is grey: white is deep, black is the surface. The maps come from
// examples/assets (make_surface_maps.py made them from one height field).

#include "example_scene.h"
#include "materials/Vantrel.Material.NormalMap.h"
#include "materials/Vantrel.Material.POM.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "surface_maps.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);
    // The sources copy the pictures: the bitmaps may go once they are set.
    TOwned<TBitmap> colour(TBitmap::CreateFromFile(example::Asset("tiles_colour.png")));
    TOwned<TBitmap> normals(TBitmap::CreateFromFile(example::Asset("tiles_normal.png")));
    TOwned<TBitmap> depth(TBitmap::CreateFromFile(example::Asset("tiles_depth.png")));

    // NormalIntensity scales the map's z before the normal is normalised: 1 shows the map as it
    // is, below 1 steepens its slopes, above 1 flattens them (0 to 10).
    auto* bumpy = New<TVantrelNormalMapMaterialSource>(scene.Owner());
    bumpy->SetDiffuse(claWhite);
    bumpy->SetTexture(colour.get());
    bumpy->SetNormalMap(normals.get());
    bumpy->SetNormalIntensity(1);

    // The parallax material reads NormalIntensity as the depth of its map as well: white lies that
    // many texture widths below the surface.
    auto* deep = New<TVantrelPOMMaterialSource>(scene.Owner());
    deep->SetDiffuse(claWhite);
    deep->SetTexture(colour.get());
    deep->SetNormalMap(normals.get());
    deep->SetParallaxOcclusionMap(depth.get());
    deep->SetNormalIntensity(0.08f);

    for (auto [material, x] :
         {std::pair<TVantrelDefaultMaterialSource*, float>{bumpy, -1.1f}, {deep, 1.1f}}) {
      auto* square = scene.Add<TVantrelCube>();
      square->SetMaterialSource(material);
      square->SetWidth(2);
      square->SetHeight(2);
      square->SetDepth(0.02f);
      square->Position()->SetX(x);
    }

    scene.AddPointLight({-3, -3, -3});
    auto* target = scene.Add<TDummy>();
    scene.LookFrom({0.8f, -1.2f, -4}, target);
    scene.Save(AFile);
  });
}
