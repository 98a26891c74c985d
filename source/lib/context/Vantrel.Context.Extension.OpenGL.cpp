/*
 * Reads the OpenGL extension list and renderer name into a TExtensions subclass, and installs that
 * subclass as the extension class while OpenGL support is initialized. LoadExtensions first drains
 * stale GL errors so they are not blamed on the extension query. It then splits the
 * space-separated extension string into the sorted list and stores the renderer name upper-cased.
 * Initialize and finalize calls are counted, so only the first initialize and the matching last
 * finalize change the installed class.
 */
#include "context/Vantrel.Context.Extension.OpenGL.h"

#include <epoxy/gl.h>

#include "context/Vantrel.Context.Types.OpenGL.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"

namespace vantrel {

RTL_DEFINE_CLASS(TOpenGLExtensions, "Vantrel.Context.Extension.OpenGL")

namespace {

int ExtensionInstallCount = 0;

std::string GLString(GLenum AName) {
  const auto* text = reinterpret_cast<const char*>(glGetString(AName));
  // glGetString can return null, for instance with no current context; that becomes an empty
  // string here.
  return text ? text : "";
}

} // namespace

void SplitExtensionString(std::string_view AText, TStrings& AList) {
  // Each space ends one entry, so "a  b" yields "a", "" and "b", while a trailing space adds
  // nothing after the last entry.
  for (size_t blank = AText.find(' '); blank != std::string_view::npos; blank = AText.find(' ')) {
    AList.Add(AText.substr(0, blank));
    AText.remove_prefix(blank + 1);
  }
  if (!AText.empty())
    AList.Add(AText);
}

void TOpenGLExtensions::LoadExtensions() {
  if (const uint32_t stale = DrainGLErrors(); stale != GL_NO_ERROR)
    Log::d("TOpenGLExtensions.LoadExtensions: pending GL error %d drained before reading the extensions",
           stale);
  const std::string extensions = GLString(GL_EXTENSIONS);
  // On a GL error the list stays empty but is still marked sorted, and the renderer name is not
  // read.
  if (HasGLErrors()) {
    FExtensions->SetSorted(true);
    return;
  }
  SplitExtensionString(extensions, *FExtensions);
  // Sorting after the adds lets the list's Find, used by GetExtension, search it.
  FExtensions->SetSorted(true);
  FRenderer = UpperCase(GLString(GL_RENDERER));
}

void InitializeExtensionOpenGL() {
  // Only the first of nested initialize calls installs the class; FinalizeExtensionOpenGL restores
  // TExtensions once the count returns to zero.
  if (ExtensionInstallCount++ == 0)
    SetExtensionClass(&TOpenGLExtensions::StaticClass());
}

void FinalizeExtensionOpenGL() {
  if (--ExtensionInstallCount == 0)
    SetExtensionClass(&TExtensions::StaticClass());
}

} // namespace vantrel
