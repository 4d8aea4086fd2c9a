// miotool's commands with several files at once give what one at a time
// gives: the same outputs and the same lines, in input order. Run under
// ThreadSanitizer too (label `threads`), where any data race ends the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

TEST(MiotoolJobs, ManyFilesAtOnceGiveWhatOneAtATimeGives) {
  ScratchDir dir;
  write_library(dir);
  std::vector<std::string> inputs;
  for (int copy = 0; copy < 3; ++copy) {
    for (const char* name : {"mono", "stereo", "loud", "damaged", "cut", "lossless", "text"}) {
      const std::string input = std::string(name) + "_" + std::to_string(copy) + ".mio";
      fs::copy_file(dir / (std::string(name) + ".mio"), dir / input);
      inputs.push_back(input);
    }
  }
  for (const char* command : {"decode", "test", "info"}) {
    SCOPED_TRACE(command);
    std::vector<CommandResult> results;
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {command, "--json", "-j", jobs};
      if (std::string(command) == "decode") args.insert(args.end(), {"-d", std::string("out") + jobs});
      args.insert(args.end(), inputs.begin(), inputs.end());
      results.push_back(run_program(miotool_program(), args, dir.path()));
    }
    EXPECT_EQ(results[0].exit_code, 2);
    EXPECT_EQ(results[1].exit_code, 2);
    EXPECT_EQ(std::count(results[0].out.begin(), results[0].out.end(), '\n'), 21);
    // decode names its own output folder on each line.
    std::string out = results[1].out;
    for (std::size_t at = 0; (at = out.find("\"out4/", at)) != std::string::npos;) out[at + 4] = '1';
    EXPECT_EQ(out, results[0].out);
    EXPECT_EQ(results[1].err, results[0].err);
  }
  for (const std::string& input : inputs) {
    const std::string wav = input.substr(0, input.size() - 4) + ".wav";
    // Refused files get no WAV.
    if (input.rfind("lossless", 0) == 0 || input.rfind("text", 0) == 0) {
      EXPECT_FALSE(fs::exists(dir / "out1" / wav) || fs::exists(dir / "out4" / wav)) << wav;
      continue;
    }
    EXPECT_TRUE(read_file(dir / "out4" / wav) == read_file(dir / "out1" / wav)) << wav;
    EXPECT_TRUE(read_file(dir / "out4" / wav) == tamrak_output(dir, input)) << wav;
  }
}

}  // namespace
}  // namespace tamrak::testing
