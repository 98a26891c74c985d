#pragma once
// Helpers shared by the sources of the mesh unit; not part of its public header.

#include <exception>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Mesh.h"

namespace vantrel::detail {

[[noreturn]] inline void Rewrap(const char* AFormat, const std::exception& AError) {
  const auto* error = dynamic_cast<const Exception*>(&AError);
  throw Exception(Format(AFormat, {error ? error->Message() : std::string(AError.what())}));
}

} // namespace vantrel::detail
