/*
 * Tests a render pass that is driven by a scripted controller and drawn on a recording context.
 * BeginScene asks the controller whether to draw, opens the scene at the controller's rendering
 * size and pushes the pass onto the context's pass stack. EndScene calls the controller's end,
 * restores the viewport and pops the pass, even after a failure. The fixture gives each test a
 * 640x480 context and a pass created with no context of its own, so the pass takes the
 * controller's context. The table tests then check TRenderPasses: which passes its pre- and
 * post-processing lists hold, and when it frees a pass.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Rendering.h"
#include "context/Vantrel.Context.h"
#include "support/log_capture.h"
#include "support/recording_context.h"
#include "ui/texture.h"

namespace {

using namespace vantrel;
using vtest::TRecordingContext;
using vtest::TRecordingContextClass;

using TRecordedCalls = std::vector<std::string>;

// A controller that answers from its script and records what the pass asks of it.
class TTestController : public TObject, public IRenderPassController {
public:
  // Fields under Script set what each override answers, and fields under Record keep what the pass
  // handed in. Tests set them before calling the pass.
  TTestController() = default;

  // ---- Script ----
  bool Enabled = true;
  int32_t Iterations = 1;
  // While true, BeginScene returns false. ResetSkippedRendering clears it, so the next frame draws
  // (see ASkippedFrameIsFollowedByADrawnOne).
  bool Skip = false;
  // ComputeRenderingSize returns this value, and the scene viewport becomes {0, 0, 320, 240} from
  // it.
  TPoint RenderingSize{320, 240};
  // A pass created with a null context draws on this one. When it is null, BeginScene returns
  // false and changes nothing.
  TContext3D* Context = nullptr;
  TObject* Shader = nullptr;
  bool TrianglesSupported = true;
  // Make the matching override throw, so the tests can check that the scene still closes.
  bool RaiseOnSize = false;
  bool RaiseOnEnd = false;

  // ---- Record ----
  int32_t FrameCount = 0;
  TRecordedCalls Calls;
  TAlphaColor Fill = 0;
  float Depth = 0;
  // Starts at 99 rather than 0, so the check that BeginScene passed a stencil of 0 can fail.
  uint32_t Stencil = 99;

  bool GetEnabled() const override { return Enabled; }
  void SetEnabled(bool AValue) override { Enabled = AValue; }
  int32_t GetIterations() const override { return Iterations; }
  void IncFrameCount() override { ++FrameCount; }
  bool RenderingSkipped() const override { return Skip; }
  void ResetSkippedRendering() override {
    Calls.push_back("ResetSkippedRendering");
    Skip = false;
  }
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth,
                                uint32_t AStencil) override {
    // A context mismatch shows up in Calls as a different string instead of going unnoticed.
    Calls.push_back(AContext == Context ? "Begin" : "Begin on another context");
    Fill = AFill;
    Depth = ADepth;
    Stencil = AStencil;
  }
  TPoint ComputeRenderingSize(TContext3D*, int32_t AWidth, int32_t AHeight) override {
    // Records the size it was asked for. In the fixture that size is the texture's 640x480, not
    // the viewport's.
    Calls.push_back("ComputeRenderingSize " + std::to_string(AWidth) + " " + std::to_string(AHeight));
    if (RaiseOnSize)
      throw EInvalidOperation("no renderer");
    return RenderingSize;
  }
  void EndRenderPassRendering(TContext3D* AContext) override {
    Calls.push_back(AContext == Context ? "End" : "End on another context");
    if (RaiseOnEnd)
      throw EInvalidOperation("renderer gone");
  }
  bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const override {
    // Only Triangles can be refused. Every other kind is always reported as supported.
    return AKind != TPrimitivesKind::Triangles || TrianglesSupported;
  }
  TObject* GetShader() const override { return Shader; }
  TContext3D* GetRenderPassContext() const override { return Context; }
  TRenderPassRenderingProc GetRenderProc() const override {
    return TRenderPassRenderingProc::DefaultRendering;
  }
  TRenderPassMethod GetMethod() const override { return TRenderPassMethod::RenderListToFBO; }
  TTexture* GetOutputTexture() override { return nullptr; }
  void RenderToContext(TContext3D*, TTexture*, const TRect&, const TPoint&) override {}
};

// Tells when the table frees it.
class TProbePass : public TRenderPass {
public:
  // The flag is held by reference, so the bool must outlive the pass and is written from its
  // destructor.
  TProbePass(TContext3D* AContext, TObject* AController, bool& AFreed)
      : TRenderPass(AContext, AController), FFreed(AFreed) {}
  ~TProbePass() override { FFreed = true; }

private:
  bool& FFreed;
};

// The origin is not zero, so a restored viewport can be told apart from one reset to {0, 0, w, h}.
const TVantrelContextSize StartViewport{1, 2, 640, 480};

class RenderPassTest : public ::testing::Test {
public:
  // Calls is cleared after SetContextSize, so Context->Calls holds only what the pass does later.
  // The pass gets a null context and so uses Controller->Context.
  void SetUp() override {
    Recorder = &TRecordingContext::Register();
    Texture->SetSize(640, 480);
    Context = TRecordingContext::Create(Texture.get());
    Context->SetContextSize(StartViewport);
    Context->Calls.clear();
    Controller->Context = Context.get();
    Pass = TRenderPass::Create(nullptr, Controller.get());
  }
  void TearDown() override {
    // The pass is freed before the context it may point at, then the registrations and the shared
    // context state are reset for the next test.
    Pass.reset();
    Context.reset();
    TContextManager::UnregisterContexts();
    ContextShared().Reset();
  }

  // Whether the context's pass stack is empty.
  bool PassStackEmpty() {
    // EndRenderPass throws EListError on an empty stack. When the stack is not empty the call pops
    // a pass, so this check is only used at the end of a test.
    try {
      Context->EndRenderPass();
    } catch (const EListError&) {
      return true;
    }
    return false;
  }

  TRecordingContextClass* Recorder = nullptr;
  TOwned<TTexture> Texture = MakeOwned<TTexture>();
  TOwned<TRecordingContext> Context;
  TOwned<TTestController> Controller = MakeOwned<TTestController>();
  TOwned<TRenderPass> Pass;
  vtest::TLogCapture Log;
};

TEST_F(RenderPassTest, SceneRunsAtTheRenderingSizeAndRestoresTheViewport) {
  ASSERT_TRUE(Pass->BeginScene());
  // Begin comes before ComputeRenderingSize, and the clear values checked below are the ones the
  // pass hands to the controller's begin.
  EXPECT_EQ(Controller->Calls, (TRecordedCalls{"Begin", "ComputeRenderingSize 640 480"}));
  EXPECT_EQ(Controller->Fill, TAlphaColor(0xFF0000FF));
  EXPECT_EQ(Controller->Depth, 1.0f);
  EXPECT_EQ(Controller->Stencil, 0u);
  EXPECT_EQ(Controller->FrameCount, 1);
  EXPECT_EQ(Context->Viewport(), (TVantrelContextSize{0, 0, 320, 240}));
  EXPECT_EQ(Context->GetCurrentRenderPass(), Pass.get());

  Pass->EndScene();
  EXPECT_EQ(Controller->Calls.back(), "End");
  // EndScene puts back the exact viewport that was set before BeginScene, origin included.
  EXPECT_EQ(Context->Viewport(), StartViewport);
  EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
  EXPECT_TRUE(PassStackEmpty());
}

TEST_F(RenderPassTest, FramesThatDoNotDraw) {
  struct TCase {
    const char* Name;
    std::function<void(TTestController&)> Script;
    int32_t FrameCount;
    TRecordedCalls Calls;
  };
  // A disabled controller does not count the frame. A skip request counts the frame and resets the
  // skip. Neither case opens a scene.
  const TCase cases[] = {
      {"disabled", [](TTestController& AController) { AController.Enabled = false; }, 0, {}},
      {"skip requested",
       [](TTestController& AController) { AController.Skip = true; },
       1,
       {"ResetSkippedRendering"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Each case builds its own controller, so one script cannot leak into the next. The fixture
    // context is shared.
    TTestController controller;
    controller.Context = Context.get();
    test.Script(controller);
    const TOwned<TRenderPass> pass = TRenderPass::Create(nullptr, &controller);

    EXPECT_FALSE(pass->BeginScene());
    // EndScene after a refused BeginScene must do nothing: Calls must not gain an End, and the
    // context must record no calls.
    pass->EndScene();
    EXPECT_EQ(controller.FrameCount, test.FrameCount);
    EXPECT_EQ(controller.Calls, test.Calls);
    EXPECT_TRUE(Context->Calls.empty());
    EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
  }
}

TEST_F(RenderPassTest, ASkippedFrameIsFollowedByADrawnOne) {
  Controller->Skip = true;
  EXPECT_FALSE(Pass->BeginScene());
  EXPECT_TRUE(Pass->BeginScene());
  EXPECT_EQ(Controller->FrameCount, 2);
  Pass->EndScene();
}

TEST_F(RenderPassTest, AnswersWithAndWithoutController) {
  // Without a controller, the pass reports itself disabled, ignores SetEnabled, has zero
  // iterations and supports every primitive kind.
  const TOwned<TRenderPass> bare = TRenderPass::Create(Context.get(), nullptr);
  EXPECT_EQ(bare->ClassName(), "TRenderPass");
  EXPECT_EQ(bare->GetContext(), Context.get());
  EXPECT_FALSE(bare->GetEnabled());
  bare->SetEnabled(true);
  EXPECT_FALSE(bare->GetEnabled());
  EXPECT_EQ(bare->GetIterations(), 0);
  EXPECT_TRUE(bare->IsPrimitivesKindSupported(TPrimitivesKind::Triangles));
  EXPECT_EQ(bare->GetControllerShader(), nullptr);
  EXPECT_FALSE(bare->BeginScene());

  TTestController shader;
  Controller->Iterations = 3;
  Controller->TrianglesSupported = false;
  Controller->Shader = &shader;
  // SetEnabled and the queries below are forwarded to the controller, as the checks on its fields
  // show.
  Pass->SetEnabled(false);
  EXPECT_FALSE(Controller->Enabled);
  EXPECT_EQ(Pass->GetIterations(), 3);
  EXPECT_FALSE(Pass->IsPrimitivesKindSupported(TPrimitivesKind::Triangles));
  EXPECT_TRUE(Pass->IsPrimitivesKindSupported(TPrimitivesKind::Lines));
  EXPECT_EQ(Pass->GetControllerShader(), &shader);
}

TEST_F(RenderPassTest, BeginWithoutContextRaises) {
  // A controller that has no context right now skips the frame with nothing changed.
  Controller->Context = nullptr;
  EXPECT_FALSE(Pass->BeginScene());
  // A pass with neither controller nor context is an error.
  const TOwned<TRenderPass> bare = TRenderPass::Create(nullptr, nullptr);
  try {
    bare->BeginScene();
    ADD_FAILURE() << "no exception";
  } catch (const EContext3DException& error) {
    EXPECT_EQ(error.Message(), "Cannot begin with rendering scene: TRenderPass");
  }
  EXPECT_EQ(Controller->FrameCount, 0);
}

TEST_F(RenderPassTest, AControllerOfAnotherClassIsRefused) {
  const TOwned<TTexture> other = MakeOwned<TTexture>();
  // The controller must implement IRenderPassController. A texture does not, so Create raises
  // EInvalidCast.
  EXPECT_THROW(TRenderPass::Create(Context.get(), other.get()), EInvalidCast);
}

TEST_F(RenderPassTest, FailuresNeverLeaveASceneHalfOpen) {
  struct TCase {
    const char* Name;
    std::function<void(RenderPassTest&)> BeforeBegin;
    std::function<void(RenderPassTest&)> BeforeEnd;
    bool BeginRaises;
    std::string Message;
  };
  // The first two cases fail inside BeginScene and the last two inside EndScene. Each case injects
  // one failure, either an error code from the recorder or a throw from the controller.
  const TCase cases[] = {
      {"GPU error after the controller's begin", [](RenderPassTest& T) { T.Recorder->ErrorCodes = {1282}; },
       nullptr, true, "Cannot begin with rendering scene: TRenderPass"},
      {"rendering size raises", [](RenderPassTest& T) { T.Controller->RaiseOnSize = true; }, nullptr, true,
       "no renderer"},
      {"GPU error pending at the end", nullptr, [](RenderPassTest& T) { T.Recorder->ErrorCodes = {1282}; },
       false, "Failed to end rendering scene: TRenderPass"},
      {"controller's end raises", nullptr, [](RenderPassTest& T) { T.Controller->RaiseOnEnd = true; }, false,
       "renderer gone"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // The fixture's pass and controller are reused by every case, so the flags and the call log
    // are reset first.
    Controller->Calls.clear();
    Controller->RaiseOnSize = Controller->RaiseOnEnd = false;
    if (test.BeforeBegin)
      test.BeforeBegin(*this);
    try {
      // The two begin cases throw here, so EndScene is only reached in the end cases.
      if (Pass->BeginScene()) {
        if (test.BeforeEnd)
          test.BeforeEnd(*this);
        Pass->EndScene();
      }
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), test.Message);
    }
    // Whichever step failed, the controller's end has run, the viewport is restored and the pass
    // is off the stack.
    EXPECT_EQ(Controller->Calls.back(), "End");
    EXPECT_EQ(Context->Viewport(), StartViewport);
    EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
    EXPECT_TRUE(PassStackEmpty());
    // The scene is closed: a further end does nothing.
    const size_t calls = Controller->Calls.size();
    Pass->EndScene();
    EXPECT_EQ(Controller->Calls.size(), calls);
  }
}

TEST_F(RenderPassTest, AScenePassDisabledWhileDrawingStillCloses) {
  ASSERT_TRUE(Pass->BeginScene());
  // Disabling the pass during a scene does not stop EndScene from closing it.
  Pass->SetEnabled(false);
  Pass->EndScene();
  EXPECT_EQ(Controller->Calls.back(), "End");
  EXPECT_EQ(Context->Viewport(), StartViewport);
  EXPECT_TRUE(PassStackEmpty());
}

TEST(RenderContextTest, CreateFillsTheRecord) {
  int defaults = 0, lists = 0;
  TOwned<TTexture> viewport = MakeOwned<TTexture>();
  // Create stores the viewport and the two callbacks. Each callback runs once per call, which
  // gives 1 and 2 here.
  TRenderContext record = TRenderContext::Create(
      nullptr, viewport.get(), [&](PRenderContext) { ++defaults; }, [&](PRenderContext) { ++lists; });
  EXPECT_EQ(record.Viewport, viewport.get());
  record.DefaultRenderingProc(&record);
  record.ListRenderingProc(&record);
  record.ListRenderingProc(&record);
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(lists, 2);
}

// ---- The pass table -------------------------------------------------------------------------------

class RenderPassTableTest : public RenderPassTest {
protected:
  // A pass of AType under AId (and with it as its Id) whose controller answers AEnabled.
  TRenderPass* Add(const std::string& AId, TRenderPassType AType, bool AEnabled) {
    // Controllers are kept alive in the fixture, while the table takes the pass pointer released
    // from its TOwned.
    Controllers.push_back(MakeOwned<TTestController>());
    Controllers.back()->Enabled = AEnabled;
    // The pass is given the fixture context explicitly instead of taking it from the controller.
    TRenderPass* pass = TRenderPass::Create(Context.get(), Controllers.back().get()).release();
    pass->SetId(AId);
    pass->Set_Type(AType);
    Table->Add(AId, pass);
    return pass;
  }

  // The table is created with no context. The context's own table is tested separately.
  TOwned<TRenderPasses> Table = TRenderPasses::Create(nullptr);
  std::vector<TOwned<TTestController>> Controllers;
};

TEST_F(RenderPassTableTest, ListsHoldTheEnabledPassesInInsertionOrder) {
  // zeta is added before alpha, and the expected list keeps that order, so the list follows
  // insertion order and not key order. beta is disabled and left out. The Intermediate pass delta
  // is in neither list.
  TRenderPass* postZ = Add("zeta", TRenderPassType::Post, true);
  Add("beta", TRenderPassType::Post, false);
  TRenderPass* pre = Add("gamma", TRenderPassType::Pre, true);
  Add("delta", TRenderPassType::Intermediate, true);
  TRenderPass* postA = Add("alpha", TRenderPassType::Post, true);

  EXPECT_EQ(Table->GetPostProcessingPasses(), (std::vector<TRenderPass*>{postZ, postA}));
  EXPECT_EQ(Table->GetPreProcessingPasses(), (std::vector<TRenderPass*>{pre}));
}

TEST_F(RenderPassTableTest, FreesPassesWithAnIdWhenTheyLeave) {
  bool removedFreed = false, replacedFreed = false, anonymousFreed = false, extractedFreed = false,
       keptFreed = false, replacementFreed = false;
  auto probe = [&](const std::string& AId, bool& AFreed) {
    // The probe passes have no context and no controller. They exist only to report when they are
    // freed.
    auto* pass = New<TProbePass>(nullptr, nullptr, AFreed);
    pass->SetId(AId);
    return pass;
  };
  TRenderPass* anonymous = probe("", anonymousFreed);
  TRenderPass* extracted = probe("x", extractedFreed);
  TRenderPass* kept = probe("k", keptFreed);
  Table->Add("removed", probe("removed", removedFreed));
  Table->Add("replaced", probe("replaced", replacedFreed));
  Table->Add("anonymous", anonymous);
  Table->Add("extracted", extracted);
  Table->Add("kept", kept);

  // The table frees a pass that is removed or replaced when that pass has an Id. A pass without an
  // Id stays alive, ExtractPair hands its pass back without freeing it, and setting the pointer a
  // key already holds frees nothing.
  Table->Remove("removed");
  Table->AddOrSetValue("replaced", probe("new", replacementFreed));
  Table->Remove("anonymous");
  Table->ExtractPair("extracted");
  Table->AddOrSetValue("kept", kept);

  EXPECT_TRUE(removedFreed);
  EXPECT_TRUE(replacedFreed);
  EXPECT_FALSE(anonymousFreed);
  EXPECT_FALSE(extractedFreed);
  EXPECT_FALSE(keptFreed);
  EXPECT_EQ(Table->Items("kept"), kept);
  // The table no longer owns these two passes, so the test frees them itself.
  anonymous->Free();
  extracted->Free();

  // Destroying the table frees the passes still in it.
  Table.reset();
  EXPECT_TRUE(keptFreed);
  EXPECT_TRUE(replacementFreed);
}

TEST_F(RenderPassTableTest, TheContextOwnsItsTableAndForgetsFreedIntermediatePasses) {
  // Each context creates its own table, which points back at the context.
  TRenderPasses* table = Context->GetRenderPasses();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetContext(), Context.get());

  bool leftFreed = false, stayedFreed = false;
  auto* left = New<TProbePass>(Context.get(), nullptr, leftFreed);
  auto* stayed = New<TProbePass>(Context.get(), nullptr, stayedFreed);
  left->SetId("left");
  stayed->SetId("stayed");
  table->Add("left", left);
  table->Add("stayed", stayed);
  Context->AddIntermediatePass(left);
  Context->AddIntermediatePass(stayed);

  // Removing a pass from the table frees it, and the context drops the freed pass from its
  // intermediate list.
  table->Remove("left");
  EXPECT_TRUE(leftFreed);
  EXPECT_EQ(Context->GetIntermediatePasses().ToArray(), (std::vector<TRenderPass*>{stayed}));

  // Freeing the context frees its table and with it the passes that remain.
  Context.reset();
  EXPECT_TRUE(stayedFreed);
}

} // namespace
