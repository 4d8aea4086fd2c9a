// miotool test: each file decoded to its end, nothing written; one line per
// file on standard output saying ok or what is wrong.

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/file_conversion.h"

namespace tamrak {

CLI::App* add_test_command(CLI::App& app, BatchOptions& command) {
  CLI::App* sub = app.add_subcommand(
      "test", "Decode MIO files fully, writing nothing, and tell for each whether it is whole "
              "or where and how decoding stopped.");
  add_batch_options(*sub, command,
                    "One JSON object per file instead of a line (its keys: miotool(1))",
                    "No progress; only the files that are not whole are listed");
  sub->footer(std::string(EXIT_CODES_TEXT) + " With -q only the files that are not whole are listed.");
  return sub;
}

// The two callbacks meet in `reports`: the first fills slot i, the second prints that slot and
// folds its status into the exit code.
int run_test(BatchOptions& command) {
  std::vector<BatchInput> inputs;
  if (const int problem = gather_inputs(command, inputs); problem != 0) return problem;
  if (const int problem = refuse_output_to_an_input(command); problem != 0) return problem;
  // Sized once before the work starts, so references to the slots stay valid while jobs fill them.
  std::vector<FileReport> reports(inputs.size());
  BatchPlan plan;
  plan_batch(plan, command, reports.size());
  BatchProgress progress = batch_progress("tested", reports.size(), command.quiet);
  int exit_code = EXIT_ALL_WELL;
  run_batch(
      reports.size(), plan.jobs,
      [&](std::size_t i) {
        FileReport& r = reports[i];
        r.path = inputs[i].path;
        // An input already found bad while gathering keeps that status and problem, and still gets
        // its report.
        if (!inputs[i].problem.empty()) {
          r.status = inputs[i].status;
          r.problem = inputs[i].problem;
          return;
        }
        InputFile input;
        if (open_input(input, r.path, r.problem) != 0) {
          r.status = FileStatus::ERROR;
          return;
        }
        convert_into(r, input, ConvertTarget{}, "", plan.pool);
        close_input(input);
      },
      [&](std::size_t i) {
        const FileReport& r = reports[i];
        // The highest code wins: files giving 0, 2 and 0 end in 2, so a later good file can't hide
        // an earlier failure.
        exit_code = std::max(exit_code, status_exit_code(r.status));
        progress_interrupt(progress);
        // JSON is chosen before quiet is looked at, so an OK file still gets its object when both
        // are set.
        if (command.json) {
          std::printf("%s\n", json_text(report_json(r, ReportKind::TEST)).c_str());
        } else if (!command.quiet || r.status != FileStatus::OK) {
          std::printf("%s\n", shown_text(report_line(r, shown_name(r.path, STDOUT_FILENO)),
                                        STDOUT_FILENO).c_str());
        }
        // Flushed for each file, so a reader on a pipe sees the result now and not when the buffer
        // fills.
        std::fflush(stdout);
        // The count of finished files is taken from the index, which holds only if reports arrive
        // in input order.
        progress_step(progress, i + 1);
      });
  progress_end(progress);
  return exit_code;
}

}  // namespace tamrak
