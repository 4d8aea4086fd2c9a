// api_example IN.mio OUT.pcm
//
// Decodes a lapped-transform MIO stream through the installed Tamrak library
// and writes its samples as raw PCM: interleaved, 16-bit little-endian, no
// header (the data chunk of the WAV file that tamrak writes for IN).
// A regular output file is written under a temporary name beside OUT and
// renamed once the whole stream has decoded, so a refused or damaged stream,
// or a failed write, leaves no output; a device or pipe is written directly.
// Exit codes: 0 the stream decoded to its end; 1 the input could not be read
// or decoded, or the output could not be written; 2 usage error.

#include <sys/stat.h>
#include <tamrak/tamrak.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Problem {
  const char* path = nullptr;  // null: none
  std::string what;
};

// Decodes every packet of `stream` and appends its samples to `out`.
Problem decode_all(TamrakStream* stream, const char* in, std::FILE* out, const char* out_name) {
  TamrakInfo info;
  tamrak_info(stream, &info);
  std::vector<unsigned char> bytes;
  for (;;) {
    TamrakPacket packet;
    const int result = tamrak_decode_packet(stream, &packet);
    if (result == TAMRAK_END_OF_STREAM) return {};
    if (result != TAMRAK_OK) return {in, tamrak_strerror(result)};
    const std::size_t values = static_cast<std::size_t>(packet.frames) * info.channel_count;
    bytes.resize(2 * values);
    for (std::size_t i = 0; i < values; ++i) {
      const auto value = static_cast<std::uint16_t>(packet.samples[i]);
      bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      return {out_name, std::strerror(errno)};
    }
  }
}

int report(const Problem& problem) {
  std::fprintf(stderr, "api_example: %s: error: %s\n", problem.path, problem.what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: api_example IN.mio OUT.pcm\n");
    return 2;
  }
  const char* in = argv[1];
  const char* out = argv[2];
  std::error_code ignored;
  if (std::filesystem::equivalent(in, out, ignored)) {
    return report({out, "the output is the input"});
  }

  TamrakStream* stream = nullptr;
  if (const int r = tamrak_open_path(&stream, in); r != TAMRAK_OK) {
    return report({in, tamrak_strerror(r)});
  }

  // A device or pipe (/dev/null, a FIFO) is written directly; a regular
  // file only appears, under its name, once complete.
  struct stat target;
  const bool direct = ::stat(out, &target) == 0 && !S_ISREG(target.st_mode);
  std::string temporary = std::string(out) + ".XXXXXX";
  std::FILE* file = nullptr;
  if (direct) {
    file = std::fopen(out, "wb");
    if (file == nullptr) return report({out, std::strerror(errno)});
  } else {
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return report({out, std::strerror(errno)});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);  // as a plainly created file
    file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
      ::close(descriptor);
      ::unlink(temporary.c_str());
      return report({out, std::strerror(errno)});
    }
  }

  Problem problem = decode_all(stream, in, file, out);
  tamrak_close(stream);
  if (std::fclose(file) != 0 && problem.path == nullptr) problem = {out, std::strerror(errno)};
  if (direct) return problem.path == nullptr ? 0 : report(problem);
  if (problem.path == nullptr && std::rename(temporary.c_str(), out) != 0) {
    problem = {out, std::strerror(errno)};
  }
  if (problem.path != nullptr) {
    ::unlink(temporary.c_str());
    return report(problem);
  }
  return 0;
}
