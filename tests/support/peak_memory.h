#pragma once
// Resident memory that a piece of work adds at its peak, measured in a child
// process: the child's high-water mark is reset right before the work
// (/proc/self/clear_refs) and read right after it (VmHWM in
// /proc/self/status), against its resident size before.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/scratch.h"

namespace tamrak::testing {

inline long status_field_kib(const std::string& field) {
  const std::string status = read_text("/proc/self/status");
  const std::size_t at = status.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + field.size() + 2, nullptr, 10);
}

// The growth in KiB, or -1 when it could not be measured. `work` runs in the
// child only and gives the child's exit status (0 for success, below 100).
template <class Work>
long peak_growth_kib(Work work) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    // Large blocks come straight from the kernel, so that what the work
    // allocates shows up in the resident size even where the heap holds
    // free memory from earlier tests.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    const bool reset_ok = reset != nullptr && std::fputs("5", reset) >= 0 && std::fclose(reset) == 0;
    const long before = status_field_kib("VmRSS");
    const int status = work();
    const long peak = status_field_kib("VmHWM");
    const long growth = reset_ok && before >= 0 && peak >= 0 ? peak - before : -1;
    const bool sent = write(channel[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    _exit(sent ? status : 100);
  }
  close(channel[1]);
  long growth = -1;
  const bool got = pid > 0 && read(channel[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
  close(channel[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace tamrak::testing
