// SPDX-License-Identifier: Apache-2.0
#include "app/apply.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/output.h"
#include "base/exit_status.h"
#include "reapply/apply_report.h"

int print_apply_report(const state_directory& state, const apply_report& report) {
  int status = 0;
  int unwritten = 0;  // errno of the first line that could not be written
  for (const report_line& line : report_lines(state, report)) {
    if (line.weight == line_weight::done || line.weight == line_weight::routine) {
      if (!write_out(line.text + "\n") && unwritten == 0) unwritten = errno;
      continue;
    }
    warn(line.text + "\n");
    if (line.weight == line_weight::failure) status = failure_status;
  }
  if (unwritten != 0) {
    std::fprintf(stderr, "The lines that say what --apply did could not be written: %s\n",
                 std::strerror(unwritten));
  }
  return status;
}
