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
// Outputs that are not regular files (/dev/null, a FIFO, a terminal, a
// device) are written directly and never refused by the input check; so are
// outputs in folders where no temporary file can be made (a read-only
// folder), as long as the output itself can be opened for writing. A pipe
// or FIFO cannot seek, so its output is put together in a nameless file
// under $TMPDIR (or /tmp) and sent to it at commit; one that is the pipe the
// console writes to is refused, as the console's regular file is.
//
// Signals: the first safe_output_open installs handlers for SIGINT, SIGTERM,
// SIGHUP and SIGPIPE (those not set to be ignored) that remove every
// temporary file still open, then end the process by the signal's default
// action. The handlers are async-signal-safe and the registry they read is
// lock-free, so outputs may be opened and committed from several threads.
// Paths are used as given: the process must keep its working folder while an
// output is open.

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
  OutputProblem problem = OutputProblem::NONE;
  int system_error = 0;  // errno behind the problem, 0 when none applies

  SafeOutput() = default;
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  // An output neither committed nor discarded is discarded.
  ~SafeOutput();
};

// Checks `path` against `rules` and opens it for writing ("wb"): a fresh
// temporary file beside a regular or absent output, or the output itself
// otherwise. A temporary file that will replace a file takes that file's
// permission bits (and owner and group where the process may give them); one
// for an absent output gets those of any new file (the umask applies). Gives 0 with out.file open; 1 with out.problem (and
// out.system_error) saying why nothing was opened. Nothing is written,
// truncated or created on failure.
int safe_output_open(SafeOutput& out, const std::string& path, const OutputRules& rules);

// Ends a finished output: flushes and closes the file, then renames the
// temporary file over the target (or sends the bytes to a pipe output).
// Gives 0; 1 with out.problem set, in which case the temporary file is
// removed and the target keeps what it held.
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
