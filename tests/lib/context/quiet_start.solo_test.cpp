// A program that links the framework and never runs through ui::RunApplication starts and ends the
// GL context without a word on standard error: registrations, driver strings and extensions stay
// in the debug log, which is off by default. Faults still reach the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "rtl/log.h"
#include "ui/texture.h"

namespace {

using namespace vantrel;

TEST(QuietStart, TheContextsStartAndEndWriteNothingButFaultsStillShow) {
  // The default sink is chosen at the first line, and nothing has logged yet in this process.
  unsetenv("VANTREL_DEBUG_LOG");
  testing::internal::CaptureStderr();
  InitializeContextWindows();
  {
    auto texture = MakeOwned<TTexture>();
    texture->SetSize(16, 16);
    texture->SetStyle({TTextureStyle::RenderTarget});
    // The first context starts the shared GL context, which logs the driver's strings.
    std::unique_ptr<TContextOpenGLWindows> context(CheckedCast<TContextOpenGLWindows>(
        TContextManager::CreateFromTexture(texture.get(), TMultisample::None, true)));
    ASSERT_NE(context, nullptr);
  }
  FinalizeContextWindows();
  rtl::Log::d("<ERROR> a fault the user must see");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<ERROR> a fault the user must see\n");
}

} // namespace
