#pragma once
// Test helpers for runs that are stopped in the middle: a built executable
// started as a child with chosen standard streams, waiting for a condition
// with a time limit, and the child's end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tamrak::testing {

// Starts `program` with `args` in folder `dir`, its standard input, output
// and error on the given descriptors (-1: /dev/null). Gives the child's id.
inline pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null_fd = ::open("/dev/null", O_RDWR);
  const int fds[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) ::dup2(fds[target] >= 0 ? fds[target] : null_fd, target);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Polls `condition` until it holds or `seconds` have passed; gives whether it held.
inline bool wait_until(const std::function<bool()>& condition, double seconds = 30.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The wait status of the child once it has ended.
inline int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace tamrak::testing
