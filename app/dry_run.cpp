// SPDX-License-Identifier: Apache-2.0
#include "app/dry_run.h"

#include "app/command_line.h"
#include "app/output.h"
#include "ppd/edit_diff.h"
#include "queue/set_length.h"

// Lets load_and_plan fill the file, its text and the edits, then prints those edits as a diff; a
// refusal is reported with the usage text instead.
int dry_run_action(const site& where, std::string_view queue, std::string_view length) {
  refusal why;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_plan plan;
  if (!load_and_plan(where.ppd_directory, queue, length, &file, &ppd, &plan, &why)) {
    return refuse(why, usage_text);
  }
  put(unified_diff(file.path, ppd.text(), plan.edits));
  return 0;
}
