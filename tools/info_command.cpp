// miotool info: what MIO files hold, from their information blocks and
// record headers alone (no audio is decoded).

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/file_conversion.h"
#include "tools/file_report.h"

namespace tamrak {
namespace {

std::string info_line(const FileReport& f, const std::string& shown_path) {
  std::string line = shown_path + ": ";
  // Without known header facts there is nothing to list, so the line ends with the status and the
  // problem.
  if (!report_described(f)) return line + status_name(f.status) + ": " + f.problem;
  const StreamFacts& s = f.survey;
  const TamrakStatus& status = s.status;
  char text[512];
  if (status.claims_known != 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 " samples, %.3f s, %.1f kbps",
                  status.claimed_frames, claimed_seconds(s), bitrate_kbps(s));
  } else {
    // Without known claims the count is a lower bound, so no duration or bitrate is derived from
    // it.
    std::snprintf(text, sizeof text, "at least %" PRIu64 " samples", status.claimed_frames);
  }
  // Copied out because the next snprintf reuses the same buffer; the length is joined on again at
  // the end of the line.
  const std::string length = text;
  std::snprintf(text, sizeof text,
                "%s (transform 0x%" PRIX32 ", %s coder %" PRId32 "), %" PRIu32 " channel%s, %" PRIu32
                " Hz, %" PRIu32 " bits, position degree %" PRIu32 ", %" PRIu64
                " record%s (%" PRIu64 " fresh model), ",
                tamrak_kind_name(status.kind), s.info.transform_code, coder_name(s.info.coder_code),
                s.info.coder_code, s.info.channel_count, s.info.channel_count == 1 ? "" : "s",
                s.info.sample_rate, s.info.bits_per_sample, s.info.position_degree, status.records,
                status.records == 1 ? "" : "s", status.fresh_model_records);
  line += text + length;
  if (f.status != FileStatus::OK) line += std::string("; ") + status_name(f.status) + ": " + f.problem;
  return line;
}

}  // namespace

// main asks the returned subcommand whether it was parsed and, if so, hands the same `command` to
// run_info.
CLI::App* add_info_command(CLI::App& app, BatchOptions& command) {
  CLI::App* sub = app.add_subcommand(
      "info", "Tell what MIO files hold, from their headers and records alone (no audio is "
              "decoded).");
  add_batch_options(*sub, command,
                    "One JSON object per file instead of a line (its keys: miotool(1))",
                    "Only the files that are not ok are listed");
  sub->footer(EXIT_CODES_TEXT);
  return sub;
}

int run_info(BatchOptions& command) {
  std::vector<BatchInput> inputs;
  if (const int problem = gather_inputs(command, inputs); problem != 0) return problem;
  if (const int problem = refuse_output_to_an_input(command); problem != 0) return problem;
  // Sized before the batch starts, so the references to its elements stay valid and the work on
  // one file writes to its own slot.
  std::vector<FileReport> files(inputs.size());
  int exit_code = EXIT_ALL_WELL;
  BatchPlan plan;
  plan_batch(plan, command, files.size());
  run_batch(
      files.size(), plan.jobs,
      [&](std::size_t i) {
        FileReport& f = files[i];
        f.path = inputs[i].path;
        // An input that already failed while being gathered keeps the status and problem found
        // there and is not opened.
        if (!inputs[i].problem.empty()) {
          f.status = inputs[i].status;
          f.problem = inputs[i].problem;
          return;
        }
        InputFile input;
        if (open_input(input, f.path, f.problem) != 0) {
          f.status = FileStatus::ERROR;
          return;
        }
        // A failure here means the walk itself could not be done. Damage or refusal of the stream
        // is part of a successful survey and is sorted out by classify_survey. `surveyed` stays
        // false on failure, so the JSON shows null for the facts.
        if (const int surveyed = stream_facts(input.file, f.survey); surveyed != TAMRAK_OK) {
          f.status = FileStatus::ERROR;
          f.problem = std::string("cannot walk the records: ") + tamrak_strerror(surveyed);
        } else {
          f.surveyed = true;
          classify_survey(f);
        }
        close_input(input);
      },
      [&](std::size_t i) {
        const FileReport& f = files[i];
        // The largest code wins: files that are ok, damaged and refused give 0, 1 and 2, so the
        // run exits with 2. exit_code and standard output are shared here without a lock, so calls
        // of this second callback must not overlap.
        exit_code = std::max(exit_code, status_exit_code(f.status));
        // `quiet` acts on the text lines alone; in JSON mode ok files get their object too.
        if (command.json) std::printf("%s\n", json_text(report_json(f, ReportKind::INFO)).c_str());
        else if (!command.quiet || f.status != FileStatus::OK) {
          std::printf("%s\n", shown_text(info_line(f, shown_name(f.path, STDOUT_FILENO)),
                                        STDOUT_FILENO).c_str());
        }
      });
  std::fflush(stdout);
  return exit_code;
}

}  // namespace tamrak
