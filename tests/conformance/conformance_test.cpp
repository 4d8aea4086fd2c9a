// Runs every conformance vector (inputs with the exact expected console text,
// exit code and output bytes made by an independent implementation) through
// the built converter. The vectors live in tests/vectors (TAMRAK_VECTORS_DIR
// points elsewhere); a missing or empty manifest is a failure, never a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "tests/support/scratch.h"

namespace nlohmann {
// Test names in failure reports instead of whole manifest entries.
inline void PrintTo(const json& j, std::ostream* os) { *os << j.value("name", "?"); }
}  // namespace nlohmann

namespace tamrak::testing {
namespace {

fs::path vectors_dir() {
  if (const char* dir = std::getenv("TAMRAK_VECTORS_DIR")) return dir;
  return fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors";
}

// The manifest's cases, or one case without arguments that fails.
std::vector<nlohmann::json> load_cases() {
  const std::vector<nlohmann::json> absent{nlohmann::json{{"name", "vectors_absent"}}};
  std::ifstream in(vectors_dir() / "manifest.json");
  if (!in) return absent;
  const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded() || !manifest.contains("cases") || manifest["cases"].empty()) {
    return absent;
  }
  return manifest["cases"].get<std::vector<nlohmann::json>>();
}

std::string printable(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\r') r += "\\r";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  return r;
}

// Index of the first differing byte, or nullopt when equal.
std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a,
                                            const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  if (a.size() != b.size()) return n;
  return std::nullopt;
}

class Conformance : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(Conformance, MatchesExpectedOutput) {
  const nlohmann::json& c = GetParam();
  ASSERT_TRUE(c.contains("args")) << "no readable vector manifest at " << vectors_dir();

  ScratchDir dir;
  if (c.contains("file") && !c["file"].is_null()) {
    fs::copy_file(vectors_dir() / c["file"].get<std::string>(), dir / "in.mio");
  }
  std::vector<std::string> args;
  for (const auto& a : c["args"]) {
    std::string s = a.get<std::string>();
    if (s == "{in}") s = "in.mio";
    if (s == "{out}") s = "out.wav";
    args.push_back(s);
  }
  const CommandResult result = run_program(tamrak_program(), args, dir.path());

  EXPECT_EQ(result.exit_code, c["exit"].get<int>());
  if (c.contains("stdout_regex")) {
    // The manifest's patterns anchor with \A and \Z; ECMAScript's ^ and $
    // mean the same outside multiline mode.
    std::string source = c["stdout_regex"].get<std::string>();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\A", "^"}, {"\\Z", "$"}}) {
      for (std::size_t at = source.find(from); at != std::string::npos; at = source.find(from)) {
        source.replace(at, from.size(), to);
      }
    }
    const std::regex pattern(source);
    EXPECT_TRUE(std::regex_search(result.out, pattern)) << printable(result.out);
  } else {
    std::vector<std::string> allowed{c["stdout"].get<std::string>()};
    if (c.contains("stdout_alternatives")) {
      for (const auto& alt : c["stdout_alternatives"]) allowed.push_back(alt.get<std::string>());
    }
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), result.out), allowed.end())
        << "stdout: " << printable(result.out) << "\nexpected: " << printable(allowed[0]);
  }

  const fs::path out = dir / "out.wav";
  if (c.value("wav_absent", false)) {
    EXPECT_FALSE(fs::exists(out));
  }
  if (c.contains("wav") && !c["wav"].is_null()) {
    ASSERT_TRUE(fs::exists(out));
    const auto expected = read_file(vectors_dir() / c["wav"].get<std::string>());
    const auto actual = read_file(out);
    const auto diff = first_difference(expected, actual);
    EXPECT_FALSE(diff.has_value())
        << "output differs from byte " << *diff << " (sample frame "
        << (*diff >= 44 ? (*diff - 44) / 2 : 0) << "); sizes " << actual.size() << " vs expected "
        << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Conformance, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return info.param["name"].template get<std::string>(); });

}  // namespace
}  // namespace tamrak::testing
