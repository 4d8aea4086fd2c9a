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

BlockedRun start_blocked(const fs::path& dir, const std::string& output) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096);
  BlockedRun run;
  run.pid = start_program(tamrak_program(), {"in.mio", output}, dir, -1, pipe_fds[1], -1);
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
  write_file(dir / "out.wav", {'o', 'l', 'd'});
  // A file size limit of a few kilobytes, with the signal it raises ignored,
  // makes the writes fail with EFBIG.
  const CommandResult r = run_program(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" in.mio out.wav", tamrak_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tamrak: out.wav: error: writing failed: File too large\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "out.wav"}));
  EXPECT_EQ(read_text(dir / "out.wav"), "old");
}

// Permission checks do not hold for root, so as root the converter runs as
// an unprivileged user, from a copy that user can reach.
TEST(OutputSafety, UnwritableFoldersAreWrittenDirectlyAndUnwritableFilesRefused) {
  std::string prefix;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv not installed";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::copy_file(tamrak_program(), dir / "tamrak");
  const std::vector<std::uint8_t> mio = stream_of(3);
  const Single single = single_run(mio);
  write_file(dir / "in.mio", mio);
  fs::create_directory(dir / "locked");
  write_file(dir / "locked/out.wav", {'o', 'l', 'd'});
  write_file(dir / "kept.wav", {'o', 'l', 'd'});
  fs::permissions(dir / "locked/out.wav", fs::perms::all);
  const fs::perms read_only_folder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir / "locked", read_only_folder);
  fs::permissions(dir / "kept.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const CommandResult direct = run_program("/bin/sh", {"-c", prefix + "./tamrak in.mio locked/out.wav"}, dir.path());
  EXPECT_EQ(direct.exit_code, 0);
  EXPECT_EQ(direct.out, single.run.out);
  EXPECT_TRUE(read_file(dir / "locked/out.wav") == single.wav);
  EXPECT_EQ(names_in(dir / "locked"), std::set<std::string>{"out.wav"});

  const CommandResult refused = run_program("/bin/sh", {"-c", prefix + "./tamrak in.mio kept.wav"}, dir.path());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "failed to create kept.wav\n");
  EXPECT_EQ(refused.err, "tamrak: kept.wav: error: Permission denied\n");
  EXPECT_EQ(read_text(dir / "kept.wav"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.mio", "kept.wav", "locked", "tamrak"}));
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
