// miotool's version and its manual: --version prints the project version, and
// the man page has a section for every command and names exactly the long
// options that the help texts list.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tamrak/version.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

TEST(Miotool, VersionPrintsTheProjectVersion) {
  ScratchDir dir;
  for (const auto& args : {std::vector<std::string>{"--version"}, {"--version", "encode"}}) {
    const CommandResult r = run_program(miotool_program(), args, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "miotool " TAMRAK_VERSION_STRING "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(std::regex_match(TAMRAK_VERSION_STRING, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}

// Long options as --help writes them ("--name") and as roff writes them
// ("\-\-name", with every hyphen escaped).
std::set<std::string> long_options(const std::string& text, bool roff) {
  const std::regex pattern(roff ? R"(\\-\\-([a-z]+(\\-[a-z]+)*))" : R"(--([a-z]+(-[a-z]+)*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    for (std::size_t at = name.find("\\-"); at != std::string::npos; at = name.find("\\-", at)) {
      name.erase(at, 1);
    }
    names.insert(name);
  }
  return names;
}

TEST(Miotool, TheManPageNamesEveryOptionOfTheHelp) {
  ScratchDir dir;
  const CommandResult top = run_program(miotool_program(), {"--help"}, dir.path());
  ASSERT_EQ(top.exit_code, 0);
  const std::string page = read_text(fs::path(TAMRAK_BINARY_DIR) / "man" / "miotool.1");
  // Every command in the help's list, with its options, has its section.
  std::string help = top.out;
  const std::regex command_line("\n  ([a-z]+)  ");
  const std::string commands = top.out.substr(top.out.find("Subcommands:"));
  int sections = 0;
  for (auto it = std::sregex_iterator(commands.begin(), commands.end(), command_line);
       it != std::sregex_iterator(); ++it) {
    const std::string command = (*it)[1];
    EXPECT_NE(page.find("\n.SS " + command + "\n"), std::string::npos) << command;
    const CommandResult r = run_program(miotool_program(), {command, "--help"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << command;
    help += r.out;
    ++sections;
  }
  EXPECT_GE(sections, 1);
  EXPECT_EQ(long_options(page, true), long_options(help, false));
  EXPECT_NE(page.find("\"tamrak " TAMRAK_VERSION_STRING "\""), std::string::npos);
}

}  // namespace
}  // namespace tamrak::testing
