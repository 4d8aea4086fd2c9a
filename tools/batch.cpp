/*
 * Collects input names, runs work over numbered files on several threads, and draws a single
 * progress line on standard error. The pool hands out indices from a shared counter, and a table
 * of finished indices under a mutex lets the calling thread report results strictly in order. The
 * progress functions take no lock of their own: the caller must serialise them, as they share the
 * state in BatchProgress, whose line_open says whether an unfinished line is on the terminal.
 */
#include "tools/batch.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "driver/user_files.h"

namespace tamrak {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call counts as one core, so callers can subtract one or divide the work without
  // meeting zero.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

int read_input_list(const std::string& list, std::vector<std::string>& inputs,
                    std::string& problem, char separator) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (list != "-") {
    file.open(list);
    if (!file) {
      problem = "cannot open the input list";
      return 1;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line, separator)) {
    // With NUL separators a trailing CR belongs to the name and is kept.
    if (separator == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) inputs.push_back(line);
  }
  // The end of the input also stops the loop, but only a real read error sets bad(). Entries read
  // before the error stay in `inputs`.
  if (in->bad()) {
    problem = "reading the input list failed";
    return 1;
  }
  return 0;
}

void run_batch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
               const std::function<void(std::size_t)>& finish) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      finish(i);
    }
    return;
  }
  // Each fetch of `next` claims one index, so no file is worked on twice; every worker stops at
  // its first index past the end.
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done(count, 0);
  const auto take_files = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      work(i);
      {
        const std::lock_guard lock(mutex);
        done[i] = 1;
      }
      // One wake-up is enough, since only the calling thread waits.
      finished.notify_one();
    }
  };
  // Declared after the counter, mutex and table that the workers use, so the jthreads are joined
  // before any of those is destroyed.
  std::vector<std::jthread> workers;
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(take_files);
    } catch (const std::system_error&) {
      break;  // the workers started so far, or the calling thread, do the rest
    }
  }
  if (workers.empty()) {
    for (std::size_t i = next++; i < count; i = next++) {
      work(i);
      finish(i);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    // If file 1 finishes before file 0, the caller still waits here for 0, then finds 1 already
    // done and passes without waiting.
    finished.wait(lock, [&] { return done[i] != 0; });
    // Released first, so that workers can mark files done while a slow finish runs.
    lock.unlock();
    finish(i);
  }
}

BatchProgress batch_progress(const char* verb, std::size_t total, bool quiet) {
  BatchProgress progress;
  progress.shown = !quiet && ::isatty(STDERR_FILENO) != 0;
  progress.verb = verb;
  progress.total = total;
  return progress;
}

void progress_step(BatchProgress& progress, std::size_t done) {
  if (!progress.shown) return;
  // Erased to the end: a longer line may have been there.
  std::fprintf(stderr, "\rmiotool: %s: %zu of %zu files\033[K", progress.verb, done, progress.total);
  std::fflush(stderr);
  progress.line_open = true;
}

void progress_file(BatchProgress& progress, std::size_t done, const std::string& name, int percent) {
  if (!progress.shown) return;
  // The name's last 40 bytes at most, so that the line fits a terminal.
  const std::string last = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
  // Quoting comes after the cut, so a name with control characters may take more than 40 bytes.
  const std::string shown = terminal_name(last);
  std::fprintf(stderr, "\rmiotool: %s: %zu of %zu files; %s %d%%\033[K", progress.verb, done,
               progress.total, shown.c_str(), percent);
  std::fflush(stderr);
  progress.line_open = true;
}

void progress_interrupt(BatchProgress& progress) {
  if (!progress.line_open) return;
  // Erased, so that no stale line stays above the message; the next step
  // draws it again below.
  std::fputs("\r\033[K", stderr);
  progress.line_open = false;
}

void progress_end(BatchProgress& progress) {
  if (!progress.line_open) return;
  std::fputc('\n', stderr);
  progress.line_open = false;
}

}  // namespace tamrak
