/*
 * Registers AClass with the runtime at the outermost Initialize and unregisters it at the Finalize
 * that pairs with it.
 */
#include "utils/Vantrel.Utils.UnitStart.h"

#include "rtl/object.h"

namespace vantrel {

void InitializeClassUnit(TUnitInitCount& ACount, rtl::TClass& AClass) {
  if (ACount.Enter())
    rtl::RegisterClass(AClass);
}

void FinalizeClassUnit(TUnitInitCount& ACount, rtl::TClass& AClass) {
  if (ACount.Leave())
    rtl::UnRegisterClass(AClass);
}

} // namespace vantrel
