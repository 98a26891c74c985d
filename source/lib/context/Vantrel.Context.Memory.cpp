/*
 * Holds the process-wide memory manager class and routes TVantrelMemoryManager's total and current
 * memory queries to it. The base class's platform queries raise the abstract error, and so does
 * any query while no class is installed, so a platform class must be set through
 * SetMemoryManagerClass before the queries work.
 */
#include "context/Vantrel.Context.Memory.h"

#include "rtl/exceptions.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelMemoryManager, "Vantrel.Context.Memory", TVantrelMemoryManagerClass)

namespace {

TVantrelMemoryManagerClass* InstalledMemoryClass = nullptr;

const TVantrelMemoryManagerClass& InstalledMemoryManager() {
  if (!InstalledMemoryClass)
    rtl::RaiseAbstractError();
  return *InstalledMemoryClass;
}

} // namespace

int64_t TVantrelMemoryManagerClass::GetPlatformTotalMemory() const {
  rtl::RaiseAbstractError();
}

int64_t TVantrelMemoryManagerClass::GetPlatformCurrentMemory() const {
  rtl::RaiseAbstractError();
}

int64_t TVantrelMemoryManager::GetTotalMemory() {
  return InstalledMemoryManager().GetPlatformTotalMemory();
}

int64_t TVantrelMemoryManager::GetCurrentMemory() {
  return InstalledMemoryManager().GetPlatformCurrentMemory();
}

TVantrelMemoryManagerClass* MemoryManagerClass() {
  return InstalledMemoryClass;
}

// Returns the class it replaces so a caller can reinstall it; passing nullptr makes later queries
// raise.
TVantrelMemoryManagerClass* SetMemoryManagerClass(TVantrelMemoryManagerClass* AClass) {
  TVantrelMemoryManagerClass* previous = InstalledMemoryClass;
  InstalledMemoryClass = AClass;
  return previous;
}

} // namespace vantrel
