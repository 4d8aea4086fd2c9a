#pragma once
// A stream of the library closed on every way out of the scope that opened it.

#include "tamrak/tamrak.h"

namespace tamrak {

struct OpenStream {
  TamrakStream* stream = nullptr;
  OpenStream() = default;
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  ~OpenStream() { tamrak_close(stream); }
};

}  // namespace tamrak
