#pragma once
// The tamrak program: argument check, the usage banner, opening the files,
// then the conversion run (convert.h).

#include <cstdio>

namespace tamrak {

// argv[1] and argv[2] are the input and output paths; any other argument
// count prints the usage banner. Gives the process exit code.
int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors);

}  // namespace tamrak
