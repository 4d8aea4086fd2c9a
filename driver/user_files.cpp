/*
 * Tells whether a path already holds a MIO stream, and makes names and messages fit to show on a
 * terminal. The stream check lets the library open the file and judge its information block, while
 * the two text functions share one test for control bytes and work on copies.
 */
#include "driver/user_files.h"

#include <sys/stat.h>

#include "tamrak/tamrak.h"

namespace tamrak {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool is_mio_stream(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file passes. Testing the type before the
  // open keeps a FIFO, whose open can block, away from the library.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  TamrakStream* stream = nullptr;
  if (tamrak_open_path(&stream, path.c_str()) != TAMRAK_OK) return false;
  TamrakInfo info{};
  const bool stream_block =
      tamrak_info(stream, &info) == TAMRAK_OK && info.decodable != TAMRAK_NOT_LAPPED_STREAM;
  tamrak_close(stream);
  return stream_block;
}

std::string terminal_name(const std::string& name) {
  bool controls = false;
  for (const char c : name) controls = controls || is_control(static_cast<unsigned char>(c));
  if (!controls) return name;
  // Printable runs go in '...', runs of control characters in $'...'.
  std::string quoted;
  char open = 0;  // '\'' inside '...', '$' inside $'...', 0 outside
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const char wanted = is_control(byte) ? '$' : '\'';
    // Quotes close and reopen only where the kind of run changes: a'b followed by a newline
    // becomes 'a'\''b'$'\n'.
    if (open != wanted) {
      if (open != 0) quoted += '\'';
      quoted += wanted == '$' ? "$'" : "'";
      open = wanted;
    }
    if (wanted == '\'') {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      continue;
    }
    static const char* const LETTERS = "abtnvfr";  // \a (7) to \r (13)
    if (byte >= 7 && byte <= 13) {
      quoted += '\\';
      quoted += LETTERS[byte - 7];
    } else {
      // Three octal digits, high bits first: 0x7F gives 1, 7, 7.
      quoted += '\\';
      quoted += static_cast<char>('0' + (byte >> 6));
      quoted += static_cast<char>('0' + ((byte >> 3) & 7));
      quoted += static_cast<char>('0' + (byte & 7));
    }
  }
  if (open != 0) quoted += '\'';
  return quoted;
}

std::string terminal_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (is_control(static_cast<unsigned char>(c)) && c != '\n') c = '?';
  }
  return shown;
}

}  // namespace tamrak
