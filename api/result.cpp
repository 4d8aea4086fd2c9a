/*
 * Maps each Result code handled here to a fixed English message for showing to a user. The
 * messages are string literals, so the pointer stays valid for the whole run and must not be
 * freed.
 */
#include "api/stream_api.h"

namespace tamrak {

const char* result_text(Result result) {
  switch (result) {
    case Result::OK:
      return "success";
    case Result::PACKET_FAILED:
      return "the packet could not be decoded";
    case Result::END_OF_STREAM:
      return "no further record in the input";
    case Result::PACKET_TOO_LARGE:
      return "the packet is larger than this decoder accepts";
    case Result::OUT_OF_MEMORY:
      return "out of memory";
    case Result::BUFFER_TOO_SMALL:
      return "the sample buffer is too small for the packet";
    case Result::NOT_LAPPED_STREAM:
      return "not a lapped-transform stream of a kind this decoder accepts";
    case Result::OPEN_FAILED:
      return "the input could not be opened";
    case Result::NOT_SEEKABLE:
      return "the input cannot be positioned";
    case Result::INVALID_ARGUMENT:
      return "invalid argument";
    case Result::REFUSED_LOSSLESS:
      return "lossless stream: refused";
    case Result::REFUSED_STEREO_0X105:
      return "stereo stream with transform code 0x105: refused";
    case Result::REFUSED_NEMESIS:
      return "NEMESIS-coded stream: refused";
  }
  // Reached by a value that matches no case, such as an integer cast to Result. With no default
  // label, compilers can warn when a new enumerator lacks a case.
  return "unknown result";
}

}  // namespace tamrak
