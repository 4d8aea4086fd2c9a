// Nothing lost: the ways a conversion could destroy, corrupt or silently
// skip a user's files, each through the built executables and checked with
// independent readers (libsndfile, flac, sox) where a file is written.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

CommandResult shell(const std::string& script, const ScratchDir& dir) {
  return run_program("/bin/sh", {"-c", script, miotool_program().string(), tamrak_program().string()},
                     dir.path());
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Names in `folder`, hidden ones (temporary files) included.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The mono stream with record 0's first marker bit set: a MIO stream that
// decodes no samples at all, yet whose (empty) sound is an output.
std::vector<std::uint8_t> no_sample_stream() {
  std::vector<std::uint8_t> mio = mono_stream();
  mio[record_offset(mio, 0) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE] |= 0x80;
  return mio;
}

TEST(NothingLost, TamrakNeverReplacesAStreamWithAnothersSound) {
  ScratchDir dir;
  const std::vector<std::uint8_t> b = stereo_stream();
  write_file(dir / "a.mio", mono_stream());
  write_file(dir / "b.mio", b);
  // As `tamrak *.mio` runs it.
  CommandResult r = run_program(tamrak_program(), {"a.mio", "b.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "failed to create b.mio\n");
  EXPECT_EQ(r.err,
            "tamrak: b.mio: error: the output is a MIO stream, which would be replaced; nothing was "
            "written (name a .wav file as the output, or remove b.mio first)\n");
  EXPECT_TRUE(read_file(dir / "b.mio") == b);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.mio", "b.mio"}));
  // A file of that name that is no stream is an output as before.
  write_file(dir / "notes.mio", text_file());
  r = run_program(tamrak_program(), {"a.mio", "notes.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(dir / "notes.mio") == tamrak_output(dir, "a.mio"));
  // miotool refuses it even with -f, whatever the name.
  write_file(dir / "b.wav", b);
  r = run_program(miotool_program(), {"decode", "-f", "a.mio", "-o", "b.wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: a.mio: error: b.wav: the output is a MIO stream, which is never replaced\n");
  EXPECT_TRUE(read_file(dir / "b.wav") == b);
}

// A FLAC file of no samples, to a file and to a pipe, as FLAC readers take it.
TEST(NothingLost, AStreamOfNoSamplesGivesAValidEmptyFlac) {
  ScratchDir dir;
  write_file(dir / "none.mio", no_sample_stream());
  CommandResult r = run_program(miotool_program(), {"decode", "--flac", "none.mio", "--json"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);  // damaged: its first record does not decode
  const std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["output"], "none.flac");
  r = shell("\"$0\" decode --flac none.mio -o - > piped.flac", dir);
  EXPECT_EQ(r.exit_code, 1);
  for (const char* name : {"none.flac", "piped.flac"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(fs::file_size(dir / name), 0u);
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // A FLAC header's count of 0 reads as "not known"; there are none to read.
    EXPECT_TRUE(info.frames == 0 || info.frames == SF_COUNT_MAX) << info.frames;
    short sample = 0;
    EXPECT_EQ(sf_readf_short(file, &sample, 1), 0);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, static_cast<int>(MONO_RATE));
    sf_close(file);
    ASSERT_TRUE(installed("flac"));
    EXPECT_EQ(shell("flac -s -t " + std::string(name), dir).exit_code, 0);
    ASSERT_TRUE(installed("sox"));
    const CommandResult sox = shell("sox " + std::string(name) + " -n stat 2>&1", dir);
    EXPECT_EQ(sox.exit_code, 0);
    EXPECT_NE(sox.out.find("Samples read:                 0"), std::string::npos) << sox.out;
  }
}

// -r: what a walk finds and cannot take is named, never passed over.
TEST(NothingLost, RecursiveWalksReportWhatTheyCannotTake) {
  ScratchDir dir;
  fs::create_directories(dir / "lib" / "sub");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "lib" / "a.mio", mono_stream());
  write_file(dir / "elsewhere" / "b.mio", mono_stream(2));
  fs::create_directory_symlink("../elsewhere", dir / "lib" / "linked");
  fs::create_directory_symlink("..", dir / "lib" / "sub" / "loop");
  fs::create_symlink("gone.mio", dir / "lib" / "dangling.mio");
  ASSERT_EQ(::mkfifo((dir / "lib" / "pipe.mio").c_str(), 0600), 0);
  write_text_lines(dir / "lib" / "sub" / "notes.txt", {"no stream"});
  const std::string expected_err =
      "miotool: lib/dangling.mio: error: a symbolic link to nothing (No such file or directory)\n"
      "miotool: lib/linked: skipped: a symbolic link to a folder, not followed (give it as an input "
      "to include what it holds)\n"
      "miotool: lib/pipe.mio: error: not a regular file (a FIFO), not opened\n"
      "miotool: lib/sub/loop: skipped: a symbolic link to a folder, not followed (give it as an "
      "input to include what it holds)\n";
  CommandResult r = run_program(miotool_program(), {"decode", "-r", "lib", "-d", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, expected_err + "miotool: 5 files: 1 decoded whole, 0 damaged, 0 refused, 2 failed, 2 skipped\n");
  EXPECT_TRUE(fs::exists(dir / "out" / "lib" / "a.wav"));
  // test and info walk folders the same way; a folder's own link is followed
  // when it is given.
  r = run_program(miotool_program(), {"test", "-r", "-q", "lib", "lib/linked"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "lib/dangling.mio: error: a symbolic link to nothing (No such file or directory)\n"
            "lib/linked: skipped: a symbolic link to a folder, not followed (give it as an input to "
            "include what it holds)\n"
            "lib/pipe.mio: error: not a regular file (a FIFO), not opened\n"
            "lib/sub/loop: skipped: a symbolic link to a folder, not followed (give it as an input to "
            "include what it holds)\n");
  r = run_program(miotool_program(), {"info", "-r", "--json", "lib", "lib/linked"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> seen;
  for (const Json& line : json_lines(r.out)) seen.push_back(line["path"].get<std::string>() + " " +
                                                             line["status"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"lib/a.mio ok", "lib/dangling.mio error", "lib/linked skipped",
                                            "lib/pipe.mio error", "lib/sub/loop skipped",
                                            "lib/linked/b.mio ok"}));
  // A folder that cannot be read (by a user other than root, whom no mode bit stops).
  fs::create_directory(dir / "lib" / "locked");
  fs::permissions(dir / "lib" / "locked", fs::perms::none);
  std::string as_user;
  if (::geteuid() == 0) {
    ASSERT_TRUE(installed("setpriv"));
    fs::permissions(dir.path(), fs::perms::all);
    for (const char* name : {"lib", "lib/sub"}) fs::permissions(dir / name, fs::perms::all);
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  r = shell(as_user + "\"$0\" info -r -q lib", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("lib/locked: error: cannot read the folder: Permission denied\n"), std::string::npos)
      << r.out << r.err;
  fs::permissions(dir / "lib" / "locked", fs::perms::owner_all);
}

// An empty folder and an empty list are the same: nothing to do, exit 1;
// no input at all is a usage error.
TEST(NothingLost, EmptyFoldersAndEmptyListsExitAlike) {
  ScratchDir dir;
  fs::create_directory(dir / "empty");
  write_file(dir / "empty.list", {});
  for (const char* command : {"decode", "test", "info"}) {
    SCOPED_TRACE(command);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "-r", "empty"}, std::vector<std::string>{command, "--from", "empty.list"}}) {
      const CommandResult r = run_program(miotool_program(), args, dir.path());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "miotool: error: no input files in the lists and folders given\n");
    }
    EXPECT_EQ(run_program(miotool_program(), {command}, dir.path()).exit_code, 2);
  }
}

TEST(NothingLost, TheSameFileGivenTwiceIsOneFile) {
  ScratchDir dir;
  write_file(dir / "a.mio", mono_stream());
  fs::create_hard_link(dir / "a.mio", dir / "linked.mio");
  CommandResult r = run_program(miotool_program(), {"info", "a.mio", "./a.mio", "a.mio", "linked.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find(':')), "a.mio");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  r = run_program(miotool_program(), {"decode", "a.mio", "a.mio", "-d", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The output's format from its name, through libsndfile; a mismatch or a
// name of no format is refused before anything is written.
TEST(NothingLost, TheOutputNameChoosesTheFormatOrIsRefused) {
  ScratchDir dir;
  write_file(dir / "s.mio", stereo_stream());
  write_file(dir / "expected.wav", tamrak_output(dir, "s.mio"));
  struct Case {
    const char* name;
    int format;
  };
  for (const Case c : {Case{"x.aiff", SF_FORMAT_AIFF}, Case{"x.AIF", SF_FORMAT_AIFF}, Case{"x.caf", SF_FORMAT_CAF},
                       Case{"x.w64", SF_FORMAT_W64}, Case{"x.rf64", SF_FORMAT_RF64}, Case{"x.flac", SF_FORMAT_FLAC}}) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_program(miotool_program(), {"decode", "s.mio", "-o", c.name}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    SF_INFO info{};
    SF_INFO wav_info{};
    SNDFILE* got = sf_open((dir / c.name).c_str(), SFM_READ, &info);
    SNDFILE* wav = sf_open((dir / "expected.wav").c_str(), SFM_READ, &wav_info);
    ASSERT_NE(got, nullptr);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.format);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, wav_info.frames);
    std::vector<short> a(static_cast<std::size_t>(info.frames * 2));
    std::vector<short> b(a.size());
    EXPECT_EQ(sf_readf_short(got, a.data(), info.frames), info.frames);
    EXPECT_EQ(sf_readf_short(wav, b.data(), wav_info.frames), wav_info.frames);
    EXPECT_TRUE(a == b);
    sf_close(got);
    sf_close(wav);
  }
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  const Refusal refusals[] = {
      {{"decode", "s.mio", "-o", "b.mio"},
       "miotool: b.mio: error: .mio names no format that 16-bit samples can be written in (.wav, "
       ".flac, .aiff, .caf, .w64, .rf64...)\n"},
      {{"decode", "s.mio", "-o", "b.txt"},
       "miotool: b.txt: error: .txt names no format that 16-bit samples can be written in (.wav, "
       ".flac, .aiff, .caf, .w64, .rf64...)\n"},
      {{"decode", "s.mio", "-o", "noname"},
       "miotool: noname: error: the output name has no extension to tell its format (.wav, .flac, "
       ".aiff, .caf, .w64, .rf64...)\n"},
      {{"decode", "--flac", "s.mio", "-o", "a.wav"},
       "miotool: a.wav: error: --flac asks for FLAC, but the name asks for WAV\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.err);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir / c.args[c.args.size() - 1]));
  }
}

// Failures of the system are messages and exit codes, never an abort.
TEST(NothingLost, NoFailureOfTheSystemAborts) {
  ScratchDir dir;
  write_file(dir / "a.mio", mono_stream());
  write_file(dir / "b.mio", stereo_stream());
  fs::create_directory_symlink("loop", dir / "loop");
  const std::string long_name(300, 'x');
  struct Case {
    std::string dir;
    std::string reason;
  };
  for (const Case& c : {Case{"loop/out", "Too many levels of symbolic links"},
                        Case{long_name + "/out", "File name too long"}}) {
    SCOPED_TRACE(c.reason);
    const CommandResult r = run_program(miotool_program(), {"decode", "a.mio", "-d", c.dir}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "miotool: " + c.dir + ": error: cannot make the folder: " + c.reason + "\n");
  }
  // No thread can be started (as a user other than root, whom the limit
  // does not hold): the batch runs on the calling thread.
  ASSERT_TRUE(installed("prlimit"));
  std::string as_user;
  if (::geteuid() == 0) {
    ASSERT_TRUE(installed("setpriv"));
    fs::permissions(dir.path(), fs::perms::all);
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  // (The leak check of a sanitized build needs a thread of its own at exit.)
  const CommandResult r = shell(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + as_user +
          "prlimit --nproc=1 \"$0\" decode -j 4 a.mio b.mio -d wavs",
      dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "miotool: 2 files: 2 decoded whole, 0 damaged, 0 refused, 0 failed\n");
  EXPECT_TRUE(read_file(dir / "wavs" / "b.wav") == tamrak_output(dir, "b.mio"));
}

// A write that fails (the file size limit: EFBIG) leaves no output and no
// temporary file, and a later -n run does not take anything for done.
TEST(NothingLost, AFailedWriteIsNeverCommitted) {
  ScratchDir dir;
  write_file(dir / "s.mio", stereo_stream());
  ASSERT_TRUE(installed("prlimit"));
  const std::vector<std::uint8_t> expected = tamrak_output(dir, "s.mio");
  ASSERT_GT(expected.size(), 40000u);
  const std::string limit = "prlimit --fsize=40000 ";
  struct Case {
    std::string command;
    std::string output;
  };
  for (const Case& c : {Case{"\"$0\" decode s.mio", "s.wav"}, Case{"\"$0\" decode --flac s.mio", "s.flac"},
                        Case{"\"$0\" decode s.mio -o x.aiff", "x.aiff"}, Case{"\"$1\" s.mio t.wav > /dev/null", "t.wav"}}) {
    SCOPED_TRACE(c.command);
    const CommandResult r = shell(limit + c.command, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"s.mio"}));
  }
  const CommandResult r = run_program(miotool_program(), {"decode", "-n", "s.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(dir / "s.wav") == expected);
}

// Read calls `command` makes, counted by strace.
long read_calls(const std::string& command, const ScratchDir& dir) {
  // Only the read calls stop the program (seccomp): the rest run at full speed.
  const CommandResult r = shell("strace --seccomp-bpf -f -c -e trace=read,pread64,readv,preadv -o reads.txt " + command +
                                    " > /dev/null 2>&1; grep ' total$' reads.txt",
                                dir);
  // "100.00    0.039331           7      5239           total": the calls
  // are the fourth number.
  std::istringstream line(r.out);
  std::string percent, seconds, per_call;
  long calls = -1;
  line >> percent >> seconds >> per_call >> calls;
  return calls;
}

// A valid header followed by zeros (a preallocated or half-downloaded file)
// reads as a run of empty records: they are read a window at a time, not one
// call or two per record, whatever the number of threads asked for.
TEST(NothingLost, AZeroTailCostsWhatItsSizeCosts) {
  ScratchDir dir;
  ASSERT_TRUE(installed("strace"));
  std::vector<std::uint8_t> mio = mono_stream();
  const std::size_t stream_bytes = mio.size();
  mio.resize(stream_bytes + (std::size_t{8} << 20));  // half a million empty records
  write_file(dir / "padded.mio", mio);
  for (const std::string command : {"\"$1\" padded.mio out.wav", "env TAMRAK_THREADS=1 \"$1\" padded.mio out.wav",
                                    "\"$0\" test padded.mio", "\"$0\" info padded.mio",
                                    "\"$0\" decode -f padded.mio -o out.wav"}) {
    SCOPED_TRACE(command);
    const long calls = read_calls(command, dir);
    EXPECT_GT(calls, 0);
    EXPECT_LT(calls, 10000);  // 64 KiB windows: 128 of them, and the libraries' own reads
  }
  // The sound is that of the stream before the zeros.
  EXPECT_TRUE(read_file(dir / "out.wav") == tamrak_output(dir, "padded.mio"));
  write_file(dir / "plain.mio", mono_stream());
  EXPECT_EQ(read_file(dir / "out.wav").size(), tamrak_output(dir, "plain.mio").size());
}

// Runs the shell `command` on a pseudo-terminal (script(1)), MIOTOOL and
// TAMRAK standing for the programs, and gives what the terminal showed.
std::string on_terminal(std::string command, const ScratchDir& dir) {
  for (const auto& [word, program] : {std::pair{std::string("MIOTOOL"), miotool_program()},
                                      std::pair{std::string("TAMRAK"), tamrak_program()}}) {
    for (std::size_t at; (at = command.find(word)) != std::string::npos;) {
      command.replace(at, word.size(), shell_quote(program.string()));
    }
  }
  return shell("script -qec " + shell_quote(command) + " /dev/null", dir).out;
}

// What a terminal shows of `text`: each line as it stands after its
// carriage returns and erase-to-end codes.
std::vector<std::string> screen_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (text.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) line[column] = c;
      else line += c;
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Names holding control characters reach a terminal quoted as ls quotes
// them; files, pipes and JSON keep the exact bytes.
TEST(NothingLost, ControlCharactersInNamesAreQuotedOnATerminal) {
  ScratchDir dir;
  ASSERT_TRUE(installed("script"));
  const std::string name = "a\033[2Jb\n.mio";
  write_file(dir / name, damaged_stream());
  const std::string quoted = "'a'$'\\033''[2Jb'$'\\n''.mio'";
  const std::string shown = on_terminal("MIOTOOL test \"$(printf 'a\\033[2Jb\\n.mio')\"", dir);
  EXPECT_EQ(shown.find("\033[2J"), std::string::npos);
  EXPECT_NE(shown.find(quoted + ": damaged: decoding stopped at record 1"), std::string::npos) << shown;
  const std::string decoded =
      on_terminal("MIOTOOL decode -d out \"$(printf 'a\\033[2Jb\\n.mio')\" 2>&1", dir);
  EXPECT_EQ(decoded.find("\033[2J"), std::string::npos);
  EXPECT_NE(decoded.find("miotool: " + quoted + ": damaged"), std::string::npos) << decoded;
  EXPECT_NE(on_terminal("TAMRAK \"$(printf 'a\\033[2Jb\\n.mio')\" out.wav 2>&1 >/dev/null", dir)
                .find("tamrak: " + quoted + ": error: decoding stopped"),
            std::string::npos);
  // Off a terminal: the bytes as they are.
  CommandResult r = run_program(miotool_program(), {"test", name}, dir.path());
  EXPECT_EQ(r.out.substr(0, name.size()), name);
  r = run_program(miotool_program(), {"test", "--json", name}, dir.path());
  EXPECT_EQ(json_lines(r.out).at(0)["path"], name);
}

// On a terminal the progress line is erased before a problem is told, so no
// stale "... 0%" line stays above the message.
TEST(NothingLost, NoStaleProgressLineStaysAboveAProblem) {
  ScratchDir dir;
  ASSERT_TRUE(installed("script"));
  write_file(dir / "a.mio", mono_stream());
  write_file(dir / "bad.mio", damaged_stream());
  write_file(dir / "c.mio", stereo_stream());
  const std::vector<std::string> lines =
      screen_lines(on_terminal("MIOTOOL decode a.mio bad.mio c.mio -d out", dir));
  // The message first, then the finished progress line and the summary.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "miotool: bad.mio: damaged: decoding stopped at record 1 (byte " +
                          std::to_string(record_offset(mono_stream(), 1)) + ")");
  EXPECT_EQ(lines[1], "miotool: decoded: 3 of 3 files");
  EXPECT_EQ(lines[2], "miotool: 3 files: 2 decoded whole, 1 damaged, 0 refused, 0 failed");
}

}  // namespace
}  // namespace tamrak::testing
