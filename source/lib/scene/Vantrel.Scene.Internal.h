#pragma once
// Helpers shared by the scene sources that build objects from definitions; not part of a public header.

#include <string_view>

#include "definitions/Vantrel.DefTypes.h"

namespace vantrel::detail {

// Calls AApply with the value stored under AKey, when the properties hold one.
template <class TApply> void ApplyKey(const TProperties& AProperties, const char* AKey, TApply AApply) {
  if (const rtl::TValue* value = AProperties.Find(std::string_view(AKey)))
    AApply(*value);
}

} // namespace vantrel::detail
