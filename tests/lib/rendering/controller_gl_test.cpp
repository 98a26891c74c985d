// The render-pass controller on a real viewport: defaults, registration in the viewport context's
// table, the Post chain through AttachedRenderer, the rectangle draw and its failures, sizes,
// matrices, control filters and events.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rendering_fixture.h"
#include "rtl/exceptions.h"
#include "scene/Vantrel.Mesh.h"
#include "support/canvas_probe.h"
#include "support/log_capture.h"

namespace {

using namespace rtest;
using vtest::TRGBA8;

// Fixture on the rendering fixture's viewport. Its helpers create passes, reach the main pass
// renderer's shared context, and look passes up by key in that context's render-pass table.
class ControllerGL : public RenderingGL {
protected:
  // Creates a controller of class T under AId, owned by the fixture's root. With ALink false the
  // pass never gets a viewport, so it has no renderer and no table entry. The static_cast relies
  // on CreateController returning an instance of T::StaticClass().
  template <class T = TTestPass> T* MakePass(const std::string& AId, bool ALink = true) {
    auto* pass = static_cast<T*>(TVantrelRenderPassController::CreateController(T::StaticClass(), &Root(), AId));
    if (ALink)
      pass->SetViewport(&Viewport());
    return pass;
  }
  // The dynamic_cast result is dereferenced unchecked, so the main pass renderer's shared context
  // must be a TVantrelContext for these tests to run.
  TVantrelContext& MainContext() {
    return *dynamic_cast<TVantrelContext*>(Viewport().MainPassRenderer()->GetSharedContext());
  }
  // Looks AId up in the main context's table and returns the entry, or nullptr when TryGetValue
  // finds no such key.
  TRenderPass* Entry(const std::string& AId) {
    TRenderPass* entry = nullptr;
    return MainContext().GetRenderPasses()->TryGetValue(AId, entry) ? entry : nullptr;
  }
  // Switches the main pass to the legacy renderer at 64 x 64 with a known background colour.
  // Setting 63 x 63 first makes the final 64 x 64 call differ from the size before it.
  void UseLegacyMain() {
    Viewport().SetRendererType(TRendererType::LegacyRenderer);
    Viewport().SetSize(63, 63);
    Viewport().SetSize(64, 64);
    Viewport().SetColor(0xFF336699); // (0.2, 0.4, 0.6)
  }
  // Compares the four corner texels with AExpected within Near's tolerance. Width serves for both
  // axes, so the texture must be square: a 64 x 64 texture is checked at (0,0), (63,0), (0,63) and
  // (63,63).
  static void ExpectCorners(TTexture* ATexture, TRGBA8 AExpected) {
    ASSERT_NE(ATexture, nullptr);
    const int last = ATexture->Width() - 1;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}, std::pair{last, last}}) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_TRUE(Near(TexturePixel(ATexture, x, y), AExpected));
    }
  }
};

class TInternalPass : public TPlainPass {
  RTL_CLASS(TInternalPass, TPlainPass)
public:
  using TPlainPass::TPlainPass;
  bool IsInternalRenderPass() const override { return true; }
};
RTL_DEFINE_CLASS(TInternalPass, "Tests.Rendering")

TEST_F(ControllerGL, DefaultsWithAndWithoutAViewport) {
  TPlainPass* linked = MakePass<TPlainPass>("L");
  TPlainPass* alone = MakePass<TPlainPass>("A", false);
  // The two cases differ only in what a viewport supplies. The linked pass reads the viewport's
  // 64-pixel width, scale 1 and a renderer; the lone pass reads width 0, scale 0 and no renderer.
  // Everything else must match for both.
  struct TCase {
    const char* Name;
    TPlainPass* Pass;
    int32_t Width;
    float Scale;
    bool HasRenderer;
  } cases[] = {{"linked", linked, 64, 1, true}, {"alone", alone, 0, 0, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlainPass& pass = *c.Pass;
    EXPECT_TRUE(pass.GetEnabled());
    EXPECT_EQ(pass.Get_Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass.GetMethod(), TRenderPassMethod::RenderListToFBO);
    EXPECT_EQ(pass.GetRenderProc(), TRenderPassRenderingProc::DefaultRendering);
    EXPECT_EQ(pass.GetIterations(), 1);
    EXPECT_EQ(pass.GetViewportSize().X, c.Width);
    EXPECT_EQ(pass.GetViewportScale(), c.Scale);
    EXPECT_FALSE(pass.GetOverwriteViewportSize());
    EXPECT_FALSE(pass.GetScaleViewportSize());
    EXPECT_FALSE(pass.GetOverwriteColor());
    EXPECT_EQ(pass.GetBackgroundColor(), 0u);
    EXPECT_EQ(pass.GetRendererType(), TRendererType::ForwardRenderer);
    EXPECT_EQ(pass.GetRendererFlags(),
              (TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}));
    // Compares bytes with a value-initialised table, so every slot of the default blend table,
    // padding included, has to be zero.
    const TBlendSettings cleared{};
    EXPECT_EQ(std::memcmp(&pass.GetBlendings(), &cleared, sizeof cleared), 0);
    EXPECT_EQ(pass.GetAllowedControls()->Count(), 0);
    EXPECT_EQ(pass.GetIgnoredControls()->Count(), 0);
    EXPECT_EQ(pass.GetRenderer() != nullptr, c.HasRenderer);
    EXPECT_EQ(pass.GetTextureMatrix(nullptr, false), TMatrix3D::Identity());
  }
  // Expected bias matrix: 0.5 in m11, m22 and m33 and 0.5 in the translation row. A coordinate c
  // in -1..1 goes to 0.5c + 0.5, so -1 maps to 0 and 1 maps to 1. Only the linked pass is asked
  // for it.
  TMatrix3D bias = TMatrix3D::Identity();
  bias.m11 = bias.m22 = bias.m33 = bias.m41 = bias.m42 = bias.m43 = 0.5f;
  EXPECT_EQ(linked->GetTextureMatrix(nullptr, true), bias);
}

TEST_F(ControllerGL, RegistrationFollowsIdTypeAndViewport) {
  // Counted first, so the checks hold however many entries the fixture's viewport already has.
  const int before = MainContext().GetRenderPasses()->Count();
  TPlainPass* pass = MakePass<TPlainPass>("");
  // A pass without Id runs too: it is entered under a key of its own, never the empty one.
  EXPECT_EQ(MainContext().GetRenderPasses()->Count(), before + 1);
  EXPECT_EQ(Entry(""), nullptr);
  ASSERT_NE(Entry(pass->TableKey()), nullptr);
  EXPECT_EQ(Entry(pass->TableKey())->GetController(), pass);
  // Copied before the rename so the old key can still be looked up after SetId.
  const std::string ownKey = pass->TableKey();
  pass->SetId("A");
  EXPECT_EQ(Entry(ownKey), nullptr) << "the own key goes with the Id";
  EXPECT_EQ(MainContext().GetRenderPasses()->Count(), before + 1);
  ASSERT_NE(Entry("A"), nullptr);
  EXPECT_EQ(Entry("A")->GetController(), pass);
  EXPECT_EQ(Entry("A")->GetContext(), pass->GetRenderPassContext());
  pass->SetId("B");
  EXPECT_EQ(Entry("A"), nullptr);
  ASSERT_NE(Entry("B"), nullptr);
  // Type changes reach the existing entry instead of creating a second one. Intermediate also adds
  // the entry to the context's intermediate list.
  pass->Set_Type(TRenderPassType::Post);
  EXPECT_EQ(Entry("B")->Get_Type(), TRenderPassType::Post);
  pass->Set_Type(TRenderPassType::Intermediate);
  EXPECT_TRUE(MainContext().GetIntermediatePasses().Contains(Entry("B")));
  // Unlinking removes the entry from both the table and the intermediate list, and leaves the
  // viewport's own pass list empty.
  pass->SetViewport(nullptr);
  EXPECT_EQ(Entry("B"), nullptr);
  EXPECT_EQ(MainContext().GetIntermediatePasses().Count(), 0);
  EXPECT_TRUE(Viewport().RenderPasses().empty());

  // A pass whose IsInternalRenderPass returns true is linked by MakePass but gets no entry, so the
  // count goes back to the value before the first pass.
  MakePass<TInternalPass>("I");
  EXPECT_EQ(Entry("I"), nullptr);
  EXPECT_EQ(MainContext().GetRenderPasses()->Count(), before);
}

// Records the events of a pass: name, iteration and whether the camera came back.
class TEventLog : public TObject {
public:
  TEventLog() = default;
  std::vector<std::string> Lines;
  // Renderer that preceded the pass, taken from GetPreviousRenderer inside BeginRender; Pass must
  // be set before the frame runs.
  TRenderer* PreviousAtBegin = nullptr;
  TVantrelRenderPassController* Pass = nullptr;
  // Camera saved at BeginRender, which EndRender compares against.
  TMatrix3D CameraAtBegin;

  // Runs first in every iteration. It logs the iteration, notes the previous renderer and saves
  // the camera for EndRender.
  void BeginRender(TObject*, TContext3D* AContext, int32_t ACount, TRenderPass*) {
    Lines.push_back("begin render " + std::to_string(ACount));
    PreviousAtBegin = Pass->GetPreviousRenderer();
    CameraAtBegin = AContext->CurrentCameraMatrix();
  }
  // Moves the camera to a translation by (5, 5, 5). EndRender then logs "camera back" only if the
  // pass restored the camera saved at BeginRender.
  void BeginSetup(TObject*, TContext3D* AContext, int32_t ACount, TRenderPass*) {
    Lines.push_back("begin setup " + std::to_string(ACount));
    AContext->SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D{5, 5, 5}));
  }
  void EndSetup(TObject*, TContext3D*, int32_t ACount, TRenderPass*) {
    Lines.push_back("end setup " + std::to_string(ACount));
  }
  void EndRender(TObject*, TContext3D* AContext, int32_t ACount, TRenderPass*) {
    Lines.push_back("end render " + std::to_string(ACount) +
                    (AContext->CurrentCameraMatrix() == CameraAtBegin ? " camera back" : " camera lost"));
  }
};

TEST_F(ControllerGL, PostPassesChainThroughTheAttachedRenderer) {
  UseLegacyMain();
  // Both registration orders run in one test, so p1 and p2 are picked by name rather than by
  // creation order.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "P2 registered first" : "P1 registered first");
    TTestPass* first = MakePass(reversed ? "P2" : "P1");
    TTestPass* second = MakePass(reversed ? "P1" : "P2");
    TTestPass* p1 = reversed ? second : first;
    TTestPass* p2 = reversed ? first : second;
    // Only P2 gets the Half rule, so the last output's corner colour differs between the two
    // orders.
    p2->Source().Material().Setup(TPassRule::Half);
    TEventLog log;
    log.Pass = p2;
    p2->OnBeginRender = TRenderPassEvent(&log, &TEventLog::BeginRender);

    RunPostFrame();
    // In both orders, P2's BeginRender sees the main pass renderer as its previous renderer.
    EXPECT_EQ(log.PreviousAtBegin, Viewport().MainPassRenderer());
    TTestPass* last = reversed ? p1 : p2;
    // The pass registered last owns the renderer attached to the main pass renderer. After the
    // frame the viewport's current renderer is the main one again.
    EXPECT_EQ(Viewport().MainPassRenderer()->GetAttachedRenderer(), last->GetRenderer());
    EXPECT_EQ(Viewport().CurrentRenderer(), Viewport().MainPassRenderer());
    ExpectCorners(last->GetOutputTexture(), reversed ? TRGBA8{230, 204, 179, 255} : TRGBA8{102, 77, 51, 255});

    if (!reversed) {
      // The renderer behind the entry is re-created: the entry asks for the new context.
      p1->UpdateOnResize();
      RunPostFrame();
      ExpectCorners(p2->GetOutputTexture(), TRGBA8{102, 77, 51, 255});
      // Resizing P1 to 32 x 32 must leave P2's corner colour unchanged.
      p1->SetViewportSize({32, 32});
      RunPostFrame();
      ExpectCorners(p2->GetOutputTexture(), TRGBA8{102, 77, 51, 255});
    }
    // Both are freed so the second round starts with neither pass in the chain.
    p1->Free();
    p2->Free();
  }
}

TEST_F(ControllerGL, AFailingDrawClosesTheSceneAndRestoresTheBlendTable) {
  UseLegacyMain();
  TTestPass* pass = MakePass("P");
  // One frame first, so the pass's context exists before its blend table is read.
  RunPostFrame();
  // From here on the test material throws on Apply, so the next frame fails in the middle of the
  // draw.
  pass->Source().Material().RaiseOnApply = true;
  auto* context = dynamic_cast<TVantrelContext*>(pass->GetRenderPassContext());
  // Saved before SetBlendings, so the check after the throw shows the pass's own table did not
  // stay in the context.
  const TBlendSettings before = context->GetBlendings();
  TBlendSettings blendings{};
  blendings[0] = TBlendSetting::Create(true);
  pass->SetBlendings(blendings);
  try {
    RunPostFrame();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "test material refuses");
  }
  // After the throw: the canvas is released for another thread, no scene is open, the context's
  // blend table matches the saved one byte for byte, and the main renderer is current again.
  EXPECT_TRUE(vtest::CanvasFreeForOtherThread());
  EXPECT_EQ(ContextShared().SceneCount.load(), 0);
  const TBlendSettings after = context->GetBlendings();
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  EXPECT_EQ(Viewport().CurrentRenderer(), Viewport().MainPassRenderer());
}

TEST_F(ControllerGL, RenderToContextRefusesWhatItCannotDraw) {
  TTestPass* pass = MakePass("P");
  // The plain pass class is what leaves the last case with no material shader to draw with.
  TPlainPass* bare = MakePass<TPlainPass>("Q");
  bare->SetMethod(TRenderPassMethod::RectToFBO);
  TTexture* output = pass->GetOutputTexture();
  ASSERT_NE(output, nullptr);
  struct TCase {
    const char* Message;
    std::function<void()> Run;
  } cases[] = {
      {"TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch",
       [&] {
         pass->SetMethod(TRenderPassMethod::RenderListToFBO);
         pass->RenderToContext(nullptr, output, TRect(0, 0, 64, 64), {});
       }},
      {"TRenderPassMethod.<unknown> failed - unsupported for rendering branch",
       [&] {
         // 7 is an enumerator value with no name; the expected message shows it as <unknown>.
         pass->SetMethod(static_cast<TRenderPassMethod>(7));
         pass->RenderToContext(nullptr, output, TRect(0, 0, 64, 64), {});
       }},
      {"RenderToContext failed - invalid destination texture",
       [&] {
         pass->SetMethod(TRenderPassMethod::RectToFBO);
         pass->RenderToContext(nullptr, nullptr, TRect(0, 0, 64, 64), {});
       }},
      {"pass-controller: failed to render to context - missing material shader",
       [&] { bare->RenderToContext(nullptr, output, TRect(0, 0, 64, 64), {}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      c.Run();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
    // With DesignTime set, each of the same calls must return instead of throwing; the flag is
    // reset before the next case.
    ContextShared().DesignTime = true;
    EXPECT_NO_THROW(c.Run());
    ContextShared().DesignTime = false;
  }
  // Every case, thrown or not, must leave no scene open.
  EXPECT_EQ(ContextShared().SceneCount.load(), 0);
}

TEST_F(ControllerGL, RenderingSizeAndProjection) {
  TPlainPass* pass = MakePass<TPlainPass>("P");
  // Worked: the pass size 3 x 5 scaled by 0.5 gives 1.5 x 2.5, and both round to 2, as rounding
  // halves to the even neighbour does. The request {0, 5} has a zero side, so the context's 64 x
  // 64 is used instead.
  struct TCase {
    const char* Name;
    bool Overwrite;
    bool ScaleSize;
    TPoint Asked;
    TPoint Expected;
  } cases[] = {
      {"asked size", false, false, {10, 20}, {10, 20}},
      {"context size when asked for nothing", false, false, {0, 5}, {64, 64}},
      {"overwritten size", true, false, {10, 20}, {3, 5}},
      {"scaled by half, rounded to even", true, true, {10, 20}, {2, 2}},
  };
  // The pass's own width, height and scale matter only in cases with Overwrite or ScaleSize set.
  pass->SetViewportWidth(3);
  pass->SetViewportHeight(5);
  pass->SetViewportScale(0.5f);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    pass->SetOverwriteViewportSize(c.Overwrite);
    pass->SetScaleViewportSize(c.ScaleSize);
    const TPoint size = pass->ComputeRenderingSize(nullptr, c.Asked.X, c.Asked.Y);
    EXPECT_EQ(size.X, c.Expected.X);
    EXPECT_EQ(size.Y, c.Expected.Y);
  }

  // With overwrite on, the projection is built from the pass's own size.
  pass->SetOverwriteViewportSize(true);
  for (const auto& [width, height] : {std::pair{64, 32}, std::pair{64, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    pass->SetViewportWidth(width);
    pass->SetViewportHeight(height);
    const TMatrix3D projection = pass->GetProjectionMatrix();
    // cot is the cotangent of half the 45 degree angle: 1 / tan(22.5°) ≈ 2.4142. A 64 x 32 size
    // has aspect 2, so m11 ≈ 1.2071. A height of 0 is treated as aspect 1, which keeps m11 finite.
    const double cot = 1.0 / std::tan(45.0 * 3.14159265358979 / 360.0);
    const double aspect = height == 0 ? 1.0 : double(width) / height;
    const double nearPlane = 0.1, farPlane = 10000;
    EXPECT_NEAR(projection.m11, cot / aspect, 1e-4);
    EXPECT_NEAR(projection.m22, cot, 1e-4);
    // With near 0.1 and far 10000: m33 = 10000 / -9999.9 ≈ -1.00001 and m43 ≈ -0.1. This is the
    // [0, 1] depth form that the depth tests' values also follow.
    EXPECT_NEAR(projection.m33, farPlane / (nearPlane - farPlane), 1e-4);
    EXPECT_NEAR(projection.m43, nearPlane * farPlane / (nearPlane - farPlane), 1e-3);
  }
}

TEST_F(ControllerGL, ControlFilters) {
  // Two free-standing controls owned by the root; only the filters decide whether each is ignored.
  TDummy* a = New<TDummy>(&Root());
  TDummy* b = New<TDummy>(&Root());
  // Reading the cases: a non-empty allowed list ignores everything outside it (b in "allowed a");
  // a control in the ignored list is ignored even when also allowed; nullptr is ignored in every
  // case.
  struct TCase {
    const char* Name;
    std::vector<TDummy*> Allowed, Ignored;
    bool AIgnored, BIgnored;
  } cases[] = {
      {"no filters", {}, {}, false, false},
      {"ignored a", {}, {a}, true, false},
      {"allowed a", {a}, {}, false, true},
      {"allowed and ignored a", {a}, {a}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh unlinked pass per case, so filters never carry over from one case to the next.
    TPlainPass* pass = MakePass<TPlainPass>("", false);
    for (TDummy* control : c.Allowed)
      pass->AllowControl(control);
    for (TDummy* control : c.Ignored)
      pass->IgnoreControl(control);
    EXPECT_EQ(pass->IsControlIgnored(a), c.AIgnored);
    EXPECT_EQ(pass->IsControlIgnored(b), c.BIgnored);
    EXPECT_TRUE(pass->IsControlIgnored(nullptr));
    pass->Free();
  }

  // Allowing a control allows the 3D controls it owns, at every depth, once each.
  TDummy* child = New<TDummy>(a);
  TDummy* grandchild = New<TDummy>(child);
  TPlainPass* pass = MakePass<TPlainPass>("", false);
  pass->AllowControl(a);
  // Allowing child adds nothing, since child and grandchild already came in with a. The count
  // stays 3: a, child and grandchild.
  pass->AllowControl(child);
  EXPECT_EQ(pass->GetAllowedControls()->Count(), 3);
  EXPECT_TRUE(pass->GetAllowedControls()->Contains(grandchild));
  // A freed control clears its item, which stays.
  grandchild->Free();
  EXPECT_EQ(pass->GetAllowedControls()->Count(), 3);
  EXPECT_FALSE(pass->GetAllowedControls()->Contains(grandchild));
  EXPECT_TRUE(pass->GetAllowedControls()->Contains(nullptr));
}

TEST_F(ControllerGL, AllowingAMeshAllowsSubMeshesItDoesNotOwn) {
  TOwned<TVantrelMesh> mesh(New<TVantrelMesh>(nullptr));
  TOwned<TVantrelMesh> owned(New<TVantrelMesh>(nullptr)); // goes before its parent
  TVantrelMesh* subMesh = owned.get();
  // The sub-mesh is only parented to mesh, not owned by it, yet it appears in mesh's Meshes list.
  subMesh->SetParent(mesh.get());
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  TPlainPass* pass = MakePass<TPlainPass>("", false);
  // Allowing the parent mesh also allows the sub-mesh, and ignoring the parent afterwards ignores
  // it too.
  pass->AllowControl(mesh.get());
  EXPECT_FALSE(pass->IsControlIgnored(subMesh));
  pass->IgnoreControl(mesh.get());
  EXPECT_TRUE(pass->IsControlIgnored(subMesh));
  pass->Free();
}

TEST_F(ControllerGL, EventsRunInOrderPerIteration) {
  UseLegacyMain();
  // Both 2 and 0 iterations are tested. With 0 the pass still runs one round, which is why the
  // expected log uses max(iterations, 1).
  for (int32_t iterations : {2, 0}) {
    SCOPED_TRACE(iterations);
    TTestPass* pass = MakePass("P");
    pass->SetIterations(iterations);
    TEventLog log;
    log.Pass = pass;
    pass->OnBeginRender = TRenderPassEvent(&log, &TEventLog::BeginRender);
    pass->OnBeginSetup = TRenderPassEvent(&log, &TEventLog::BeginSetup);
    pass->OnEndSetup = TRenderPassEvent(&log, &TEventLog::EndSetup);
    pass->OnEndRender = TRenderPassEvent(&log, &TEventLog::EndRender);
    RunPostFrame();
    std::vector<std::string> expected;
    // Worked: 2 iterations give eight lines, from "begin render 0" to "end render 0 camera back",
    // then the same four with 1. Only "end render " has 'e' at index 0 and 'r' at index 4 ("end
    // setup " has 's'), so only that step gets the suffix.
    for (int32_t index = 0; index < std::max(iterations, 1); ++index)
      for (const char* step : {"begin render ", "begin setup ", "end setup ", "end render "})
        expected.push_back(step + std::to_string(index) + (step[0] == 'e' && step[4] == 'r' ? " camera back" : ""));
    EXPECT_EQ(log.Lines, expected);
    pass->Free();
  }
}

// A linked pass whose renderer never came: the case the warning is for.
class TRendererlessPass : public TPlainPass {
  RTL_CLASS(TRendererlessPass, TPlainPass)
public:
  using TPlainPass::TPlainPass;

protected:
  // Empty override, so a linked pass of this class never gets a renderer.
  void CreatePassRenderer() override {}
};
RTL_DEFINE_CLASS(TRendererlessPass, "Tests.Rendering")

TEST_F(ControllerGL, OutputTextureIsLoggedOnlyForALinkedPassWithoutTarget) {
  TPlainPass* alone = MakePass<TPlainPass>("P", false);
  TRendererlessPass* linked = MakePass<TRendererlessPass>("R");
  // The capture starts after both passes exist, so only the GetOutputTexture calls below can log.
  vtest::TLogCapture log;
  // A pass with no viewport returns nullptr silently. A linked pass without a renderer also
  // returns nullptr but logs one warning naming its class.
  EXPECT_EQ(alone->GetOutputTexture(), nullptr);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(linked->GetOutputTexture(), nullptr);
  EXPECT_EQ(
      log.Lines(),
      std::vector<std::string>{
          "<WARNING> TRendererlessPass - Output-Texture not assigned, maybe because Viewport not linked"});
}

TEST_F(ControllerGL, AFreedViewportUnlinksItsPasses) {
  TTestPass* pass = MakePass("P");
  TDummy* control = New<TDummy>(&Root());
  // The allowed list is non-empty when the viewport is freed.
  pass->AllowControl(control);
  ASSERT_EQ(pass->GetViewport(), &Viewport());
  // Freeing the viewport unlinks the pass: it has no viewport and no output texture. The fixture's
  // pointer is then cleared because the viewport it names is gone.
  Viewport().Free();
  FViewport = nullptr;
  EXPECT_EQ(pass->GetViewport(), nullptr);
  EXPECT_EQ(pass->GetOutputTexture(), nullptr);
  pass->SetIterations(2); // still usable
  pass->Free();
  control->Free();
}

} // namespace
