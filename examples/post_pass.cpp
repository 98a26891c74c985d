// Post passes: the finished frame through a fragment function of your own. Here the picture is
// toned sepia and darkened towards its corners.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.Passes.PostFX.h"
#include "rtl/stringlist.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

// The pass calls SurfaceShader once per pixel; _RenderedTexture holds the frame so far and
// DATA.TexCoord0 the pixel's place in it (0 to 1).
constexpr const char* Sepia = R"(vec3 SurfaceShader(inout TLocals DATA){
  vec3 c = tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb;
  float grey = dot(c, vec3(0.299, 0.587, 0.114));
  vec2 d = DATA.TexCoord0.xy - vec2(0.5);
  return grey * vec3(1.2, 1.0, 0.75) * (1.0 - dot(d, d) * 1.5);
})";

int main(int argc, char** argv) {
  return example::Run(argc, argv, "post_pass.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF406080);
    auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
    material->SetUseTexturing(false);
    material->SetDiffuse(claTomato);
    auto* cube = scene.Add<TVantrelCube>();
    cube->SetMaterialSource(material);
    cube->RotationAngle()->SetPoint({20, 35, 0});
    scene.AddPointLight({1, -3, -5});
    scene.LookFrom({0, 0, -4}, cube);

    // A pass needs an id, its key in the context's table of passes: CreateController sets it
    // before the pass is built. Linked to the viewport, it runs after the main pass every frame.
    auto* pass = static_cast<TVantrelRenderPassPostFX*>(TVantrelRenderPassController::CreateController(
        TVantrelRenderPassPostFX::StaticClass(), scene.Owner(), "Sepia"));
    TStringList lines;
    lines.SetText(Sepia);
    pass->SetSurfaceShader(&lines);
    pass->SetViewport(scene.Viewport());
    scene.Save(AFile);
  });
}
