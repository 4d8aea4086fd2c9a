#pragma once
// What the programs check and show of a user's files: whether an existing
// file is a MIO stream (which an output must never replace unasked), and
// file names as a terminal may show them.

#include <string>

namespace tamrak {

// Whether `path` is an existing regular file whose information block the
// library takes for a MIO stream's (one it decodes, or refuses by kind).
bool is_mio_stream(const std::string& path);

// `name` as written to a terminal: unchanged unless it holds control
// characters (bytes below 0x20 and 0x7F), which would move the cursor or
// clear the screen; such a name is quoted as `ls` quotes it, each control
// character in $'...' ('a'$'\033''[2J.mio'). Other text is never changed:
// JSON and lists written to files and pipes keep a name's exact bytes.
std::string terminal_name(const std::string& name);

// `text` with each control character but none shown as '?', for messages
// to a terminal that embed names.
std::string terminal_text(const std::string& text);

}  // namespace tamrak
