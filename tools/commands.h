#pragma once
// miotool's subcommands over MIO files: decode (to WAV), test (decode and
// check, writing nothing) and info (what the headers and records say).
// Each is added to the command line by add_*_command and run by run_*.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace tamrak {

constexpr int EXIT_ALL_WELL = 0;
constexpr int EXIT_SOME_FILE = 1;  // a file damaged, unreadable or not written
constexpr int EXIT_BAD_USAGE = 2;  // also: a file refused (status_exit_code)

// The exit codes, as each command's --help ends.
constexpr const char* EXIT_CODES_TEXT =
    "Exit codes: 0 every file is whole; 1 a file is damaged or could not be read or written; 2 "
    "a file is refused (not a MIO stream, or a kind that is not decoded), or a usage error. A "
    "run with several of these exits with the largest.";

// What the three commands share: the inputs and how the batch is run.
struct BatchOptions {
  std::vector<std::string> inputs;
  std::string from;   // --from LIST, "-" for standard input
  std::string from0;  // --from0 LIST: the same, names ended by NUL bytes
  unsigned jobs = 1;  // files at once; 0: one per core
  bool quiet = false;
  bool json = false;
};

struct DecodeCommand {
  BatchOptions batch;
  std::string output;  // -o, "-" for standard output
  std::string dir;     // -d
  bool force = false;
  bool sync = false;  // --sync: each output durable before and after its rename
  bool recursive = false;      // -r: folders among the inputs give their .mio files
  bool skip_existing = false;  // -n: an output newer than its input is left
  bool flac = false;           // --flac: FLAC outputs (as an -o name ending in .flac)
};

// A file whose name starts with '-' (as a glob may give: "-dash.mio") would
// be read as options ("-d ash.mio"). For decode, test and info, an argument
// before "--" that starts with '-', is not a lone option letter ("-f") or a
// long option, and names an existing file is refused with a usage error.
// Gives 0, or EXIT_BAD_USAGE after saying why.
int refuse_names_read_as_options(int argc, char** argv);

CLI::App* add_decode_command(CLI::App& app, DecodeCommand& command);
CLI::App* add_test_command(CLI::App& app, BatchOptions& command);
CLI::App* add_info_command(CLI::App& app, BatchOptions& command);

int run_decode(DecodeCommand& command);
int run_test(BatchOptions& command);
int run_info(BatchOptions& command);

// Adds IN..., --from, -j, -q and --json to `sub`.
void add_batch_options(CLI::App& sub, BatchOptions& options, const char* json_help,
                       const char* quiet_help);
// Reads --from into the inputs and checks there is at least one. Gives 0, or
// EXIT_BAD_USAGE / EXIT_SOME_FILE after printing why.
int gather_inputs(BatchOptions& options);
// When standard output (which takes the lines or JSON objects) is a regular
// file that is also one of the inputs, says so on standard error and gives
// EXIT_SOME_FILE: nothing may be written to it. Gives 0 otherwise.
int refuse_output_to_an_input(const BatchOptions& options);
// Files worked on at once (-j, 0 meaning every core, never more than the
// cores or the files) and decoding threads in each: together never more
// than the cores.
struct BatchPlan {
  unsigned jobs = 1;
  unsigned threads_per_file = 1;
};
BatchPlan plan_batch(const BatchOptions& options, std::size_t files);

}  // namespace tamrak
