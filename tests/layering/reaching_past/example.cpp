// A source that reaches past the public interface, for the check's own test.
#include <cstdio>

#include "tamrak/tamrak.h"
#include "bitstream/bit_stream.h"
