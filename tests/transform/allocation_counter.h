#pragma once
// Counts the heap allocations of the test program, so that a test can check
// that a kernel allocates nothing. allocation_counter.cpp replaces the global
// operator new; link it into the test that includes this.

#include <cstddef>

namespace tamrak::test_support {

// Allocations made through operator new since the program started.
std::size_t allocation_count();

}  // namespace tamrak::test_support
