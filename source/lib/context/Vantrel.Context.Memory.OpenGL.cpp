/*
 * Installs an OpenGL memory manager class whose total and current memory figures come from the
 * GL_NVX_gpu_memory_info queries, and puts the base manager class back when the last install is
 * finalized. Installs are counted, so only the outermost
 * InitializeMemoryOpenGL/FinalizeMemoryOpenGL pair switches the class.
 */
#include "context/Vantrel.Context.Memory.OpenGL.h"

#include <epoxy/gl.h>

#include "context/Vantrel.Context.Extension.h"
#include "context/Vantrel.Context.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TOpenGLMemoryManager, "Vantrel.Context.Memory.OpenGL", TOpenGLMemoryManagerClass)

namespace {

int MemoryInstallCount = 0;

constexpr GLenum TotalAvailableMemory = 0x9048;
constexpr GLenum CurrentAvailableVidMem = 0x9049;

// Yields 0 both when no context is available and when the extension is not listed; otherwise
// returns the integer GL reports, unconverted.
int64_t QueryMemory(GLenum AName) {
  if (!TVantrelContext::IsContextAvailable())
    return 0;
  const TExtensions* extensions = TVantrelContext::ExtensionList();
  if (!extensions || !extensions->GetExtension("GL_NVX_gpu_memory_info"))
    return 0;
  GLint kilobytes = 0;
  glGetIntegerv(AName, &kilobytes);
  return kilobytes;
}

} // namespace

int64_t TOpenGLMemoryManagerClass::GetPlatformTotalMemory() const {
  return QueryMemory(TotalAvailableMemory);
}

int64_t TOpenGLMemoryManagerClass::GetPlatformCurrentMemory() const {
  return QueryMemory(CurrentAvailableVidMem);
}

void InitializeMemoryOpenGL() {
  // The post-increment test means only the first call sees 0 and installs; a second call just
  // raises the count to 2, so the first finalize keeps the class.
  if (MemoryInstallCount++ == 0)
    SetMemoryManagerClass(&TOpenGLMemoryManager::StaticClass());
}

void FinalizeMemoryOpenGL() {
  if (--MemoryInstallCount == 0)
    SetMemoryManagerClass(&TVantrelMemoryManager::StaticClass());
}

} // namespace vantrel
