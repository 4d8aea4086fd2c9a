// Compiled with the public include folder alone on the include path: the
// header needs nothing of the project's internals.
#include <tamrak/tamrak.h>

namespace {
[[maybe_unused]] const char* name_of_ok() { return tamrak::result_text(tamrak::Result::OK); }
}  // namespace
