#pragma once
// Allocation that reports failure by its result instead of an exception, so
// that the decoding core can turn an exhausted heap into an ordinary error.

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace tamrak {

// Makes `v` hold exactly `count` value-initialised elements (zeros for
// arithmetic types). Gives false, with `v` left empty, when the heap cannot
// supply them.
template <class T>
[[nodiscard]] bool allocate_zeroed(std::vector<T>& v, std::size_t count) {
  try {
    std::vector<T> fresh(count);
    v.swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<T>().swap(v);
    return false;
  } catch (const std::length_error&) {
    std::vector<T>().swap(v);
    return false;
  }
}

}  // namespace tamrak
