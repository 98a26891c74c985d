// The composite renderer's last two steps and its resize against the plain GL calls they come down
// to, on the shared EGL context, each pair measured in the same run:
//   Composite  Composite with the deferred composite and FXAA 1 (one frame's main-pass brackets,
//              then glFinish), at 640x480 (argument 0) and 16x16 (argument 1)
//              vs the same two shader texts linked by hand, the same G-buffer textures, the
//              1200-byte block uploaded, two full-target draws with one frame-buffer switch, glFinish
//   Resize     one viewport resize, alternating 640x480 and 641x481 (Mesa's shader cache warm) (context, composite texture,
//              G-buffer, internal passes)
//              vs creating the same seven textures and two frame buffers with plain GL
// The library's interleaved repetitions print each pair's ratio for scale; the Composite goals
// (framework time at most 1.2 times the raw time at 640x480, at most 3.0 times at 16x16, where the
// per-frame cost shows) are judged afterwards on alternating rounds of one frame of each side
// (support/paired_rounds.h): the library's medians moved from run to run on this shared machine
// (16x16: 1.08, 1.36, 1.08 in three idle runs).
// Both sides of Composite must leave the same merged colour in their output; a side that draws
// nothing fails the program at the end.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Vantrel.Units.h"
#include "rendering/Vantrel.Controller.Passes.Deferred.Composite.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Viewport.h"
#include "support/bench_setup.h"
#include "support/gl_full_target.h"
#include "support/gl_start.h"
#include "support/pair_reporter.h"
#include "support/paired_rounds.h"

namespace {

using namespace vantrel;

constexpr std::array<std::pair<int, int>, 2> Sizes{{{640, 480}, {16, 16}}};
constexpr std::array<double, 2> CostGoals{1.2, 3.0};
constexpr std::array<int, 2> Rounds{201, 401};
// The merged colour of albedo (0.8, 0.4, 0.2) with the viewport's default settings.
constexpr std::array<uint8_t, 3> Expected{204, 102, 51};

void ClearTexture(GLuint ATexture, const std::array<float, 4>& AColor) {
  // A clear obeys the scissor test and the colour mask, whatever the framework left set.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ATexture, 0);
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &buffer);
  glClearBufferfv(GL_COLOR, 0, AColor.data());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

bool CentreIsExpected(GLuint ATexture, int AWidth, int AHeight) {
  std::vector<uint8_t> pixels(size_t(AWidth) * size_t(AHeight) * 4);
  glBindTexture(GL_TEXTURE_2D, ATexture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const size_t at = (size_t(AHeight / 2) * size_t(AWidth) + size_t(AWidth / 2)) * 4;
  for (int channel = 0; channel < 3; ++channel)
    if (std::abs(int(pixels[at + size_t(channel)]) - int(Expected[size_t(channel)])) > 2) {
      std::printf("centre pixel (%d, %d, %d) instead of (%d, %d, %d)\n", pixels[at], pixels[at + 1], pixels[at + 2],
                  Expected[0], Expected[1], Expected[2]);
      return false;
    }
  return true;
}

// A viewport of the given size on a root component, its G-buffer albedo filled.
class TViewportScene {
public:
  TViewportScene(int AWidth, int AHeight) : FRoot(MakeOwned<TFmxObject>(nullptr)) {
    FViewport = New<TVantrelViewport>(FRoot.get());
    FViewport->SetSize(float(AWidth), float(AHeight));
    FViewport->SetFXAA(1);
    Fill();
  }
  TCompositeRenderer& Main() { return *dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer()); }
  TVantrelViewport& Viewport() { return *FViewport; }
  // What the frame's opaque and translucent phases would leave: the albedo, and nothing else.
  void Fill() {
    ClearTexture(GLuint(Main().GetAlbedoTexture()->Handle()), {0.8f, 0.4f, 0.2f, 1});
    for (TVantrelTexture* texture : {Main().GetTranslucentAlbedoTexture(), Main().GetAlphaTexture(),
                                     Main().GetPositionTexture(), Main().GetNormalsTexture(),
                                     Main().GetEmissiveTexture()})
      ClearTexture(GLuint(texture->Handle()), {0, 0, 0, 0});
  }
  void Frame() {
    Main().SetAttachedRenderer(nullptr);
    TRenderContext context = TRenderContext::Create(Main().GetSharedContext(), FViewport, {}, {});
    Main().BeginMainRenderPass(TMatrix3D::Identity(), 45);
    Main().Composite(&context);
    Main().EndMainRenderPass();
  }
  GLuint Output() {
    auto* fxaa = dynamic_cast<TVantrelRenderPassFXAA*>(Main().GetInternalController(TInternalPassKind::FXAA));
    return GLuint(fxaa->GetFinalOutputTexture()->Handle());
  }

private:
  TOwned<TFmxObject> FRoot;
  TVantrelViewport* FViewport = nullptr;
};

bool GFrameworkDrew[2] = {};
bool GRawDrew[2] = {};

void BM_Composite_Framework(benchmark::State& AState) {
  const auto [width, height] = Sizes[size_t(AState.range(0))];
  TViewportScene scene(width, height);
  scene.Frame(); // programs linked, pass objects made
  for (auto _ : AState) {
    scene.Frame();
    glFinish();
  }
  GFrameworkDrew[AState.range(0)] = CentreIsExpected(scene.Output(), width, height);
  if (glGetError() != GL_NO_ERROR)
    AState.SkipWithError("GL error after the framework's composite");
}

using vbench::LinkFullTargetProgram;

GLuint MakeTexture(GLenum AFormat, GLenum AUpload, GLenum AType, int AWidth, int AHeight) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(AFormat), AWidth, AHeight, 0, AUpload, AType, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// The raw side: the same two shader texts linked by hand, its own merged and smoothed targets,
// reading the G-buffer of the scene it is given.
class TRawComposite {
public:
  TRawComposite(TViewportScene& AScene, int AWidth, int AHeight)
      : FWidth(AWidth), FHeight(AHeight),
        FComposite(LinkFullTargetProgram(TDeferredCompositeMaterial::VertexShaderText(), TDeferredCompositeMaterial::PixelShaderText())),
        FFxaa(LinkFullTargetProgram(TFXAAMaterial::VertexShaderText(), TFXAAMaterial::PixelShaderText())),
        FMerged(MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, AWidth, AHeight)),
        FSmoothed(MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, AWidth, AHeight)) {
    TCompositeRenderer& main = AScene.Main();
    glGenFramebuffers(2, FFbos);
    for (auto [fbo, texture] : {std::pair{FFbos[0], FMerged}, std::pair{FFbos[1], FSmoothed}}) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FData.Saturation = {0, 1.5f, 0};
    glGenBuffers(1, &FBlock);
    FInputs = {GLuint(main.GetAlbedoTexture()->Handle()),   GLuint(main.GetTranslucentAlbedoTexture()->Handle()),
               GLuint(main.GetAlphaTexture()->Handle()),    GLuint(main.GetPositionTexture()->Handle()),
               GLuint(main.GetNormalsTexture()->Handle()),  GLuint(main.GetEmissiveTexture()->Handle())};
  }
  ~TRawComposite() {
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &FBlock);
    glDeleteFramebuffers(2, FFbos);
    glDeleteTextures(1, &FMerged);
    glDeleteTextures(1, &FSmoothed);
    glDeleteProgram(FComposite);
    glDeleteProgram(FFxaa);
  }
  TRawComposite(const TRawComposite&) = delete;
  TRawComposite& operator=(const TRawComposite&) = delete;

  void Run() {
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static constexpr const char* samplers[] = {"_AlbedoTexture",   "_TranslucentAlbedoTexture", "_AlphaTexture",
                                               "_PositionTexture", "_NormalsTexture",           "_EmissiveTexture"};
    glViewport(0, 0, FWidth, FHeight);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBindVertexArray(FRect.Vao);
    glBindFramebuffer(GL_FRAMEBUFFER, FFbos[0]);
    glUseProgram(FComposite);
    glBindBuffer(GL_UNIFORM_BUFFER, FBlock);
    glBufferData(GL_UNIFORM_BUFFER, sizeof FData, &FData, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlock);
    glUniformBlockBinding(FComposite, glGetUniformBlockIndex(FComposite, "CompositeShaderData"), 0);
    glUniformMatrix4fv(glGetUniformLocation(FComposite, "_ModelViewProjMatrix"), 1, GL_FALSE, identity);
    for (GLuint unit = 0; unit < 6; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, FInputs[unit]);
      glUniform1i(glGetUniformLocation(FComposite, samplers[unit]), GLint(unit));
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, FFbos[1]);
    glUseProgram(FFxaa);
    glUniformMatrix4fv(glGetUniformLocation(FFxaa, "_ModelViewProjMatrix"), 1, GL_FALSE, identity);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, FMerged);
    glUniform1i(glGetUniformLocation(FFxaa, "_Input"), 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }
  GLuint Output() const { return FSmoothed; }

private:
  int FWidth, FHeight;
  GLuint FComposite, FFxaa, FMerged, FSmoothed;
  GLuint FFbos[2] = {};
  GLuint FBlock = 0;
  vbench::TFullTargetRect FRect;
  TCompositeShaderData FData;
  std::array<GLuint, 6> FInputs{};
};

void BM_Composite_Raw(benchmark::State& AState) {
  const auto [width, height] = Sizes[size_t(AState.range(0))];
  // The same G-buffer the framework reads, from its own viewport.
  TViewportScene scene(width, height);
  TRawComposite raw(scene, width, height);
  raw.Run();
  for (auto _ : AState) {
    raw.Run();
    glFinish();
  }
  GRawDrew[AState.range(0)] = CentreIsExpected(raw.Output(), width, height);
  if (glGetError() != GL_NO_ERROR)
    AState.SkipWithError("GL error after the raw composite");
}

int GProgramsAfterResizes = -1;
int GProgramsBeforeResizes = -1;

void BM_Resize_Framework(benchmark::State& AState) {
  TViewportScene scene(640, 480);
  scene.Frame();
  GProgramsBeforeResizes = TVantrelContext::ProgramCount();
  bool odd = false;
  for (auto _ : AState) {
    odd = !odd;
    scene.Viewport().SetSize(odd ? 641 : 640, odd ? 481 : 480);
    glFinish();
  }
  scene.Frame();
  GProgramsAfterResizes = TVantrelContext::ProgramCount();
}

void BM_Resize_Raw(benchmark::State& AState) {
  struct TFormat {
    GLenum Internal, Upload, Type;
  };
  const TFormat formats[] = {{GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},  {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
                             {GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT},   {GL_R16F, GL_RED, GL_HALF_FLOAT},
                             {GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT},   {GL_RGB16F, GL_BGR, GL_HALF_FLOAT},
                             {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE}};
  std::array<GLuint, 7> textures{};
  std::array<GLuint, 2> fbos{};
  GLuint depth = 0;
  bool odd = false;
  const auto release = [&] {
    glDeleteFramebuffers(2, fbos.data());
    glDeleteTextures(7, textures.data());
    glDeleteRenderbuffers(1, &depth);
  };
  for (auto _ : AState) {
    odd = !odd;
    const int width = odd ? 641 : 640, height = odd ? 481 : 480;
    release();
    for (size_t index = 0; index < textures.size(); ++index)
      textures[index] = MakeTexture(formats[index].Internal, formats[index].Upload, formats[index].Type, width, height);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glGenFramebuffers(2, fbos.data());
    for (size_t buffer = 0; buffer < 2; ++buffer) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbos[buffer]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1 + buffer], 0);
      for (GLenum slot = 1; slot <= 4; ++slot)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + slot, GL_TEXTURE_2D, textures[2 + slot], 0);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
  release();
}

void RegisterPair(const char* ACase, void (*AOurs)(benchmark::State&), void (*APeer)(benchmark::State&),
                  const std::vector<int64_t>& AArguments) {
  for (int64_t argument : AArguments)
    for (auto [suffix, function] : {std::pair{"_Framework", AOurs}, std::pair{"_Raw", APeer}})
      benchmark::RegisterBenchmark((std::string("BM_") + ACase + suffix).c_str(), function)
          ->Arg(argument)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

class TRatioReporter : public vbench::TPairReporter {
public:
  bool PrintRatio(const std::string& ACase, const std::string& AArgument, const char* ALabel,
                  bool AJudgedOnRounds) const {
    const auto times = Times(ACase, AArgument);
    if (!times) {
      std::printf("  %-10s %-8s not measured\n", ACase.c_str(), ALabel);
      return false;
    }
    const double ratio = times->Ours / times->Peer;
    std::printf("  %-10s %-10s %9.3f ms / %9.3f ms = %.2f (min %.2f)%s\n", ACase.c_str(), ALabel, times->Ours,
                times->Peer, ratio, times->OursMin / times->PeerMin,
                AJudgedOnRounds ? ", for scale: the goal is judged on rounds" : "");
    return true;
  }
};

} // namespace

int main(int argc, char** argv) {
  if (!vbench::StartDefaultGLContext()) {
    std::printf("no OpenGL 4.3 context; nothing measured\n");
    return 0;
  }
  InitializeUnits();
  RegisterPair("Composite", BM_Composite_Framework, BM_Composite_Raw, {0, 1});
  RegisterPair("Resize", BM_Resize_Framework, BM_Resize_Raw, {0});
  // Interleaved repetitions: both sides of a ratio see the same machine (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nFramework time / raw peer time, same run (median over repetitions, minimum beside it):\n");
  bool met = reporter.PrintRatio("Composite", "0", "640x480", true);
  met &= reporter.PrintRatio("Composite", "1", "16x16", true);
  met &= reporter.PrintRatio("Resize", "0", "per resize", false);
  std::printf("\nComposite, framework time / raw peer time in alternating rounds:\n");
  for (size_t index = 0; index < Sizes.size(); ++index) {
    const auto [width, height] = Sizes[index];
    TViewportScene scene(width, height);
    TRawComposite raw(scene, width, height);
    const std::string label = "  " + std::to_string(width) + "x" + std::to_string(height);
    met &= vbench::RunPairedRounds(
               Rounds[index],
               [&] {
                 scene.Frame();
                 glFinish();
               },
               [&] {
                 raw.Run();
                 glFinish();
               })
               .PrintCost(label.c_str(), CostGoals[index]);
    met &= CentreIsExpected(scene.Output(), width, height) && CentreIsExpected(raw.Output(), width, height);
  }
  for (int index = 0; index < 2; ++index)
    if (!GFrameworkDrew[index] || !GRawDrew[index]) {
      std::printf("Composite %s: a side did not leave the merged colour in its output\n", index ? "16x16" : "640x480");
      met = false;
    }
  if (GProgramsAfterResizes != GProgramsBeforeResizes) {
    std::printf("Resize: the program count went from %d to %d\n", GProgramsBeforeResizes, GProgramsAfterResizes);
    met = false;
  }
  FinalizeUnits();
  return met ? 0 : 1;
}
