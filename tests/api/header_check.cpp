// Compiled with the public include folders alone on the include path: the
// header needs nothing of the project's internals.
#include <tamrak/tamrak.h>

namespace {
[[maybe_unused]] const char* name_of_ok() { return tamrak_strerror(TAMRAK_OK); }
}  // namespace
