#pragma once
// One input through the converter, for miotool decode and test: the input
// opened and checked, the conversion run with its console text kept off the
// user's streams, and the outcome told in a FileReport.

#include <sys/stat.h>

#include <cstdio>
#include <string>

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

// Converts the open input into `output` (seekable; nullptr keeps nothing)
// on up to `threads` decoding threads, the bytes being exactly what tamrak
// writes for it, and fills the report's status, format, counts and stop
// fields. `output_name` names the output in messages.
void convert_into(FileReport& report, InputFile& input, std::FILE* output,
                  const std::string& output_name, unsigned threads);

}  // namespace tamrak
