// SPDX-License-Identifier: Apache-2.0
#include "app/apply.h"

#include "app/output.h"
#include "base/exit_status.h"
#include "reapply/apply_report.h"

// Prints the report's lines in order, done and routine ones as output, the rest as warnings; only
// a failure line changes the status, and lines after it are still printed.
int print_apply_report(const state_directory& state, const apply_report& report) {
  int status = 0;
  for (const report_line& line : report_lines(state, report)) {
    if (line.weight == line_weight::done || line.weight == line_weight::routine) {
      put_line(line.text, output_line::apply_report);
      continue;
    }
    warn(line.text);
    if (line.weight == line_weight::failure) status = failure_status;
  }
  return status;
}
