#pragma once
// miotool's subcommands over MIO files: decode (to WAV), test (decode and
// check, writing nothing) and info (what the headers and records say).
// Each is added to the command line by add_*_command and run by run_*.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tamrak/tamrak.h"
#include "tools/file_report.h"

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
  bool recursive = false;  // -r: folders among the inputs give their .mio files
};

// One input of a batch, after the folders of -r are walked.
struct BatchInput {
  std::string path;
  // Under -d: the given folder's own name and the file's place below it.
  std::string subfolder;
  // Set for an entry reported as it is, never opened: a symbolic link to a
  // folder (skipped, not followed), a folder that cannot be read, a
  // dangling link or a FIFO named .mio (error).
  FileStatus status = FileStatus::OK;
  std::string problem;
};

struct DecodeCommand {
  BatchOptions batch;
  std::string output;  // -o, "-" for standard output
  std::string dir;     // -d
  bool force = false;
  bool sync = false;  // --sync: each output durable before and after its rename
  bool skip_existing = false;  // -n: a whole existing output is left, never replaced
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
// Reads --from into the inputs, walks the folders of -r and gives each file
// once (the same file named twice, or reached twice, is one input). Gives 0,
// or EXIT_BAD_USAGE (no input named at all) / EXIT_SOME_FILE (a list that
// cannot be read; lists and folders that hold no file) after printing why.
int gather_inputs(BatchOptions& options, std::vector<BatchInput>& inputs);
// When standard output (which takes the lines or JSON objects) is a regular
// file that is also one of the inputs, says so on standard error and gives
// EXIT_SOME_FILE: nothing may be written to it. Gives 0 otherwise.
int refuse_output_to_an_input(const BatchOptions& options);
// Files worked on at once (-j, 0 meaning every core, never more than the
// cores or the files), and one pool of decoding threads that all of them
// share, so that a file's packets take the cores that finished files leave.
// Without the pool (a single core, or no thread could be started) each file
// decodes on its own worker.
struct BatchPlan {
  unsigned jobs = 1;
  TamrakThreadPool* pool = nullptr;
  BatchPlan() = default;
  BatchPlan(const BatchPlan&) = delete;
  BatchPlan& operator=(const BatchPlan&) = delete;
  ~BatchPlan() { tamrak_thread_pool_free(pool); }
};
void plan_batch(BatchPlan& plan, const BatchOptions& options, std::size_t files);

// A file name for a message on standard error or a line on standard output:
// quoted as ls quotes it when that stream is a terminal and the name holds
// control characters; exact bytes otherwise.
std::string shown_name(const std::string& name, int fd);
std::string shown_text(const std::string& text, int fd);

}  // namespace tamrak
