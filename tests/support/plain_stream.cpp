/*
 * Supplies the runtime class definition that TPlainStream's header declares.
 */
#include "support/plain_stream.h"

namespace vtest {

RTL_DEFINE_CLASS(TPlainStream, "Tests.Support")

} // namespace vtest
