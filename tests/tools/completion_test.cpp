// The bash completion, sourced into bash as bash-completion does, and where
// the install puts it.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

// What completing the last of `words` offers, in folder `dir`.
std::set<std::string> completions(const fs::path& script, const std::vector<std::string>& words,
                                  const ScratchDir& dir) {
  // Built with append only: operator+ on temporaries trips a false
  // -Wrestrict warning in this compiler's string.
  std::string script_text = "source ";
  // Quoted because bash parses this text again; an unquoted space in the path would split it.
  script_text.append(shell_quote(script.string())).append("; COMP_WORDS=(");
  for (const std::string& w : words) script_text.append(" ").append(shell_quote(w));
  // COMP_CWORD is the zero-based index of the word being completed, so {"miotool", "de"} gives 1.
  // `words` must not be empty: the size would wrap below zero and words[0] below would not exist.
  script_text.append("); COMP_CWORD=").append(std::to_string(words.size() - 1)).append("; ");
  // Called directly, not through a Tab press, so whether the functions are registered has to be
  // checked separately below.
  script_text.append(words[0] == "tamrak" ? "_tamrak" : "_miotool");
  // An empty COMPREPLY still makes printf write one blank line. `complete -p` comes last, so its
  // status is the script's: a command with no registration fails the exit code check.
  script_text.append("; printf '%s\\n' \"${COMPREPLY[@]}\"; complete -p miotool tamrak");
  const CommandResult r = run_program("/bin/bash", {"-c", script_text}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A set, so neither the order of the offers nor a repeated one is checked.
  std::set<std::string> offered;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Drops the registrations and the blank line of an empty reply. A test file whose name starts
    // with "complete " would be dropped too.
    if (line.rfind("complete ", 0) != 0 && !line.empty()) offered.insert(line);
  }
  // With `-o filenames` readline itself escapes spaces and marks folders, so the offers are
  // expected raw: "song one.mio", "music".
  EXPECT_NE(r.out.find("complete -o filenames -F _miotool miotool"), std::string::npos);
  EXPECT_NE(r.out.find("complete -o filenames -F _tamrak tamrak"), std::string::npos);
  return offered;
}

TEST(Completion, OffersCommandsOptionsFoldersAndStreams) {
  ScratchDir dir;
  for (const char* name : {"one.mio", "Two.MIO", "song one.mio", "notes.txt", "-dash.mio", "old.WAV"}) {
    // One byte is no stream, so offers of these files rest on their names alone.
    write_file(dir / name, {'x'});
  }
  fs::create_directory(dir / "music");
  const fs::path script = fs::path(TAMRAK_SOURCE_DIR) / "completions" / "miotool";
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> offered;
  };
  // The last word is the one completed; "" stands for a cursor after a space. After "--", "-" is
  // the start of a file name and no longer of an option, hence "-dash.mio".
  const Case cases[] = {
      {{"miotool", ""}, {"encode", "decode", "test", "info", "--help", "--version"}},
      {{"miotool", "de"}, {"decode"}},
      {{"miotool", "decode", "--s"}, {"--skip-existing", "--sync"}},
      {{"miotool", "decode", "--f"}, {"--from", "--from0", "--force", "--flac"}},
      {{"miotool", "test", "--f"}, {"--from", "--from0"}},
      {{"miotool", "encode", "--p"}, {"--position-degree", "--packet-samples", "--progress"}},
      {{"miotool", "decode", ""}, {"one.mio", "Two.MIO", "song one.mio", "-dash.mio", "music"}},
      {{"miotool", "info", "s"}, {"song one.mio"}},
      {{"miotool", "decode", "-d", ""}, {"music"}},
      {{"miotool", "decode", "--", "-"}, {"-dash.mio"}},
      {{"miotool", "decode", "-j", ""}, {}},
      {{"miotool", "encode", "n"}, {"notes.txt"}},
      {{"tamrak", ""}, {"one.mio", "Two.MIO", "song one.mio", "-dash.mio", "music"}},
      // The output: WAV names and folders, never a stream it would replace.
      {{"tamrak", "one.mio", ""}, {"old.WAV", "music"}},
      {{"tamrak", "one.mio", "n"}, {}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& w : c.words) trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(completions(script, c.words, dir), c.offered);
  }
}

TEST(Completion, IsInstalledWhereBashCompletionLooks) {
  ScratchDir dir;
  const CommandResult r = run_program(
      "/bin/sh",
      {"-c", "cmake --install " + shell_quote(TAMRAK_BINARY_DIR) + " --prefix " +
                 shell_quote((dir / "prefix").string()) + " > /dev/null"},
      dir.path());
  // Stops here on failure, since the comparisons below need the installed files.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string source = read_text(fs::path(TAMRAK_SOURCE_DIR) / "completions" / "miotool");
  // bash-completion loads a file named after the command, so each name needs its own entry with
  // the whole script.
  for (const char* command : {"miotool", "tamrak"}) {
    const fs::path installed = dir / "prefix" / "share" / "bash-completion" / "completions" / command;
    EXPECT_EQ(read_text(installed), source) << installed;
  }
  EXPECT_EQ(completions(dir / "prefix" / "share" / "bash-completion" / "completions" / "miotool",
                        {"miotool", "inf"}, dir),
            std::set<std::string>{"info"});
}

}  // namespace
}  // namespace tamrak::testing
