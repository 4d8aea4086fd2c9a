// The inputs and batch options that decode, test and info share.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/batch.h"
#include "tools/commands.h"

namespace tamrak {

void add_batch_options(CLI::App& sub, BatchOptions& options, const char* json_help) {
  sub.add_option("IN", options.inputs, "MIO files");
  sub.add_option("--from", options.from,
                 "Also the paths in this file, one per line ('-': standard input)");
  sub.add_option("-j,--jobs", options.jobs, "Files at once (0: one per core; never more than "
                                            "the cores)")
      ->capture_default_str();
  sub.add_flag("-q,--quiet", options.quiet,
               "No progress and no notes on damaged or refused files (errors are still shown)");
  sub.add_flag("--json", options.json, json_help);
}

int gather_inputs(BatchOptions& options) {
  if (!options.from.empty()) {
    std::string problem;
    if (read_input_list(options.from, options.inputs, problem) != 0) {
      std::fprintf(stderr, "miotool: %s: error: %s\n", options.from.c_str(), problem.c_str());
      return EXIT_SOME_FILE;
    }
  }
  if (options.inputs.empty()) {
    std::fprintf(stderr, "miotool: error: no input files (give paths or --from LIST)\n");
    return EXIT_BAD_USAGE;
  }
  return 0;
}

int refuse_output_to_an_input(const BatchOptions& options) {
  struct stat console {};
  if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return 0;
  for (const std::string& input : options.inputs) {
    struct stat status {};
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

BatchPlan plan_batch(const BatchOptions& options, std::size_t files) {
  const unsigned cores = usable_cores();
  BatchPlan plan;
  plan.jobs = options.jobs == 0 || options.jobs > cores ? cores : options.jobs;
  if (files > 0 && plan.jobs > files) plan.jobs = static_cast<unsigned>(files);
  plan.threads_per_file = std::max(1u, cores / plan.jobs);
  return plan;
}

}  // namespace tamrak
