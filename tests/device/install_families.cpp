// Suites that reach the managers without the SKF functions install the family table
// themselves (the SKF device unit does it for everyone else).
#include "FactoryUKey.h"

namespace {
[[maybe_unused]] const bool kInstalled = FactoryUKey::Install();
}  // namespace
