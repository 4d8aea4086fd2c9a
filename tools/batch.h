#pragma once
// What miotool's batch commands share: the list of inputs (paths on the
// command line and, with --from, one per line from a file or standard
// input), a pool of workers over the files, and the progress line.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tamrak {

// Cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

// Appends the non-empty entries of `list` ("-": standard input) to
// `inputs`: lines (a CR before the LF is dropped, so lists written on
// Windows work), or with `separator` '\0' names ended by NUL bytes, as
// `find -print0` writes them. Gives 0, or 1 with `problem` set.
int read_input_list(const std::string& list, std::vector<std::string>& inputs,
                    std::string& problem, char separator = '\n');

// Runs work(i) for every i below `count` on up to `jobs` threads, and
// finish(i) on the calling thread in the order of i, each as soon as work(i)
// and every finish before it are done.
void run_batch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
               const std::function<void(std::size_t)>& finish);

// "\rmiotool: VERB: N of M files" on standard error, only on a terminal.
struct BatchProgress {
  bool shown = false;
  const char* verb = "";
  std::size_t total = 0;
  bool line_open = false;
};

BatchProgress batch_progress(const char* verb, std::size_t total, bool quiet);
void progress_step(BatchProgress& progress, std::size_t done);
// The same line, with how far the file `name` in work has come:
// "\rmiotool: VERB: N of M files; NAME P%".
void progress_file(BatchProgress& progress, std::size_t done, const std::string& name, int percent);
// Ends the progress line before a message on standard error.
void progress_interrupt(BatchProgress& progress);
void progress_end(BatchProgress& progress);

}  // namespace tamrak
