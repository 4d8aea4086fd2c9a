#include "driver/safe_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tamrak {
namespace {

// The registry of open temporary files, read by the signal handlers. Each
// slot holds its path in place, so a handler never follows a pointer into
// memory that a thread may be freeing. A slot is FREE, FILLING (its owner is
// writing the path), ARMED (the handler may remove the file) or TAKEN (a
// handler claimed it; the process is ending and the slot is never reused).
enum SlotState : int { FREE, FILLING, ARMED, TAKEN };

constexpr int SLOT_COUNT = 256;

struct CleanupSlot {
  std::atomic<int> state{FREE};
  char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Process-wide by nature: signals are delivered to the process.
CleanupSlot cleanup_slots[SLOT_COUNT];

constexpr std::array<int, 4> CLEANUP_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// While an output is copied over its target, a signal waits until the copy
// is done, so that the target is never left half old, half new.
std::atomic<int> copies_in_progress{0};
std::atomic<int> deferred_signal{0};

extern "C" void remove_temporary_files(int signal_number);

void install_handler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = remove_temporary_files;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigaction(signal_number, &action, nullptr);
}

// Async-signal-safe: atomics, sigaction, unlink and raise only. The handler
// was installed with SA_RESETHAND | SA_NODEFER, so the signal's default
// action is back in force and raise ends the process at once.
extern "C" void remove_temporary_files(int signal_number) {
  if (copies_in_progress.load() > 0) {
    deferred_signal.store(signal_number);
    install_handler(signal_number);
    return;
  }
  for (CleanupSlot& slot : cleanup_slots) {
    int armed = ARMED;
    if (slot.state.compare_exchange_strong(armed, TAKEN)) ::unlink(slot.path);
  }
  std::raise(signal_number);
}

void install_cleanup_handlers() {
  for (const int signal_number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // Ignored signals stay ignored (nohup, background jobs); a handler the
    // program set itself is left alone.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
    install_handler(signal_number);
  }
  // A file size limit ends the process by SIGXFSZ, leaving a temporary file
  // and no message; ignored, the write fails with EFBIG and the error is
  // reported and cleaned up as any other.
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
  }
}

void begin_copy() { copies_in_progress.fetch_add(1); }

void end_copy() {
  if (copies_in_progress.fetch_sub(1) != 1) return;
  const int signal_number = deferred_signal.exchange(0);
  if (signal_number != 0) remove_temporary_files(signal_number);
}

// Gives the slot now holding `path`, or -1 when the path is too long or every
// slot is in use (the file is then written unprotected against signals).
int arm_cleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    CleanupSlot& slot = cleanup_slots[i];
    int expected = FREE;
    if (!slot.state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(ARMED, std::memory_order_release);
    return i;
  }
  return -1;
}

void disarm_cleanup(int& slot_index) {
  if (slot_index < 0) return;
  int armed = ARMED;
  // When a handler has taken the slot the process is ending: leave it TAKEN.
  if (cleanup_slots[slot_index].state.compare_exchange_strong(armed, FILLING)) {
    cleanup_slots[slot_index].state.store(FREE, std::memory_order_release);
  }
  slot_index = -1;
}

int fail(SafeOutput& out, OutputProblem problem, int error) {
  out.problem = problem;
  out.system_error = error;
  return 1;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);  // "/" for a file in the root folder
}

// The path the symbolic link `link` names, taken from the link's folder when
// it is relative; "" when it cannot be read.
std::string link_target(const std::string& link) {
  char pointed[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), pointed, sizeof pointed);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof pointed) return "";
  std::string target(pointed, static_cast<std::size_t>(length));
  return target.front() == '/' ? target : folder_of(link) + target;
}

// ".NAME.tamrak-N.tmp" beside `target`, N from 0 below TEMPORARY_NUMBERS:
// hidden, recognisable, and found again by a later run to the same output.
// NAME is cut short so the whole stays within the 255 bytes a file name may
// have.
constexpr int TEMPORARY_NUMBERS = 64;

std::string temporary_name(const std::string& target, int number) {
  const std::string folder = folder_of(target);
  const std::string name = target.substr(folder.size()).substr(0, 200);
  return folder + "." + name + ".tamrak-" + std::to_string(number) + ".tmp";
}

// A run holds a lock on its temporary file for as long as it writes it; one
// that nobody holds was left by a run that was killed. Removes it then, and
// gives whether it did.
bool remove_if_stale(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  bool removed = false;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && same_file(held, named)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

// Creates and locks a temporary file beside out.target, readable and
// writable by its owner alone (commit gives it its final mode), and removes
// the stale ones of that output. Gives the open descriptor or -1 with errno
// set.
int create_temporary(SafeOutput& out) {
  int number = 0;
  int fd = -1;
  for (int attempt = 0; fd < 0 && number < TEMPORARY_NUMBERS && attempt < 4 * TEMPORARY_NUMBERS;
       ++attempt) {
    std::string temp = temporary_name(out.target, number);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      if (!remove_if_stale(temp)) ++number;  // another run's, in use
      continue;
    }
    // Another run may have taken it for stale between the open and the
    // lock, and removed it: then it has no name, and a new one is made.
    struct stat held {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || held.st_nlink == 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    out.slot = arm_cleanup(temp);
    out.temp_path = std::move(temp);
  }
  if (fd < 0) {
    errno = EEXIST;
    return -1;
  }
  for (int other = number + 1; other < TEMPORARY_NUMBERS; ++other) {
    remove_if_stale(temporary_name(out.target, other));
  }
  return fd;
}

// The mode bits a new file gets: 0666 less the umask, read once (from
// /proc, since umask() itself would change it for every thread for a
// moment).
mode_t new_file_mode() {
  static const mode_t mode = [] {
    unsigned mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
      }
      std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The output is written in place: no temporary file could (or need) be made.
int open_directly(SafeOutput& out) {
  out.file = std::fopen(out.path.c_str(), "wb");
  if (out.file == nullptr) return fail(out, OutputProblem::CANNOT_CREATE, errno);
  return 0;
}

// A pipe or FIFO output: opened as named, written through a nameless file
// that can seek, whose bytes go to the pipe at commit.
int open_spooled(SafeOutput& out) {
  out.sink = std::fopen(out.path.c_str(), "wb");
  if (out.sink == nullptr) return fail(out, OutputProblem::CANNOT_CREATE, errno);
  std::string folder;
  out.file = open_nameless_file(folder);
  if (out.file != nullptr) return 0;
  const int error = errno;
  std::fclose(out.sink);
  out.sink = nullptr;
  return fail(out, OutputProblem::CANNOT_CREATE, error);
}

// Sends what was written to `file` on to the sink. Gives 0, or errno.
int send_to_sink(SafeOutput& out) {
  if (std::fflush(out.file) != 0 || std::fseek(out.file, 0, SEEK_SET) != 0) return errno;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out.file)) != 0;) {
    if (std::fwrite(buffer, 1, got, out.sink) != got) return errno;
  }
  if (std::ferror(out.file) != 0) return EIO;
  return std::fflush(out.sink) == 0 ? 0 : errno;
}

int close_file(SafeOutput& out) {
  int result = 0;
  if (out.sink != nullptr) {
    result = std::fclose(out.sink);
    out.sink = nullptr;
  }
  if (out.file == nullptr) return result;
  const int closed = std::fclose(out.file);
  out.file = nullptr;
  return result != 0 ? result : closed;
}

void remove_temporary(SafeOutput& out) {
  if (out.temp_path.empty()) return;
  ::unlink(out.temp_path.c_str());
  disarm_cleanup(out.slot);
  out.temp_path.clear();
}

// The finished temporary file takes its final owner and mode, just before
// it takes the output's name. One that replaces a file keeps that file's
// owner and permission bits, so that a private output stays private (taking
// the owner needs privilege and is skipped without it; when the group cannot
// be kept, the group gets no access rather than that of a group it never
// had). A new one gets those of any new file.
void give_final_mode(const SafeOutput& out, int fd) {
  if (!out.replacing) {
    if (::fchmod(fd, new_file_mode()) != 0) {
      // It stays readable by its owner alone.
    }
    return;
  }
  if (::fchown(fd, out.replaced_owner, out.replaced_group) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), out.replaced_group) != 0) {
    // Neither could be kept; the check below sees what the file has.
  }
  mode_t mode = out.replaced_mode & 0777;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_gid != out.replaced_group) mode &= ~mode_t{070};
  if (::fchmod(fd, mode) != 0) {
    // It stays readable by its owner alone.
  }
}

bool write_all_at(int fd, const char* bytes, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, bytes, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Puts the finished file over the target in place, for an output beside
// which no temporary file could be made. Room for it is reserved first, so
// that a full disk leaves the target as it was, and the cleanup signals wait
// until the copy is done. Gives 0, or errno.
int copy_over_target(SafeOutput& out) {
  const int source = ::fileno(out.file);
  struct stat finished {};
  if (::fstat(source, &finished) != 0) return errno;
  const int fd = ::open(out.target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, finished.st_size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  begin_copy();
  int error = 0;
  char buffer[65536];
  for (off_t at = 0; at < finished.st_size && error == 0;) {
    const ssize_t got = ::pread(source, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
    } else if (!write_all_at(fd, buffer, static_cast<std::size_t>(got), at)) {
      error = errno;
    } else {
      at += got;
    }
  }
  if (error == 0 && ::ftruncate(fd, finished.st_size) != 0) error = errno;
  if (error == 0 && out.sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  end_copy();
  return error;
}

// Makes the rename in `path`'s folder durable. Gives 0, or errno.
int sync_folder(const std::string& path) {
  const std::string folder = folder_of(path);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE* open_nameless_file(std::string& folder) {
  const char* tmpdir = std::getenv("TMPDIR");
  folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without nameless files: a name removed at once.
    std::string name = folder + "/.tamrak-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

SafeOutput::~SafeOutput() {
  if (file != nullptr || !temp_path.empty()) safe_output_discard(*this);
}

int safe_output_open(SafeOutput& out, const std::string& path, const OutputRules& rules) {
  static const bool installed = (install_cleanup_handlers(), true);
  (void)installed;
  out.path = path;
  out.target = path;
  out.replace_existing = rules.replace_existing;
  out.sync = rules.sync;
  out.problem = OutputProblem::NONE;
  out.system_error = 0;
  // No file has an empty name (a temporary file would land in the working
  // folder and the rename fail only at the end).
  if (path.empty()) return fail(out, OutputProblem::CANNOT_CREATE, ENOENT);

  struct stat output {};
  bool replacing = false;
  out.replacing = false;
  out.copy_over = false;
  if (::stat(path.c_str(), &output) != 0) {
    // Absent, or a link to a file yet to be made: either is made through a
    // temporary file, the second beside the file the link names. Anything
    // else stat cannot see (a chain of links, no permission) is opened as
    // named.
    struct stat link {};
    if (errno != ENOENT) return open_directly(out);
    if (::lstat(path.c_str(), &link) == 0) {
      out.target = link_target(path);
      struct stat pointed {};
      if (out.target.empty() || ::lstat(out.target.c_str(), &pointed) == 0 || errno != ENOENT) {
        out.target = path;
        return open_directly(out);
      }
    }
  } else {
    struct stat other {};
    if (S_ISFIFO(output.st_mode)) {
      if (rules.console_fd >= 0 && ::fstat(rules.console_fd, &other) == 0 &&
          S_ISFIFO(other.st_mode) && same_file(output, other)) {
        return fail(out, OutputProblem::SAME_AS_CONSOLE, 0);
      }
      return open_spooled(out);
    }
    if (!S_ISREG(output.st_mode)) return open_directly(out);
    if (rules.input_fd >= 0 && ::fstat(rules.input_fd, &other) == 0 && same_file(output, other)) {
      return fail(out, OutputProblem::SAME_AS_INPUT, 0);
    }
    if (rules.console_fd >= 0 && ::fstat(rules.console_fd, &other) == 0 &&
        S_ISREG(other.st_mode) && same_file(output, other)) {
      return fail(out, OutputProblem::SAME_AS_CONSOLE, 0);
    }
    if (!rules.replace_existing) return fail(out, OutputProblem::EXISTS, EEXIST);
    // Opened, not truncated, only to learn that it may be written: a file the
    // user protected is refused rather than replaced by the rename.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return fail(out, OutputProblem::NOT_WRITABLE, errno);
    ::close(probe);
    // The rename replaces the file a symbolic link points to, not the link.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      out.target = resolved;
      std::free(resolved);
    }
    replacing = true;
    out.replacing = true;
    out.replaced_mode = output.st_mode;
    out.replaced_owner = output.st_uid;
    out.replaced_group = output.st_gid;
  }

  const int fd = create_temporary(out);
  if (fd < 0) {
    // No temporary file can be made beside the output (a folder that may
    // not be written): an existing output is put together elsewhere and
    // copied over only when complete; an absent one cannot be made either.
    if (!replacing) return fail(out, OutputProblem::CANNOT_CREATE, errno);
    std::string folder;
    out.file = open_nameless_file(folder);
    if (out.file == nullptr) return fail(out, OutputProblem::CANNOT_CREATE, errno);
    out.copy_over = true;
    return 0;
  }
  out.file = ::fdopen(fd, "wb");
  if (out.file == nullptr) {
    const int error = errno;
    ::close(fd);
    remove_temporary(out);
    return fail(out, OutputProblem::CANNOT_CREATE, error);
  }
  return 0;
}

int safe_output_commit(SafeOutput& out) {
  int error = 0;
  if (out.sink != nullptr) {
    error = send_to_sink(out);
  } else if (out.file != nullptr && std::fflush(out.file) != 0) {
    error = errno;
  }
  if (error == 0 && out.copy_over) error = copy_over_target(out);
  if (error == 0 && !out.temp_path.empty()) {
    const int fd = ::fileno(out.file);
    if (out.sync && ::fsync(fd) != 0) error = errno;
    give_final_mode(out, fd);
  }
  if (close_file(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    remove_temporary(out);
    return fail(out, OutputProblem::WRITE_FAILED, error);
  }
  if (out.temp_path.empty()) return 0;
  // Without replacing, the rename itself refuses a file that appeared while
  // this one was written. Filesystems without that kind of rename fall back
  // to the plain one (the check at open still holds).
  int renamed = -1;
  if (!out.replace_existing) {
    renamed = ::renameat2(AT_FDCWD, out.temp_path.c_str(), AT_FDCWD, out.target.c_str(),
                          RENAME_NOREPLACE);
  }
  if (out.replace_existing || (renamed != 0 && (errno == EINVAL || errno == ENOSYS))) {
    renamed = ::rename(out.temp_path.c_str(), out.target.c_str());
  }
  if (renamed != 0) {
    error = errno;
    remove_temporary(out);
    return fail(out, error == EEXIST ? OutputProblem::EXISTS : OutputProblem::RENAME_FAILED, error);
  }
  // Renamed: the temporary name no longer exists, so a signal between the
  // rename and this point removes nothing.
  disarm_cleanup(out.slot);
  out.temp_path.clear();
  if (out.sync) {
    if (const int synced = sync_folder(out.target); synced != 0) {
      return fail(out, OutputProblem::SYNC_FAILED, synced);
    }
  }
  return 0;
}

void safe_output_discard(SafeOutput& out) {
  close_file(out);
  remove_temporary(out);
}

std::string output_problem_text(const SafeOutput& out) {
  switch (out.problem) {
    case OutputProblem::NONE:
      return "no problem";
    case OutputProblem::SAME_AS_INPUT:
      return "the output is the input file";
    case OutputProblem::SAME_AS_CONSOLE:
      return "the output is the file that standard output goes to";
    case OutputProblem::EXISTS:
      return "the output exists";
    case OutputProblem::NOT_WRITABLE:
    case OutputProblem::CANNOT_CREATE:
      return std::strerror(out.system_error);
    case OutputProblem::WRITE_FAILED:
      return std::string("writing failed: ") + std::strerror(out.system_error);
    case OutputProblem::SYNC_FAILED:
      return std::string("the output is in place, but its folder could not be synced: ") +
             std::strerror(out.system_error);
    case OutputProblem::RENAME_FAILED:
      return std::string("the finished file could not be renamed to the output: ") +
             std::strerror(out.system_error);
  }
  return "unknown problem";
}

}  // namespace tamrak
