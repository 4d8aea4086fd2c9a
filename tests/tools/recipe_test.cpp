// The recipes of docs/converting.md for spreading a library over several
// machines with GNU parallel, run on this machine alone (":" as the only
// login, with two slots): every stream comes back as tamrak's WAV beside it,
// and a damaged one fails its job.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

// A library of streams in two folders, one name with a space, and the list
// of them relative to the library.
void write_spread_library(const ScratchDir& dir) {
  fs::create_directories(dir / "library" / "a");
  fs::create_directories(dir / "library" / "b c");
  write_file(dir / "library" / "a" / "one.mio", mono_stream(1));
  write_file(dir / "library" / "a" / "two.mio", stereo_stream());
  write_file(dir / "library" / "b c" / "three four.mio", loud_stream());
  write_file(dir / "library" / "b c" / "five.mio", mono_stream(5));
  write_file(dir / "library" / "b c" / "bad.mio", damaged_stream());
  write_text_lines(dir / "list.txt", {"./a/one.mio", "./a/two.mio", "./b c/three four.mio",
                                      "./b c/five.mio", "./b c/bad.mio"});
}

void expect_tamraks_output_beside_each(const ScratchDir& dir) {
  for (const char* name : {"a/one", "a/two", "b c/three four", "b c/five", "b c/bad"}) {
    SCOPED_TRACE(name);
    const fs::path wav = dir / "library" / (std::string(name) + ".wav");
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_TRUE(read_file(wav) == tamrak_output(dir, "library/" + std::string(name) + ".mio"));
  }
}

const std::string BAD_LINE = "miotool: ./b c/bad.mio: damaged: decoding stopped at record 1 (byte " +
                             std::to_string(record_offset(mono_stream(), 1)) + ")\n";

// GNU parallel keeps its state under $HOME; --will-cite keeps its notice off.
std::string in_library(const std::string& command) {
  return "cd library && HOME=\"$PWD/../home\" PATH=\"$(dirname \"$0\"):$PATH\" " + command;
}

TEST(ParallelRecipe, EachFileTravelsToALoginAndItsWavComesBack) {
  ScratchDir dir;
  write_spread_library(dir);
  const CommandResult r = run_program(
      "/bin/sh",
      {"-c",
       in_library("parallel --will-cite --sshlogin 2/: --transfer --return {.}.wav --cleanup "
                  "-a ../list.txt miotool decode {}"),
       miotool_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 1);  // parallel's count of failed jobs: the damaged stream
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "parallel: Warning: --transfer ignored as there are no remote --sshlogin.\n" +
                       BAD_LINE);
  expect_tamraks_output_beside_each(dir);
}

TEST(ParallelRecipe, OnSharedStorageEachLoginTakesPartsOfTheList) {
  ScratchDir dir;
  write_spread_library(dir);
  const CommandResult r = run_program(
      "/bin/sh",
      {"-c",
       in_library("parallel --will-cite -j 1 --sshlogin 2/: --pipe -N 2 --workdir \"$PWD\" "
                  "miotool decode -j 0 --from - < ../list.txt"),
       miotool_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Each part of two files ends with its summary; the parts may finish in
  // either order.
  std::multiset<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.insert(line + "\n");
  const std::string summary = "miotool: 2 files: 2 decoded whole, 0 damaged, 0 refused, 0 failed\n";
  EXPECT_EQ(lines, (std::multiset<std::string>{summary, summary, BAD_LINE}));
  expect_tamraks_output_beside_each(dir);
}

}  // namespace
}  // namespace tamrak::testing
