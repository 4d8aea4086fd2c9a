// The converter never destroys a file: an output that is the input (under any
// name) or the file its console text goes to is refused; an interrupted,
// failed or concurrent run leaves the previous output or one complete
// conversion, and no temporary file; inputs it cannot read as files are
// refused. Through the built executable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>
#include <set>
#include <sstream>

#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"
#include "tests/support/child_process.h"

namespace tamrak::testing {
namespace {

constexpr std::uint32_t RATE = 22050;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A mono stream of `packets` records of 256 samples each.
std::vector<std::uint8_t> stream_of(std::size_t packets) {
  EncoderOptions options;
  options.position_degree = 8;
  options.packet_samples = 256;
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(encode_audio(bytes, options, 1, RATE, tones_and_noise(256 * packets, 1, 7)), 0);
  return bytes;
}

// What one undisturbed run gives: exit code, console text and WAV bytes.
struct Single {
  CommandResult run;
  std::vector<std::uint8_t> wav;
};

Single single_run(const std::vector<std::uint8_t>& mio) {
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  Single s;
  s.run = run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path());
  s.wav = read_file(dir / "out.wav");
  return s;
}

TEST(OutputSafety, AnOutputThatIsTheInputOrTheConsoleFileIsRefused) {
  ScratchDir dir;
  const std::vector<std::uint8_t> mio = stream_of(3);
  write_file(dir / "in.mio", mio);
  write_file(dir / "out.wav", {'o', 'l', 'd'});
  fs::create_symlink("in.mio", dir / "link.wav");
  fs::create_hard_link(dir / "in.mio", dir / "hard.wav");
  const std::string same = "error: the output is the input file\n";
  const std::string console = "error: the output is the file that standard output goes to\n";
  struct Case {
    std::string command;
    std::string out;  // standard output, or out.wav where standard output goes there
    std::string err;
  };
  const Case cases[] = {
      {"\"$0\" in.mio in.mio", "failed to create in.mio\n", "tamrak: in.mio: " + same},
      {"\"$0\" in.mio ./in.mio", "failed to create ./in.mio\n", "tamrak: ./in.mio: " + same},
      {"\"$0\" in.mio link.wav", "failed to create link.wav\n", "tamrak: link.wav: " + same},
      {"\"$0\" in.mio hard.wav", "failed to create hard.wav\n", "tamrak: hard.wav: " + same},
      {"\"$0\" hard.wav in.mio", "failed to create in.mio\n", "tamrak: in.mio: " + same},
      {"\"$0\" /dev/stdin in.mio < in.mio", "failed to create in.mio\n", "tamrak: in.mio: " + same},
      // The console text would land in the audio: the refusal's own line is
      // all that reaches the file.
      {"\"$0\" in.mio /dev/stdout > out.wav; cat out.wav",
       "failed to create /dev/stdout\n", "tamrak: /dev/stdout: " + console},
      {"\"$0\" in.mio out.wav >> out.wav; cat out.wav",
       "oldfailed to create out.wav\n", "tamrak: out.wav: " + console},
      // The same for the pipe standard output goes to.
      {"\"$0\" in.mio /dev/stdout | cat", "failed to create /dev/stdout\n",
       "tamrak: /dev/stdout: " + console},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    write_file(dir / "out.wav", {'o', 'l', 'd'});
    const std::set<std::string> before = names_in(dir.path());
    const CommandResult r =
        run_program("/bin/sh", {"-c", c.command, tamrak_program().string()}, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(read_file(dir / "in.mio") == mio);
  }
  // The exit code, without the shell's cat after it.
  EXPECT_EQ(run_program(tamrak_program(), {"in.mio", "link.wav"}, dir.path()).exit_code, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
}

TEST(OutputSafety, NonRegularOutputsAreNeverRefusedAsTheInput) {
  ScratchDir dir;
  write_file(dir / "in.mio", stream_of(3));
  const CommandResult r = run_program("/bin/sh", {"-c", "\"$0\" in.mio /dev/null > /dev/null", tamrak_program().string()},
                                      dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in.mio"});
}

TEST(OutputSafety, APipeOrFifoOutputGetsTheWholeWav) {
  const std::vector<std::uint8_t> mio = stream_of(3);
  const Single expected = single_run(mio);
  ASSERT_EQ(expected.run.exit_code, 0);
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  const CommandResult r = run_program(
      "/bin/sh",
      {"-c", "mkfifo out.fifo; \"$0\" in.mio out.fifo & cat out.fifo > got.wav; wait $!",
       tamrak_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected.run.out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(dir / "got.wav") == expected.wav);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"got.wav", "in.mio", "out.fifo"}));
}

// A pipe of one page as standard output, which the test does not read: the
// converter blocks on its progress line once the pipe is full, in the middle
// of its conversion and with its temporary file open.
struct BlockedRun {
  pid_t pid = -1;
  int console = -1;  // read end of the child's standard output
};

// `program` with `args` (by default tamrak in.mio OUTPUT) blocked so.
BlockedRun start_blocked(const fs::path& dir, const std::string& output,
                         const fs::path& program = tamrak_program(),
                         std::vector<std::string> args = {}) {
  if (args.empty()) args = {"in.mio", output};
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096);
  BlockedRun run;
  run.pid = start_program(program, args, dir, -1, pipe_fds[1], -1);
  ::close(pipe_fds[1]);
  run.console = pipe_fds[0];
  return run;
}

// True once the pipe is too full for another progress line.
bool pipe_full(const BlockedRun& run) {
  int waiting = 0;
  return ::ioctl(run.console, FIONREAD, &waiting) == 0 && waiting > 4096 - 24;
}

std::string drain(BlockedRun& run) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(run.console, buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(run.console);
  return text;
}

TEST(OutputSafety, AnInterruptedRunLeavesThePreviousOutputAndNoTemporaryFile) {
  const std::vector<std::uint8_t> mio = stream_of(400);  // 400 progress lines: more than a page
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_file(dir / "in.mio", mio);
    write_file(dir / "out.wav", {'o', 'l', 'd'});
    BlockedRun run = start_blocked(dir.path(), "out.wav");
    EXPECT_TRUE(wait_until([&] { return pipe_full(run) && names_in(dir.path()).size() == 3; }));
    ::kill(run.pid, signal_number);
    const int status = wait_for_child(run.pid);
    ::close(run.console);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "out.wav"}));
    EXPECT_EQ(read_text(dir / "out.wav"), "old");
  }
}

// Both runs are held in the middle of their conversion at the same time;
// each finishes in turn, and the output is always one complete conversion.
TEST(OutputSafety, TwoRunsAtOnceToOneOutputGiveOneCompleteConversion) {
  const std::vector<std::uint8_t> mio = stream_of(400);
  const Single single = single_run(mio);
  ASSERT_EQ(single.run.exit_code, 0);
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  BlockedRun first = start_blocked(dir.path(), "out.wav");
  BlockedRun second = start_blocked(dir.path(), "out.wav");
  EXPECT_TRUE(wait_until([&] { return pipe_full(first) && pipe_full(second) && names_in(dir.path()).size() == 3; }));
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  for (BlockedRun* run : {&first, &second}) {
    EXPECT_EQ(drain(*run), single.run.out);
    const int status = wait_for_child(run->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(read_file(dir / "out.wav") == single.wav);
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "out.wav"}));
}

TEST(OutputSafety, AFailedWriteLeavesThePreviousOutput) {
  ScratchDir dir;
  write_file(dir / "in.mio", stream_of(400));
  // A file size limit of a few kilobytes makes the writes fail with EFBIG,
  // whether the signal it raises is ignored by the caller or left to its
  // default action (which would end the process with no message).
  for (const char* trap : {"trap '' XFSZ; ", ""}) {
    SCOPED_TRACE(trap);
    write_file(dir / "out.wav", {'o', 'l', 'd'});
    const CommandResult r = run_program(
        "/bin/sh",
        {"-c", std::string(trap) + "ulimit -f 8; exec \"$0\" in.mio out.wav", tamrak_program().string()},
        dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tamrak: out.wav: error: writing failed: File too large\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "out.wav"}));
    EXPECT_EQ(read_text(dir / "out.wav"), "old");
  }
}

// While it is written, the temporary file is its owner's alone; the finished
// output then has the mode of the file it replaced, or of any new file.
TEST(OutputSafety, TheTemporaryFileIsPrivateUntilTheOutputIsComplete) {
  const std::vector<std::uint8_t> mio = stream_of(400);
  const mode_t mask = ::umask(022);
  struct Case {
    bool replacing;
    fs::perms before;
    mode_t final_mode;
  };
  const Case cases[] = {{false, fs::perms::none, 0644}, {true, fs::perms(0640), 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacing);
    ScratchDir dir;
    write_file(dir / "in.mio", mio);
    if (c.replacing) {
      write_file(dir / "out.wav", {'o', 'l', 'd'});
      fs::permissions(dir / "out.wav", c.before);
    }
    BlockedRun run = start_blocked(dir.path(), "out.wav");
    const fs::path temp = dir / ".out.wav.tamrak-0.tmp";
    EXPECT_TRUE(wait_until([&] { return pipe_full(run) && fs::exists(temp); }));
    struct stat status {};
    ASSERT_EQ(::stat(temp.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    drain(run);
    const int exit_status = wait_for_child(run.pid);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    ASSERT_EQ(::stat((dir / "out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.final_mode);
  }
  ::umask(mask);
}

// A killed run leaves its temporary file; the next run to that output
// removes it, and every other one no running conversion holds, but never
// the one a running conversion writes.
TEST(OutputSafety, TheNextRunRemovesWhatAKilledRunLeft) {
  const std::vector<std::uint8_t> mio = stream_of(400);
  const Single single = single_run(mio);
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  write_file(dir / "out.wav", {'o', 'l', 'd'});
  BlockedRun killed = start_blocked(dir.path(), "out.wav");
  EXPECT_TRUE(wait_until([&] { return pipe_full(killed) && names_in(dir.path()).size() == 3; }));
  ::kill(killed.pid, SIGKILL);
  wait_for_child(killed.pid);
  ::close(killed.console);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"in.mio", "out.wav", ".out.wav.tamrak-0.tmp"}));
  write_file(dir / ".out.wav.tamrak-7.tmp", {'l', 'e', 'f', 't'});
  BlockedRun running = start_blocked(dir.path(), "out.wav");
  EXPECT_TRUE(wait_until([&] { return pipe_full(running); }));
  // The stale files are gone; the running conversion took the first number.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"in.mio", "out.wav", ".out.wav.tamrak-0.tmp"}));
  const CommandResult r = run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(dir / "out.wav") == single.wav);
  EXPECT_TRUE(fs::exists(dir / ".out.wav.tamrak-0.tmp"));
  EXPECT_EQ(drain(running), single.run.out);
  const int status = wait_for_child(running.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "out.wav"}));
  EXPECT_TRUE(read_file(dir / "out.wav") == single.wav);
}

// Permission checks do not hold for root, so as root the converter runs as
// an unprivileged user, from a copy that user can reach. Beside an output in
// a folder it may not write, no temporary file can be made: the conversion
// is put together elsewhere and copied over the output when complete, so an
// interrupted run leaves what the output held.
TEST(OutputSafety, UnwritableFoldersGetTheOutputOnlyCompleteAndUnwritableFilesAreRefused) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv not installed";
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const auto as_user = [&](const std::string& command) {
    std::string line;
    if (!prefix.empty()) line = "setpriv " + prefix[0] + " " + prefix[1] + " " + prefix[2] + " ";
    return line + command;
  };
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::copy_file(tamrak_program(), dir / "tamrak");
  fs::copy_file(miotool_program(), dir / "miotool");
  const std::vector<std::uint8_t> mio = stream_of(400);
  const Single single = single_run(mio);
  write_file(dir / "in.mio", mio);
  fs::create_directory(dir / "locked");
  write_file(dir / "locked/out.wav", {'o', 'l', 'd'});
  write_file(dir / "locked/in.wav", {'o', 'l', 'd'});
  write_file(dir / "kept.wav", {'o', 'l', 'd'});
  fs::permissions(dir / "locked/out.wav", fs::perms::all);
  fs::permissions(dir / "locked/in.wav", fs::perms::all);
  const fs::perms read_only_folder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir / "locked", read_only_folder);
  fs::permissions(dir / "kept.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"./tamrak", "in.mio", "locked/out.wav"});
    BlockedRun run = start_blocked(dir.path(), "", prefix.empty() ? dir / "tamrak" : "/usr/bin/setpriv",
                                   prefix.empty() ? std::vector<std::string>{"in.mio", "locked/out.wav"} : args);
    EXPECT_TRUE(wait_until([&] { return pipe_full(run); }));
    ::kill(run.pid, signal_number);
    const int status = wait_for_child(run.pid);
    ::close(run.console);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(read_text(dir / "locked/out.wav"), "old");
  }

  const CommandResult direct = run_program("/bin/sh", {"-c", as_user("./tamrak in.mio locked/out.wav")}, dir.path());
  EXPECT_EQ(direct.exit_code, 0);
  EXPECT_EQ(direct.out, single.run.out);
  EXPECT_TRUE(read_file(dir / "locked/out.wav") == single.wav);
  const CommandResult decoded =
      run_program("/bin/sh", {"-c", as_user("./miotool decode -f in.mio -o locked/in.wav")}, dir.path());
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(read_file(dir / "locked/in.wav") == single.wav);
  EXPECT_EQ(names_in(dir / "locked"), (std::set<std::string>{"in.wav", "out.wav"}));

  const CommandResult refused = run_program("/bin/sh", {"-c", as_user("./tamrak in.mio kept.wav")}, dir.path());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "failed to create kept.wav\n");
  EXPECT_EQ(refused.err, "tamrak: kept.wav: error: Permission denied\n");
  EXPECT_EQ(read_text(dir / "kept.wav"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "kept.wav", "locked", "miotool", "tamrak"}));
  fs::permissions(dir / "locked", fs::perms::owner_all);  // so that the folder can be removed
}

TEST(InputChecks, AFolderOrAPipeIsRefusedAsInput) {
  ScratchDir dir;
  const std::vector<std::uint8_t> mio = stream_of(3);
  write_file(dir / "in.mio", mio);
  fs::create_directory(dir / "folder");
  struct Case {
    std::string command;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"\"$0\" folder out.wav", "failed to open folder\n", "tamrak: folder: error: Is a directory\n"},
      {"cat in.mio | \"$0\" /dev/stdin out.wav", "failed to open /dev/stdin\n",
       "tamrak: /dev/stdin: error: the input cannot seek (a pipe or a terminal); convert it from a "
       "file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult r = run_program("/bin/sh", {"-c", c.command, tamrak_program().string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "in.mio"}));
  }
  // Standard input that is a file converts as the file does.
  const Single single = single_run(mio);
  const CommandResult from_stdin =
      run_program("/bin/sh", {"-c", "\"$0\" /dev/stdin out.wav < in.mio", tamrak_program().string()}, dir.path());
  EXPECT_EQ(from_stdin.exit_code, 0);
  EXPECT_EQ(from_stdin.out, single.run.out);
  EXPECT_TRUE(read_file(dir / "out.wav") == single.wav);
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// The file-system calls that make an output durable, in order, as strace
// sees them: each fsync with the path of what it syncs, and the rename.
std::vector<std::string> durability_calls(const ScratchDir& dir, const std::string& command) {
  const CommandResult r = run_program(
      "/bin/sh",
      // LeakSanitizer cannot run under a tracer; the other tests look for leaks.
      {"-c", "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -o trace.txt -e "
             "trace=fsync,fdatasync,rename,renameat,renameat2 " + command,
       tamrak_program().string(), miotool_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> calls;
  std::istringstream trace(read_text(dir / "trace.txt"));
  for (std::string line; std::getline(trace, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    if (call == std::string::npos || line.find("+++") != std::string::npos) continue;
    std::string text = line.substr(call);
    text = text.substr(0, text.find(" = "));
    // The folder by its last name, the files by theirs.
    const std::string folder = dir.path().string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "DIR");
    calls.push_back(text.substr(0, text.find('(')) + text.substr(text.find('<') == std::string::npos
                                                                    ? text.find('(')
                                                                    : text.find('<')));
  }
  fs::remove(dir / "trace.txt");
  return calls;
}

TEST(OutputSafety, SyncMakesTheFileDurableBeforeItsRenameAndTheRenameAfter) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace not installed";
  ScratchDir dir;
  write_file(dir / "in.mio", stream_of(3));
  const std::vector<std::string> synced = {"fsync<DIR/.out.wav.tamrak-0.tmp>)",
                                           "rename(\".out.wav.tamrak-0.tmp\", \"out.wav\")",
                                           "fsync<DIR>)"};
  const std::vector<std::string> plain = {"rename(\".out.wav.tamrak-0.tmp\", \"out.wav\")"};
  struct Case {
    std::string command;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"env TAMRAK_SYNC=1 \"$0\" in.mio out.wav", synced},
      {"\"$1\" decode -f --sync in.mio -o out.wav", synced},
      {"\"$0\" in.mio out.wav", plain},
      {"env TAMRAK_SYNC=yes \"$0\" in.mio out.wav", plain},
      {"\"$1\" decode -f in.mio -o out.wav", plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(dir / "out.wav");
    std::vector<std::string> calls = durability_calls(dir, c.command);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace tamrak::testing
