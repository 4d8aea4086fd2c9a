// Safe outputs: written beside the target and renamed only when committed,
// refused when they are the input or the console's file, cleaned up by the
// signal handlers.

#include "driver/safe_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

// Exercises safe outputs on real files, pipes and a device, then judges them by what is left on
// disk. The usual path is open, write through `out.file`, then commit or discard, after which the
// folder listing and the file contents are compared. `names_in` returns the complete listing as a
// sorted set, so a leftover temporary file fails a comparison whatever order the folder is read
// in. The braces passed to `safe_output_open` hold the input's descriptor, the console's
// descriptor and whether an existing file may be replaced; an empty pair allows replacing.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

void write_text(const fs::path& path, const std::string& text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A failed ASSERT returns from this helper only, so the calling test records the failure and still
// runs on to its commit or discard. The bytes may stay in the stdio buffer until a flush or the
// commit.
void put(SafeOutput& out, const std::string& text) {
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out.file), text.size());
}

// A descriptor closed with the object.
struct Fd {
  int fd;
  // A failed open stores -1, which the destructor skips.
  explicit Fd(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(SafeOutput, WritesBesideTheTargetAndRenamesAtCommit) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "a new file");
    ScratchDir dir;
    if (existed) write_text(dir / "out.wav", "old");
    SafeOutput out;
    ASSERT_EQ(safe_output_open(out, (dir / "out.wav").string(), {}), 0);
    put(out, "new content");
    // Without the flush the text could still be in the stdio buffer, and reading the temporary
    // file by its path would miss it.
    std::fflush(out.file);
    // Until the commit the target is as it was, and the only other entry is
    // the hidden temporary file, which already holds what was written.
    const std::set<std::string> during = names_in(dir.path());
    ASSERT_EQ(during.size(), existed ? 2u : 1u);
    EXPECT_EQ(fs::exists(dir / "out.wav"), existed);
    if (existed) {
      EXPECT_EQ(read_text(dir / "out.wav"), "old");
    }
    const fs::path temp = out.temp_path;
    // The temporary file has to share the target's folder because a rename cannot cross from one
    // file system to another.
    EXPECT_EQ(temp.parent_path(), dir.path());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name has this prefix.
    EXPECT_EQ(temp.filename().string().rfind(".out.wav.", 0), 0u) << temp;
    EXPECT_EQ(read_text(temp), "new content");

    ASSERT_EQ(safe_output_commit(out), 0);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
    EXPECT_EQ(read_text(dir / "out.wav"), "new content");
    // The permission bits are those of a file created afresh.
    std::fclose(std::fopen((dir / "fresh").c_str(), "wb"));
    // Comparing with a file made by fopen avoids assuming a umask: under 022 both would be 0644.
    // The extra file is made after the listing was checked, so it does not disturb that check.
    EXPECT_EQ(fs::status(dir / "out.wav").permissions(), fs::status(dir / "fresh").permissions());
  }
}

TEST(SafeOutput, AReplacedFileKeepsItsPermissionsAndOwner) {
  // A private output stays private, whatever the umask gives a new file.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_all | fs::perms::group_read,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_all | fs::perms::others_read}) {
    // The trace shows the mode in decimal: 384, 480 and 444 stand for octal 600, 740 and 674.
    SCOPED_TRACE(static_cast<int>(mode));
    ScratchDir dir;
    write_text(dir / "out.wav", "old");
    // The mode is set after creation because chmod ignores the umask, which could have removed
    // bits such as group write.
    fs::permissions(dir / "out.wav", mode);
    // Taken before the open, since the commit puts a different file under this name and the old
    // owner can then no longer be read from it.
    struct stat before {};
    ASSERT_EQ(::stat((dir / "out.wav").c_str(), &before), 0);
    SafeOutput out;
    ASSERT_EQ(safe_output_open(out, (dir / "out.wav").string(), {}), 0);
    put(out, "new");
    ASSERT_EQ(safe_output_commit(out), 0);
    EXPECT_EQ(read_text(dir / "out.wav"), "new");
    EXPECT_EQ(fs::status(dir / "out.wav").permissions(), mode);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "out.wav").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

TEST(SafeOutput, DiscardKeepsThePreviousFile) {
  ScratchDir dir;
  write_text(dir / "out.wav", "old");
  {
    SafeOutput out;
    ASSERT_EQ(safe_output_open(out, (dir / "out.wav").string(), {}), 0);
    put(out, "partial");
    safe_output_discard(out);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
    // The destructor still runs on this object at the end of the block, so discarding must leave
    // it in a state that can be cleaned up again.
    EXPECT_EQ(out.file, nullptr);
  }
  {
    SafeOutput abandoned;  // neither committed nor discarded: discarded with the object
    ASSERT_EQ(safe_output_open(abandoned, (dir / "out.wav").string(), {}), 0);
    put(abandoned, "partial");
  }
  // The block has ended, so the abandoned object's destructor has already done its cleanup when
  // the folder is listed.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
  EXPECT_EQ(read_text(dir / "out.wav"), "old");
}

TEST(SafeOutput, RefusesTheInputAndTheConsoleFileUnderAnyName) {
  ScratchDir dir;
  write_text(dir / "in.mio", "input bytes");
  write_text(dir / "console.txt", "console");
  fs::create_symlink("in.mio", dir / "link.mio");
  // A hard link has its own path that resolves to nothing else, so comparing paths cannot reveal
  // it; the identity of the file itself has to be compared.
  fs::create_hard_link(dir / "in.mio", dir / "hard.mio");
  // The folder must exist for `sub/../in.mio` to resolve at all.
  fs::create_directory(dir / "sub");
  Fd input(dir / "in.mio");
  Fd console(dir / "console.txt");
  struct Case {
    std::string output;
    OutputProblem problem;
    std::string text;
  };
  const std::string input_text = "the output is the input file";
  const Case cases[] = {
      {"in.mio", OutputProblem::SAME_AS_INPUT, input_text},
      {"sub/../in.mio", OutputProblem::SAME_AS_INPUT, input_text},
      {"link.mio", OutputProblem::SAME_AS_INPUT, input_text},
      {"hard.mio", OutputProblem::SAME_AS_INPUT, input_text},
      {"console.txt", OutputProblem::SAME_AS_CONSOLE,
       "the output is the file that standard output goes to"},
  };
  const std::set<std::string> before = names_in(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    SafeOutput out;
    // Replacing is allowed here, so the refusal can come only from the match with a descriptor and
    // not from the file already existing.
    EXPECT_EQ(safe_output_open(out, (dir / c.output).string(), {input.fd, console.fd, true}), 1);
    EXPECT_EQ(out.problem, c.problem);
    EXPECT_EQ(output_problem_text(out), c.text);
    EXPECT_EQ(out.file, nullptr);
  }
  // An equal listing shows that a refusal leaves no temporary file, and the reads below show that
  // nothing was truncated.
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(read_text(dir / "in.mio"), "input bytes");
  EXPECT_EQ(read_text(dir / "console.txt"), "console");
}

TEST(SafeOutput, NonRegularOutputsAreWrittenDirectly) {
  // /dev/null as input, console and output alike is never refused.
  Fd null_input("/dev/null");
  SafeOutput out;
  // Replacing is forbidden and /dev/null exists, yet the open succeeds. The empty temporary path
  // below shows that there is nothing to rename.
  ASSERT_EQ(safe_output_open(out, "/dev/null", {null_input.fd, null_input.fd, false}), 0);
  EXPECT_TRUE(out.temp_path.empty());
  put(out, "dropped");
  EXPECT_EQ(safe_output_commit(out), 0);
}

TEST(SafeOutput, APipeOutputCanSeekAndGetsTheBytesAtCommit) {
  ScratchDir dir;
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a named pipe for writing normally waits for a reader, so the reader runs in its own
  // thread. Its loop ends when read returns 0, once no writer holds the pipe.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buffer[256];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd >= 0) ::close(fd);
  });
  SafeOutput out;
  // The result is kept and asserted only after the join: an ASSERT returning from here would
  // destroy a thread not yet joined, which terminates the program.
  const int opened = safe_output_open(out, fifo.string(), {});
  if (opened == 0) {
    // The four dots are overwritten by "head", giving "headsamples". A pipe cannot seek, so the
    // bytes must be held elsewhere until the commit.
    put(out, "....samples");
    // Like a WAV header written last, over the front.
    EXPECT_EQ(std::fseek(out.file, 0, SEEK_SET), 0);
    put(out, "head");
    EXPECT_EQ(safe_output_commit(out), 0);
  }
  // This also runs after a successful commit, so discarding must accept a finished output. It
  // comes before the join because the reader waits for the last writer to close.
  safe_output_discard(out);
  reader.join();
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(received, "headsamples");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.fifo"});
}

TEST(SafeOutput, ANamelessFileLeavesNoNameInTmpdir) {
  ScratchDir dir;
  const char* saved = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string folder;
  std::FILE* file = open_nameless_file(folder);
  EXPECT_EQ(folder, dir.path().string());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(names_in(dir.path()).size(), 0u);
  ASSERT_EQ(std::fputs("spooled", file), 1);
  // C requires a seek or flush between writing and reading the same stream, and the read must
  // start at the front.
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  // Seven characters are read into eight zeroed bytes, so the last one ends the string.
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, 7, file), 7u);
  EXPECT_STREQ(back, "spooled");
  std::fclose(file);
  ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
  // Cleared so that the ENOENT below must come from this call. The folder is reported on failure
  // too, which lets a caller name it.
  errno = 0;
  EXPECT_EQ(open_nameless_file(folder), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(folder, (dir / "missing").string());
  // The environment is shared by the whole test process, so it is put back; a variable that was
  // unset is removed rather than left empty.
  if (saved != nullptr) {
    ::setenv("TMPDIR", previous.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(SafeOutput, ThePipeTheConsoleWritesToIsRefused) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  SafeOutput out;
  // On Linux this path leads to the same pipe as the descriptor, so the output and the console are
  // one object under two names.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(safe_output_open(out, path, {-1, ends[1], true}), 1);
  EXPECT_EQ(out.problem, OutputProblem::SAME_AS_CONSOLE);
  EXPECT_EQ(out.file, nullptr);
  ::close(ends[1]);
  char byte = 0;
  // With the write end closed, an empty pipe reads as end of file. A write descriptor left open by
  // the refused call would make this read wait forever.
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // nothing was written
  ::close(ends[0]);
}

TEST(SafeOutput, MissingFolderCannotBeCreated) {
  ScratchDir dir;
  SafeOutput out;
  EXPECT_EQ(safe_output_open(out, (dir / "no/such/out.wav").string(), {}), 1);
  EXPECT_EQ(out.problem, OutputProblem::CANNOT_CREATE);
  EXPECT_EQ(output_problem_text(out), "No such file or directory");
  // The missing parent folders are not created along the way.
  EXPECT_EQ(names_in(dir.path()).size(), 0u);
  // An empty name is no file, refused before anything is made.
  SafeOutput unnamed;
  EXPECT_EQ(safe_output_open(unnamed, "", {}), 1);
  EXPECT_EQ(unnamed.problem, OutputProblem::CANNOT_CREATE);
  EXPECT_EQ(output_problem_text(unnamed), "No such file or directory");
  EXPECT_EQ(unnamed.file, nullptr);
}

TEST(SafeOutput, WithoutReplacingAnExistingFileIsKept) {
  ScratchDir dir;
  const std::string path = (dir / "out.mio").string();
  write_text(path, "theirs");
  SafeOutput refused;
  EXPECT_EQ(safe_output_open(refused, path, {-1, -1, false}), 1);
  EXPECT_EQ(refused.problem, OutputProblem::EXISTS);
  EXPECT_EQ(output_problem_text(refused), "the output exists");

  // A file that appears while the output is written is not replaced either.
  fs::remove(path);
  SafeOutput out;
  ASSERT_EQ(safe_output_open(out, path, {-1, -1, false}), 0);
  put(out, "mine");
  write_text(path, "theirs");
  // The path was free at the open, so the check made there is not enough: the commit itself has to
  // notice the new file and fail.
  EXPECT_EQ(safe_output_commit(out), 1);
  EXPECT_EQ(out.problem, OutputProblem::EXISTS);
  EXPECT_EQ(read_text(path), "theirs");
  // `out` is still alive here, so the failed commit has removed the temporary file without help
  // from the destructor.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.mio"});
}

TEST(SafeOutput, ALinkedOutputReplacesTheFileItPointsTo) {
  ScratchDir dir;
  fs::create_directory(dir / "store");
  write_text(dir / "store/out.wav", "old");
  fs::create_symlink("store/out.wav", dir / "link.wav");
  SafeOutput out;
  ASSERT_EQ(safe_output_open(out, (dir / "link.wav").string(), {}), 0);
  // The expected folder is made canonical because the scratch path may itself pass through links.
  EXPECT_EQ(fs::path(out.temp_path).parent_path(), fs::canonical(dir / "store"));
  put(out, "new");
  ASSERT_EQ(safe_output_commit(out), 0);
  // A rename onto the link's own name would have turned it into a regular file and left the stored
  // one old.
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(read_text(dir / "store/out.wav"), "new");
  EXPECT_EQ(names_in(dir / "store"), std::set<std::string>{"out.wav"});
}

TEST(SafeOutput, ALinkToAFileYetToBeMadeMakesItOnlyAtCommit) {
  ScratchDir dir;
  fs::create_directory(dir / "store");
  fs::create_symlink("store/new.wav", dir / "link.wav");
  SafeOutput out;
  ASSERT_EQ(safe_output_open(out, (dir / "link.wav").string(), {}), 0);
  EXPECT_EQ(fs::path(out.temp_path).parent_path(), dir / "store");
  put(out, "new");
  std::fflush(out.file);
  // `exists` follows links, and the link dangles until the commit; opening the target directly
  // would have created an empty file there.
  EXPECT_FALSE(fs::exists(dir / "store/new.wav"));
  ASSERT_EQ(safe_output_commit(out), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(read_text(dir / "link.wav"), "new");
  EXPECT_EQ(names_in(dir / "store"), std::set<std::string>{"new.wav"});
}

// A child opens an output, writes to it and is stopped by a signal: the
// process ends by that signal, the temporary file is gone and the target
// holds what it held.
TEST(SafeOutput, SignalsRemoveTheTemporaryFileAndEndTheProcess) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_text(dir / "out.wav", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only by the signal or `_exit`; returning would make it run the remaining
    // tests a second time.
    if (child == 0) {
      SafeOutput first;
      // Two outputs are open at once, so the handler must clean up more than one, including one
      // whose target never existed.
      SafeOutput second;
      if (safe_output_open(first, (dir / "out.wav").string(), {}) != 0 ||
          safe_output_open(second, (dir / "other.wav").string(), {}) != 0) {
        ::_exit(2);
      }
      std::fputs("partial", first.file);
      std::fflush(first.file);
      // The signal ends the process before any destructor runs, so the cleanup seen by the parent
      // is the handler's work.
      std::raise(signal_number);
      ::_exit(3);  // reached only when the signal did not end the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A handler that merely called exit would fail here. In the message, status 2 means an open
    // failed and 3 that the child outlived the signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.wav"});
    EXPECT_EQ(read_text(dir / "out.wav"), "old");
  }
}

}  // namespace
}  // namespace tamrak::testing
