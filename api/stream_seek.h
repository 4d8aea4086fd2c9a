#pragma once
// Seeking in a public stream (tamrak_seek's work).

#include <cstdint>

#include "api/stream_state.h"

namespace tamrak {

// Moves the position to `frame`, exactly; tamrak_seek's results.
int seek_to(TamrakStream& s, std::uint64_t frame);

}  // namespace tamrak
