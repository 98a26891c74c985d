#pragma once
// Helpers shared by the sources of the inventory unit; not part of its public header.

#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel::detail {

// The item at AIndex of ACollection as the collection's item class T.
template <class T> T* ItemAt(const TCollection& ACollection, int AIndex) {
  return static_cast<T*>(ACollection.Items(AIndex));
}

} // namespace vantrel::detail
