// The library's logging set-up, run while the library loads. Kept in a unit of its own so
// that programs linking the static layers (the test suites) do not pull it in.
#include "CAutoInitLoging.h"

namespace {
qk::CAutoInitLoging g_autoInitLoging;
}  // namespace
