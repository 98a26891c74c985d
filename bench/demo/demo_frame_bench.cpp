// The demo's frame at 640 x 480, off screen: the form loaded from its resource, 30 warm-up frames,
// then the median and 90th percentile over 300 frames of one frame-timer tick plus the form's
// paint (glFinish at the end, so the GPU work is inside the frame). Peers, measured in the same
// run: the post pass disabled; FXAA 0; the viewport with its children hidden (the floor of clear,
// composite and copy). Reported beside the 16.7 ms budget of 60 frames per second, with the
// allocations per steady frame and the UI thread's CPU time against the frame's wall time.
// Checked: the frame changes with the post pass's time and the undistorted centre is the red cube.
//
// The empty frame (sky and cube hidden, post pass on) against the raw GL replay of its own GL work
// in the same run (support/gl_frame_recorder.h), judged on 501 alternating rounds of one frame of
// each side, the side going first swapping each round (support/paired_rounds.h): goal the median
// of the rounds' framework / raw ratios <= 1.5, the lowest and highest round beside it. The
// medians of separate batches of each side moved from run to run on this shared machine; a load
// change slows both sides of a round alike. Also printed: the replay's time of each step alone
// (the floor of each full-target stage). Checked: both shade the same fragments (counted after the
// rounds), at least three full targets, through at least three programs, with one read-back.
//
// Then the real loop: the frame timer at its own interval for 10 s through the application's
// wait-and-process step, reporting the viewport's FPS.
//
// First frame: process start (exec) -> CreateForm -> the first finished frame, in child processes
// that run this program again with --first-frame: cold and warm with one new MESA_SHADER_CACHE_DIR,
// then with MESA_SHADER_CACHE_DISABLE=true. The parent stamps CLOCK_MONOTONIC before the exec and
// hands the stamp over in VANTREL_BENCH_T0_NS.
//
// --frames=N renders N frames after the warm-up inside RenderTimedFrames and nothing else, for
// tools/bench-demo-instructions (callgrind, instructions by object).

#include <epoxy/gl.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Vantrel.Units.h"
#include "support/bench_setup.h"
#include "support/counting_new.h"
#include "support/gl_frame_recorder.h"
#include "support/gl_start.h"
#include "support/paired_rounds.h"
#include "ui/application.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrel;

constexpr int WarmUp = 30;
constexpr int Frames = 300;
constexpr double BudgetMs = 1000.0 / 60.0;
// One frame of each side per round (several milliseconds, long enough to time alone): as many
// frames as the five batches of 100 frames of each side the goal was judged on before.
constexpr int EmptyFrameRounds = 501;
constexpr int StepRuns = 20;
constexpr double EmptyFrameGoal = 1.5;

struct TFigures {
  double MedianMs = 0, P90Ms = 0, MinMs = 0;
  double AllocationsPerFrame = 0;
  // The UI thread's CPU time over the frames' wall time (the rest is waiting on the rasteriser's
  // worker threads in glFinish).
  double ThreadCpuShare = 0;
};

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Frame(TForm1* AForm) {
  AForm->VantrelViewport1->OnFixedIntervalTick(nullptr);
  AForm->PaintPendingRects();
  glFinish();
}

TFigures Measure(TForm1* AForm) {
  for (int i = 0; i < WarmUp; ++i)
    Frame(AForm);
  std::vector<double> times;
  times.reserve(Frames);
  const int64_t allocations = vbench::Allocations();
  const double cpuStart = ThreadCpuMs();
  double wall = 0;
  for (int i = 0; i < Frames; ++i) {
    const auto start = Clock::now();
    Frame(AForm);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wall += times.back();
  }
  TFigures figures;
  figures.ThreadCpuShare = (ThreadCpuMs() - cpuStart) / wall;
  figures.AllocationsPerFrame = double(vbench::Allocations() - allocations) / Frames;
  std::sort(times.begin(), times.end());
  figures.MedianMs = times[times.size() / 2];
  figures.P90Ms = times[times.size() * 9 / 10];
  figures.MinMs = times.front();
  return figures;
}

TAlphaColor CentrePixel(TForm1* AForm) {
  TBitmap* bitmap = AForm->VantrelViewport1->Bitmap();
  TBitmapData data;
  if (!bitmap->Map(TMapAccess::Read, data))
    return 0;
  const TAlphaColor color = data.GetPixel(bitmap->Width() / 2, bitmap->Height() / 2);
  bitmap->Unmap(data);
  return color;
}

void Print(const char* AName, const TFigures& AFigures, const TFigures& ADemo) {
  std::printf("  %-34s median %6.2f ms  p90 %6.2f ms  min %6.2f ms  %5.1f%% of budget  demo / this %.2f  "
              "%.1f allocations per frame  UI thread CPU %3.0f%% of wall\n",
              AName, AFigures.MedianMs, AFigures.P90Ms, AFigures.MinMs, 100.0 * AFigures.MedianMs / BudgetMs,
              ADemo.MedianMs / AFigures.MedianMs, AFigures.AllocationsPerFrame,
              100.0 * AFigures.ThreadCpuShare);
}

// The empty frame (sky and cube hidden: clears, composite, FXAA, post pass, read-back and
// present) against the raw GL replay of its own recorded GL work (support/gl_frame_recorder.h):
// the same clears and full-target draws with the same programs, uniforms, textures and targets,
// set with the fewest GL calls, and the same read-back. What the framework adds is its own: state
// changes, target switches, checks and work the replay does not need.
struct TEmptyFrame {
  vbench::TPairedRounds Rounds;
  uint64_t OurFragments = 0, PeerFragments = 0;
  size_t Clears = 0, Draws = 0, Programs = 0, ReadBacks = 0;
  std::vector<vbench::TGLFrameRecorder::TStep> Steps;
};

TEmptyFrame MeasureEmptyAgainstReplay(TForm1* AForm) {
  const auto frame = [AForm] { Frame(AForm); };
  for (int i = 0; i < WarmUp; ++i)
    frame();
  vbench::TGLFrameRecorder raw;
  raw.Record(frame);
  raw.Prepare();
  for (int i = 0; i < WarmUp; ++i)
    raw.Replay();
  TEmptyFrame result;
  result.Rounds = vbench::RunPairedRounds(EmptyFrameRounds, frame, [&] { raw.Replay(); });
  // Counted after the rounds, in which a replay set the GL state behind the framework's back before
  // every other frame: the frame must still shade what its replay shades.
  result.OurFragments = vbench::FragmentsOf(frame);
  result.PeerFragments = vbench::FragmentsOf([&] { raw.Replay(); });
  result.Clears = raw.Clears();
  result.Draws = raw.Draws();
  result.Programs = raw.Programs();
  result.ReadBacks = raw.ReadBacks();
  result.Steps = raw.TimeSteps(StepRuns);
  raw.Release();
  return result;
}

// Prints the empty frame's figures; false when the goal is missed or the replay did other work.
bool ReportEmptyFrame(const TEmptyFrame& AFrame) {
  std::printf(
      "empty frame (sky and cube hidden: clears, composite, FXAA, post pass, read-back, present) against "
      "the raw GL replay of its recorded GL work (%zu clears, %zu draws through %zu programs, %zu "
      "read-back), one frame of each side per round:\n",
      AFrame.Clears, AFrame.Draws, AFrame.Programs, AFrame.ReadBacks);
  const bool met = AFrame.Rounds.PrintCost("  framework / raw", EmptyFrameGoal);
  double clearMicros = 0;
  std::string draws, readBack;
  for (const vbench::TGLFrameRecorder::TStep& step : AFrame.Steps) {
    if (std::strcmp(step.Kind, "clear") == 0)
      clearMicros += step.Micros;
    else if (std::strcmp(step.Kind, "draw") == 0)
      draws += (draws.empty() ? "" : ", ") + std::to_string(int(step.Micros));
    else
      readBack = std::to_string(int(step.Micros));
  }
  std::printf(
      "  raw GL by step, each alone with the GPU finished around it (median of %d): %zu clears %.0f us in "
      "all, full-target draws in frame order (composite, FXAA, post pass) %s us, read-back %s us\n",
      StepRuns, AFrame.Clears, clearMicros, draws.c_str(), readBack.c_str());
  std::printf("  fragments shaded per frame: framework %llu, raw %llu\n",
              static_cast<unsigned long long>(AFrame.OurFragments),
              static_cast<unsigned long long>(AFrame.PeerFragments));
  // Composite, FXAA and post pass each shade the full target, and the replay shades the same.
  const bool replayed = AFrame.Programs >= 3 && AFrame.ReadBacks == 1 &&
                        AFrame.OurFragments >= uint64_t(3) * 640 * 480 &&
                        AFrame.PeerFragments == AFrame.OurFragments;
  if (!replayed)
    std::printf(
        "FAILED: the replay does not shade what the empty frame shades, or the frame drew too little\n");
  return met && replayed;
}

// Starts the library and creates the demo form off screen; false without a GL context.
bool StartDemo() {
  if (!vbench::StartDefaultGLContext())
    return false;
  InitializeUnits();
  InitializeUnit1();
  present::TPresentSettings settings;
  settings.Headless = true;
  ui::Application().SetPresentSettings(settings);
  ui::Application().CreateForm(TForm1::StaticClass(), Form1);
  return true;
}

void StopDemo() {
  ui::Application().DestroyForms();
  Form1 = nullptr;
  FinalizeUnit1();
  FinalizeUnits();
}

// The loop as the program runs it: the frame timer at its own interval, the application waiting
// for it, for ASeconds of wall time. Returns the viewport's FPS; AChanged tells whether the
// picture moved on (the post pass animates with time), so frames really were drawn.
double RealLoopFPS(TForm1* AForm, double ASeconds, bool& AChanged) {
  const TAlphaColor before = CentrePixel(AForm);
  AForm->VantrelViewport1->FrameTimer()->SetInterval(1);
  const auto end = Clock::now() + std::chrono::duration<double>(ASeconds);
  while (Clock::now() < end)
    ui::Application().WaitAndProcess(5);
  AForm->VantrelViewport1->FrameTimer()->SetInterval(INT32_MAX);
  AChanged = CentrePixel(AForm) != before;
  return AForm->VantrelViewport1->FPS();
}

// Child process: from the parent's stamp to the first finished frame, in ms, on stdout.
int FirstFrameChild() {
  const char* stamp = std::getenv("VANTREL_BENCH_T0_NS");
  if (!stamp || !StartDemo())
    return 1;
  Frame(Form1);
  const double ms = (MonotonicNs() - std::atoll(stamp)) / 1e6;
  const bool drawn = CentrePixel(Form1) != 0;
  std::printf("%.1f\n", ms);
  StopDemo();
  return drawn ? 0 : 1;
}

// Runs this program again with --first-frame under AEnvironment; the child's figure, or -1.
double RunFirstFrame(const std::vector<std::pair<std::string, std::string>>& AEnvironment) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return -1;
  const int64_t stamp = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    for (const auto& [name, value] : AEnvironment)
      setenv(name.c_str(), value.c_str(), 1);
    setenv("VANTREL_BENCH_T0_NS", std::to_string(stamp).c_str(), 1);
    execl("/proc/self/exe", "bench_demo_frame", "--first-frame", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buffer[64];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
    return -1;
  // The context's start-up lines come first; the figure is the last line.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  const size_t lineStart = out.find_last_of('\n');
  return std::atof(out.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
}

// The first-frame figures, measured before this process makes its own context.
bool MeasureFirstFrame() {
  const std::string cache =
      (std::filesystem::temp_directory_path() / ("vantrel-first-frame-" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(cache);
  const double cold = RunFirstFrame({{"MESA_SHADER_CACHE_DIR", cache}});
  const double warm = RunFirstFrame({{"MESA_SHADER_CACHE_DIR", cache}});
  const double disabled = RunFirstFrame({{"MESA_SHADER_CACHE_DISABLE", "true"}});
  std::filesystem::remove_all(cache);
  std::printf("first frame (exec -> CreateForm -> first finished frame), separate processes:\n"
              "  cold shader cache %7.1f ms  warm %7.1f ms  cold / warm %.2f  cache disabled %7.1f ms\n",
              cold, warm, cold / warm, disabled);
  const bool ok = cold > 0 && warm > 0 && disabled > 0;
  if (!ok)
    std::printf("FAILED: a first-frame child did not draw its frame\n");
  return ok;
}

// The frames tools/bench-demo-instructions counts: callgrind collects inside this function only.
__attribute__((noinline)) void RenderTimedFrames(TForm1* AForm, int AFrames) {
  for (int i = 0; i < AFrames; ++i)
    Frame(AForm);
}

int CountedFrames(int AFrames) {
  if (!StartDemo())
    return 1;
  Form1->VantrelViewport1->FrameTimer()->SetInterval(INT32_MAX);
  for (int i = 0; i < WarmUp; ++i)
    Frame(Form1);
  RenderTimedFrames(Form1, AFrames);
  StopDemo();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  vbench::SetAllocatorRegime();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--first-frame") == 0)
      return FirstFrameChild();
    if (std::strncmp(argv[i], "--frames=", 9) == 0)
      return CountedFrames(std::atoi(argv[i] + 9));
  }
  const bool firstFrameOk = MeasureFirstFrame();
  if (!StartDemo())
    return 1;
  TForm1* form = Form1;
  // The benchmark hands the frames over itself.
  form->VantrelViewport1->FrameTimer()->SetInterval(INT32_MAX);

  const TFigures demo = Measure(form);
  const TAlphaColor distorted = CentrePixel(form);
  form->VantrelRenderPassPostFX1->SetEnabled(false);
  const TFigures noPost = Measure(form);
  const TAlphaColor plain = CentrePixel(form);
  form->VantrelRenderPassPostFX1->SetEnabled(true);
  form->VantrelViewport1->SetFXAA(0);
  const TFigures noFxaa = Measure(form);
  form->VantrelViewport1->SetFXAA(1);
  for (TFmxObject* child :
       {static_cast<TFmxObject*>(form->VantrelSkyBox1), static_cast<TFmxObject*>(form->RoundCube1)})
    static_cast<TControl3D*>(child)->SetVisible(false);
  const TEmptyFrame emptyFrame = MeasureEmptyAgainstReplay(form);
  form->VantrelRenderPassPostFX1->SetEnabled(false);
  const TFigures empty = Measure(form);

  std::printf(
      "demo frame, 640 x 480, forward renderer, LP_NUM_THREADS=%s, %d warm-up frames, %d timed frames of "
      "tick + form paint + glFinish:\n",
      std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(unset)", WarmUp, Frames);
  Print("demo (sky, cube, FXAA 1, post pass)", demo, demo);
  Print("post pass disabled", noPost, demo);
  Print("FXAA 0", noFxaa, demo);
  Print("no visible children, no post pass", empty, demo);
  const bool emptyOk = ReportEmptyFrame(emptyFrame);

  const auto red = [](TAlphaColor AColor) { return int((AColor >> 16) & 0xFF); };
  const auto green = [](TAlphaColor AColor) { return int((AColor >> 8) & 0xFF); };
  const bool cubeSeen = red(plain) > 100 && red(plain) > green(plain) + 20;
  const bool postRan = distorted != plain;
  if (!cubeSeen)
    std::printf("FAILED: the undistorted centre is not the red cube (%08X)\n", plain);
  if (!postRan)
    std::printf("FAILED: the post pass did not change the centre pixel\n");
  if (demo.MedianMs > BudgetMs)
    std::printf("note: the demo frame is over the 60 fps budget on this machine (software rasteriser)\n");

  for (TFmxObject* child :
       {static_cast<TFmxObject*>(form->VantrelSkyBox1), static_cast<TFmxObject*>(form->RoundCube1)})
    static_cast<TControl3D*>(child)->SetVisible(true);
  form->VantrelRenderPassPostFX1->SetEnabled(true);
  bool changed = false;
  const double fps = RealLoopFPS(form, 10.0, changed);
  std::printf("real loop, 10 s, frame timer interval 1 ms: viewport FPS %.1f (budget 60)\n", fps);
  const bool loopRan = fps > 0 && changed;
  if (!loopRan)
    std::printf("FAILED: the real loop painted no frame\n");

  StopDemo();
  return cubeSeen && postRan && loopRan && firstFrameOk && emptyOk ? 0 : 1;
}
