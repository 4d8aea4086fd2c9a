#pragma once
// Test helpers: a BitStream over bytes held in a temporary file, and bit
// patterns written as text ("0000 0101 110", spaces ignored).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bitstream/bit_stream.h"

namespace tamrak::testing {

// The bits of `pattern` ('0' and '1'; anything else is skipped), packed most
// significant first and completed to a whole byte with 0 bits.
inline std::vector<std::uint8_t> bits_to_bytes(std::string_view pattern) {
  std::vector<std::uint8_t> bytes;
  int used = 0;
  for (char c : pattern) {
    if (c != '0' && c != '1') continue;
    if (used == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
    used = (used + 1) % 8;
  }
  return bytes;
}

// Owns a temporary file holding `bytes` and a BitStream attached to it.
class FileStream {
 public:
  explicit FileStream(const std::vector<std::uint8_t>& bytes, std::uint32_t buffer_size = 32768) {
    file_ = std::tmpfile();
    if (file_ == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) std::abort();
    std::rewind(file_);
    if (bit_stream_init(stream_, buffer_size) != 0) std::abort();
    bit_stream_attach(stream_, file_);
  }
  ~FileStream() { std::fclose(file_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  BitStream& stream() { return stream_; }
  std::FILE* file() { return file_; }

  // Positions the file at `offset` and drops what the reader holds, as the
  // packet decoder does at each record.
  void seek(long offset) {
    std::fseek(file_, offset, SEEK_SET);
    reset_bits(stream_);
  }

 private:
  std::FILE* file_ = nullptr;
  BitStream stream_;
};

}  // namespace tamrak::testing
