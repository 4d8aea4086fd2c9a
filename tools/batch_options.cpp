// The inputs and batch options that decode, test and info share.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/batch.h"
#include "tools/commands.h"

namespace tamrak {

// Registers references to the fields of options, which are filled when the command line is parsed,
// so options has to live at least until then.
void add_batch_options(CLI::App& sub, BatchOptions& options, const char* json_help,
                       const char* quiet_help) {
  sub.add_option("IN", options.inputs,
                 "MIO files ('-': standard input; put -- before names that start with -)");
  CLI::Option* from = sub.add_option(
      "--from", options.from,
      "Also the paths in this file, one per line ('-': standard input; CRLF lines too)");
  // Excluding --from means that at most one of the two lists is set, which gather_inputs relies on
  // when it picks one.
  sub.add_option("--from0", options.from0,
                 "Also the paths in this file, each ended by a NUL byte, as find -print0 "
                 "writes them ('-': standard input)")
      ->excludes(from);
  sub.add_option("-j,--jobs", options.jobs, "Files at once (0: one per core; never more than "
                                            "the cores)")
      ->capture_default_str();
  sub.add_flag("-q,--quiet", options.quiet, quiet_help);
  sub.add_flag("--json", options.json, json_help);
}

int gather_inputs(BatchOptions& options) {
  // Standard input can be consumed once, so its uses are counted before anything is read: two
  // inputs "-", or one together with a list "-", are refused.
  const std::size_t given = static_cast<std::size_t>(
      std::count(options.inputs.begin(), options.inputs.end(), std::string("-")));
  const std::string& list = options.from.empty() ? options.from0 : options.from;
  if (given > 1 || (given == 1 && list == "-")) {
    std::fprintf(stderr, "miotool: error: standard input can be read only once (as one input or "
                         "as the list)\n");
    return EXIT_BAD_USAGE;
  }
  if (!list.empty()) {
    std::string problem;
    // An empty --from means the list came from --from0, whose names end with NUL. The entries are
    // added after the paths given on the command line.
    if (read_input_list(list, options.inputs, problem, options.from.empty() ? '\0' : '\n') != 0) {
      std::fprintf(stderr, "miotool: %s: error: %s\n", list.c_str(), problem.c_str());
      return EXIT_SOME_FILE;
    }
  }
  // Tested after the list is read, since the list may supply all the inputs; an empty list ends
  // here too.
  if (options.inputs.empty()) {
    std::fprintf(stderr, "miotool: error: no input files (give paths or --from LIST)\n");
    return EXIT_BAD_USAGE;
  }
  return 0;
}

int refuse_output_to_an_input(const BatchOptions& options) {
  struct stat console {};
  // Only a regular file can be the same file as an input and be overwritten by the output; a
  // terminal or pipe passes at once.
  if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return 0;
  for (const std::string& input : options.inputs) {
    struct stat status {};
    // Device and inode identify the file itself, so another spelling of the path or a hard link is
    // recognised as well. Inputs that cannot be examined are passed over here.
    if (::stat(input.c_str(), &status) == 0 && status.st_dev == console.st_dev &&
        status.st_ino == console.st_ino) {
      std::fprintf(stderr,
                   "miotool: %s: error: standard output is this input file; nothing was done\n",
                   input.c_str());
      return EXIT_SOME_FILE;
    }
  }
  return 0;
}

int refuse_names_read_as_options(int argc, char** argv) {
  if (argc < 2) return 0;
  const std::string command = argv[1];
  if (command != "decode" && command != "test" && command != "info") return 0;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // Words after the bare -- are taken as names, so there is nothing left to mistake.
    if (word == "--") break;
    // Leaves words such as -j4 or -song.mio to be looked up; plain names, two-character options
    // and long options are passed over. An ordinary -j4 is refused just when a file of that name
    // exists.
    if (word.size() <= 2 || word[0] != '-' || word[1] == '-') continue;
    struct stat status {};
    if (::stat(word.c_str(), &status) != 0) continue;
    std::fprintf(stderr,
                 "miotool: error: %s is a file, but would be read as options; put -- before the "
                 "file names, or write ./%s\n",
                 word.c_str(), word.c_str());
    return EXIT_BAD_USAGE;
  }
  return 0;
}

BatchPlan plan_batch(const BatchOptions& options, std::size_t files) {
  const unsigned cores = usable_cores();
  BatchPlan plan;
  // Zero stands for one job per core, and larger requests are cut to the number of cores.
  plan.jobs = options.jobs == 0 || options.jobs > cores ? cores : options.jobs;
  if (files > 0 && plan.jobs > files) plan.jobs = static_cast<unsigned>(files);
  // Cores left over by a small batch go to the single files: 8 cores and 3 files give 3 jobs with
  // 8 / 3 = 2 threads each. With at least one core, and zero files leaving the jobs as they are,
  // the divisor is at least 1.
  plan.threads_per_file = std::max(1u, cores / plan.jobs);
  return plan;
}

}  // namespace tamrak
