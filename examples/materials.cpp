// Materials: one cube for each of four shading models, side by side, under one light. Each source
// is a component of its own; any number of meshes may share one.

#include "example_scene.h"
#include "materials/Vantrel.Material.Blinn.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.PBR.h"
#include "materials/Vantrel.Material.Phong.h"
#include "scene/Vantrel.Cube.h"
#include "ui/controls3d.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "materials.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);
    auto* lambert = New<TVantrelLambertMaterialSource>(scene.Owner());
    auto* phong = New<TVantrelPhongMaterialSource>(scene.Owner());
    auto* blinn = New<TVantrelBlinnMaterialSource>(scene.Owner());
    auto* pbr = New<TVantrelPBRMaterialSource>(scene.Owner());
    lambert->SetDiffuse(claTomato);
    phong->SetDiffuse(0xFF2E8B57); // sea green
    phong->SetShininess(8);
    blinn->SetDiffuse(0xFF4169E1); // royal blue
    blinn->SetShininess(64);
    pbr->SetDiffuse(0xFFFFD700); // gold
    pbr->SetMetallicBias(0.8f);
    pbr->SetRoughnessBias(0.3f);

    // No pictures here: the first three show their diffuse colour alone. The physically based
    // model reads its base colour from a texture; a white one leaves the diffuse colour.
    TVantrelDefaultMaterialSource* untextured[] = {lambert, phong, blinn};
    for (TVantrelDefaultMaterialSource* source : untextured)
      source->SetUseTexturing(false);
    TBitmap white(1, 1);
    white.Clear(claWhite);
    pbr->SetTexture(&white);

    TVantrelDefaultMaterialSource* sources[] = {lambert, phong, blinn, pbr};
    for (int i = 0; i < 4; ++i) {
      auto* cube = scene.Add<TVantrelCube>();
      cube->SetMaterialSource(sources[i]);
      cube->Position()->SetPoint({-2.25f + 1.5f * i, 0, 0});
      cube->RotationAngle()->SetPoint({25, 35, 0});
    }
    scene.AddPointLight({1, -3, -6});
    scene.LookFrom({0, -1, -6}, scene.Add<TDummy>());
    scene.Save(AFile);
  });
}
