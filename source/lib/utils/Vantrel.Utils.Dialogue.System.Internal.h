#pragma once
// Helpers shared by the sources of the dialogue system unit; not part of its public header.

#include "utils/Vantrel.Utils.Dialogue.System.h"

namespace vantrel::detail {

template <class K, class V> void AddOrReplaceAll(TDictionary<K, V>& ADest, const TDictionary<K, V>& ASource) {
  for (const auto& pair : ASource)
    ADest.AddOrSetValue(pair.Key, pair.Value);
}

} // namespace vantrel::detail
