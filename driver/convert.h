#pragma once
// The conversion run: information block, decoder set-up, the record loop with
// its progress line, the samples and the WAV header written last.

#include <cstdint>
#include <cstdio>

namespace tamrak {

// Largest data size a RIFF file can describe (its size field holds data + 36).
constexpr std::uint64_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - 36u;

struct ConvertOptions {
  // Sample bytes the output may hold; smaller values are for tests.
  std::uint64_t max_data_bytes = MAX_WAV_DATA_BYTES;
  // How the output is named in messages.
  const char* output_name = "output";
};

// Converts the open input into the open output (which must be seekable).
// Progress and the format's own messages go to `console`; problems of this
// converter's own (allocation failure, write failure, size limit) go to
// `errors`. Gives the process exit code: 0 when the run reached its end
// (whether or not any sound was decoded, damaged input included); 1 when the
// output could not be written completely, reached the WAV size limit, or
// memory ran out.
int convert_stream(std::FILE* input, std::FILE* output, std::FILE* console, std::FILE* errors,
                   const ConvertOptions& options = {});

// The whole program: argument check, files, conversion. argv[1] and argv[2]
// are the input and output paths.
int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors);

}  // namespace tamrak
