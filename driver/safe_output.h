#pragma once
// Outputs that never destroy a user's file.
//
// A regular-file output is written under a temporary name in its own folder
// and renamed over the final name only by safe_output_commit, so a run that
// fails or is interrupted leaves the previous file (or no file) and never a
// partial one; two runs to one output each write their own temporary file and
// the last rename wins. Before anything is opened for writing, the output is
// checked against the files it must never be: the input, and the regular file
// that the console goes to (compared by device and inode, so symbolic and
// hard links are caught).
//
// Temporary files are named ".NAME.tamrak-N.tmp" beside the output, created
// readable by their owner alone (commit gives them their final mode) and
// locked (flock) while in use. A run that is killed (SIGKILL, a power loss)
// leaves its temporary file; the next run to the same output removes every
// such file that no run holds locked.
//
// Outputs that are not regular files (/dev/null, a FIFO, a terminal, a
// device) are written directly and never refused by the input check. An
// existing output in a folder where no temporary file can be made (a
// read-only folder) is put together in a nameless file under $TMPDIR (or
// /tmp) and copied over the output at commit, with room for it reserved
// first and the cleanup signals held off until the copy is done. A pipe or
// FIFO cannot seek, so its output is put together the same way and sent to
// it at commit; one that is the pipe the console writes to is refused, as
// the console's regular file is.
//
// Signals: the first safe_output_open installs handlers for SIGINT, SIGTERM,
// SIGHUP and SIGPIPE (those not set to be ignored) that remove every
// temporary file still open, then end the process by the signal's default
// action; and it ignores SIGXFSZ (unless set otherwise), so that a file size
// limit makes the write fail with EFBIG instead of ending the process. The
// handlers are async-signal-safe and the registry they read is lock-free, so
// outputs may be opened and committed from several threads. Paths are used
// as given: the process must keep its working folder while an output is
// open.

#include <sys/types.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace tamrak {

enum class OutputProblem {
  NONE,
  SAME_AS_INPUT,    // the output is the input file
  SAME_AS_CONSOLE,  // the output is the regular file or pipe that the console writes to
  EXISTS,           // a regular file is there and OutputRules::replace_existing is false
  NOT_WRITABLE,     // an existing output that cannot be opened for writing (system_error)
  CANNOT_CREATE,    // neither a temporary file nor the output itself could be opened
  WRITE_FAILED,     // flushing or closing at commit failed (system_error)
  RENAME_FAILED,    // the finished file could not take the output's name (system_error)
  SYNC_FAILED,      // renamed, but the folder could not be synced (system_error)
};

struct OutputRules {
  // An open descriptor of the input, or -1: an output that is the same file
  // is refused.
  int input_fd = -1;
  // The descriptor the program's console text goes to (STDOUT_FILENO for a
  // converter that prints its progress there), or -1: when that is a regular
  // file or a pipe, an output that is the same is refused.
  int console_fd = -1;
  // false: an existing regular file is refused (and commit will not replace
  // one that appeared meanwhile). Non-regular outputs are never refused so.
  bool replace_existing = true;
  // true: commit makes the finished file durable (fsync) before it takes the
  // output's name, and the rename after (fsync of the folder).
  bool sync = false;
};

// One output being written. Not copyable or movable: the registry that the
// signal handlers read refers to it by slot.
struct SafeOutput {
  std::FILE* file = nullptr;  // where the caller writes; seekable but for a direct output
  std::FILE* sink = nullptr;  // a pipe or FIFO output, sent `file`'s bytes at commit
  std::string path;           // the output as the caller named it
  std::string target;         // the file commit replaces: `path`, symbolic links resolved
  std::string temp_path;      // empty when the output is written directly
  int slot = -1;              // signal-cleanup registration, -1 none
  bool replace_existing = true;  // from the rules, for the rename at commit
  bool sync = false;             // from the rules
  // Put together in a nameless file and copied over `target` at commit: no
  // temporary file could be made beside it.
  bool copy_over = false;
  // The file commit replaces, whose owner and mode the new one takes.
  bool replacing = false;
  mode_t replaced_mode = 0;
  uid_t replaced_owner = 0;
  gid_t replaced_group = 0;
  OutputProblem problem = OutputProblem::NONE;
  int system_error = 0;  // errno behind the problem, 0 when none applies

  SafeOutput() = default;
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  // An output neither committed nor discarded is discarded.
  ~SafeOutput();
};

// Checks `path` against `rules` and opens it for writing ("wb"): a fresh
// temporary file beside a regular or absent output, a nameless one for an
// output beside which none can be made, or the output itself otherwise. The
// finished file that replaces a file takes that file's permission bits (and
// owner and group where the process may give them); one for an absent
// output gets those of any new file (the umask applies). Gives 0 with
// out.file open; 1 with out.problem (and out.system_error) saying why
// nothing was opened. Nothing is written, truncated or created on failure
// (but stale temporary files of the output are removed).
int safe_output_open(SafeOutput& out, const std::string& path, const OutputRules& rules);

// Ends a finished output: flushes and closes the file, then renames the
// temporary file over the target (or copies it over the target, or sends
// the bytes to a pipe output). Gives 0; 1 with out.problem set, in which
// case the temporary file is removed and the target keeps what it held, but
// for SYNC_FAILED, where the output is in place and only its folder's fsync
// failed.
int safe_output_commit(SafeOutput& out);

// Ends an unfinished output: closes it and removes the temporary file, so the
// target keeps what it held. A direct output is only closed.
void safe_output_discard(SafeOutput& out);

// A file with no name, for reading and writing, in $TMPDIR (or /tmp when it
// is unset or empty): gone when closed, even if the process is killed.
// `folder` receives the folder tried. Gives null with errno set when none
// can be made.
std::FILE* open_nameless_file(std::string& folder);

// Whether two files' status names one file (device and inode alike).
bool same_file(const struct stat& a, const struct stat& b);

// The reason for out.problem in words, for a "PROGRAM: FILE: error: WHAT"
// line: "the output is the input file", "File exists", "Permission denied"...
std::string output_problem_text(const SafeOutput& out);

}  // namespace tamrak
