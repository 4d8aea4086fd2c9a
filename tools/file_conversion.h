#pragma once
// One input through the converter, for miotool decode and test: the input
// opened and checked, the conversion run with its console text kept off the
// user's streams, and the outcome told in a FileReport.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "driver/convert.h"
#include "tools/file_report.h"

namespace tamrak {

struct InputFile {
  std::FILE* file = nullptr;
  struct stat status {};
};

// Opens `path` for reading. A folder or an input that cannot seek (a pipe)
// is refused: 1 with `problem` set, nothing left open.
int open_input(InputFile& input, const std::string& path, std::string& problem);
void close_input(InputFile& input);

// Where a conversion's samples go.
struct ConvertTarget {
  std::FILE* file = nullptr;  // seekable; nullptr keeps nothing (test)
  WavLayout layout = WavLayout::WAV;
  // No WAV size limit: an RF64 file, or samples read back from behind the
  // header (other formats; test). Otherwise the output stops at the largest
  // WAV file, as tamrak's does.
  bool unlimited = false;
};

// Converts the open input into the target on the threads of `pool` (null:
// the calling thread alone), the bytes being exactly what tamrak writes for
// it (but for the RF64 header and the size limit), and fills the report's
// status, format, counts and stop fields. `output_name` names the output in
// messages.
void convert_into(FileReport& report, InputFile& input, const ConvertTarget& target,
                  const std::string& output_name, TamrakThreadPool* pool);

}  // namespace tamrak
