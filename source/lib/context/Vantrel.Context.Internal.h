#pragma once
// Helpers shared by the sources of the context unit; not part of its public header.

#include <memory>
#include <vector>

#include "context/Vantrel.Context.h"

namespace vantrel::detail {

inline constexpr const char* SInvalidContext = "TVantrelContext.CreateFromTexture failed - invalid context";

// The linked programs of the process, in the order they were made, and the one last made
// current. Programs belong to the list; the current one is always listed or nullptr.
struct TProgramRegistry {
  // nullptr until the first program is made, and again after FreePrograms.
  std::unique_ptr<std::vector<TOwned<TShaderProgram>>> List;
  TShaderProgram* Current = nullptr;
};

TProgramRegistry& Programs();

} // namespace vantrel::detail
