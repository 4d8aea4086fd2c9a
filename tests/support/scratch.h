#pragma once
// Test helpers: scratch folders, whole-file reads and writes, and running the
// built executables with their console output captured.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tamrak::testing {

namespace fs = std::filesystem;

// A fresh, empty folder that is removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tamrak-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs `program` with `args` in folder `dir`, capturing both console streams.
inline CommandResult run_program(const fs::path& program, const std::vector<std::string>& args,
                                 const fs::path& dir) {
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  // Built with append only: operator+ on temporaries trips a false
  // -Wrestrict warning in this compiler's string.
  std::string command = "cd ";
  command.append(shell_quote(dir.string())).append(" && ").append(shell_quote(program.string()));
  for (const std::string& a : args) command.append(" ").append(shell_quote(a));
  command.append(" >").append(shell_quote(out.string()));
  command.append(" 2>").append(shell_quote(err.string()));
  const int status = std::system(command.c_str());
  CommandResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_text(out);
  result.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The converter built beside the tests, or the build of it that
// TAMRAK_CONVERTER names (the one linked against the shared library).
inline fs::path tamrak_program() {
  if (const char* other = std::getenv("TAMRAK_CONVERTER"); other != nullptr && *other != '\0') {
    return other;
  }
  return fs::path(TAMRAK_BINARY_DIR) / "tamrak";
}

// The encoder's command line, built beside tamrak.
inline fs::path miotool_program() { return fs::path(TAMRAK_BINARY_DIR) / "miotool"; }

}  // namespace tamrak::testing
