// SPDX-License-Identifier: Apache-2.0
#include "app/set.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/apply.h"
#include "app/output.h"
#include "app/set_length.h"
#include "app/write_back.h"
#include "base/ascii.h"
#include "base/termination_held.h"
#include "cups/scheduler.h"
#include "ppd/edit_diff.h"

namespace {

// The PPD is set whatever becomes of the line that says so: a full disk or
// a closed pipe costs the line, not the status.
void report_success() {
  if (!write_out("Custom paper setting completion\n")) {
    std::fprintf(stderr,
                 "The custom paper is set, but the line that says so could not be written: %s\n",
                 std::strerror(errno));
  }
}

std::string length_text(int32_t length_mm) { return std::to_string(length_mm) + "mm"; }

// Keeps what the run set. A file gets one kept length: the other names of
// the PPD's file (a symbolic link to it, or it to another) give theirs up,
// since two would each set the file back. Gives the lines that say what
// was dropped, or that the length could not be kept, or not durably.
std::string keep_set_length(opened_kept_lengths* kept, const set_result& result) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  const std::string& queue = result.file.queue;
  if (kept->access != kept_access::ready) return not_kept + kept->reason + "\n";
  if (!can_keep_queue(queue)) {
    return not_kept + "a queue name that a line of the list cannot hold\n";
  }
  file_key file;
  bool linked = false;
  std::string dropped;
  if (identify_queue_ppd(ppd_directory_path, queue, &file, &linked)) {
    for (const kept_length& other : counted_entries(kept->list)) {
      file_key other_file;
      kept_length forgotten;
      if (!equal_ignoring_ascii_case(other.queue, queue) &&
          identify_queue_ppd(ppd_directory_path, other.queue, &other_file, &linked) &&
          other_file == file && forget_length(&kept->list, other.queue, &forgotten)) {
        dropped += forgotten.queue + ": its kept length of " + length_text(forgotten.length_mm) +
                   " is dropped: its PPD is the file of " + queue + ", whose kept length is " +
                   length_text(result.length_mm) + " now\n";
      }
    }
  }
  if (!keep_length(&kept->list, {queue, result.length_mm}) && dropped.empty()) return {};
  std::string reason;
  switch (write_kept_lengths(*kept, &reason)) {
    case kept_write::written:
      return dropped;
    case kept_write::not_durable:
      return dropped +
             "This length is kept, but the list of kept lengths may not survive a crash: " +
             reason + "\n";
    case kept_write::failed:
    case kept_write::too_large:
      break;
  }
  return not_kept + reason + "\n";
}

}  // namespace

int set_action(std::string_view queue, std::string_view length, opened_kept_lengths* kept,
               const timespec& run_start) {
  // Not set at all rather than set with a length that a stopped run holding
  // the list could set back.
  if (kept->access == kept_access::busy) {
    return fail(std::string(store_failure) + kept->reason + "\n");
  }
  scheduler_link scheduler = find_scheduler(std::getenv("CUPS_SERVER"), run_start);
  set_result result;
  std::string kept_notes;
  {
    // A stored PPD and the record of its length go together: a TERM
    // between would leave the old length kept, which the watch sets back.
    const termination_held held;
    result = set_queue_length(queue, length, {.date_for_scheduler = scheduler.present});
    // Kept under the lock held since before the PPD was read: the pass that
    // the new PPD starts waits for it, and cannot set the old length back.
    if (result.set) kept_notes = keep_set_length(kept, result);
    release_kept_lengths(kept);
  }
  if (!result.set) {
    std::fputs(result.notes.c_str(), stderr);
    return refuse(result.why);
  }
  report_success();
  std::fputs(result.notes.c_str(), stderr);
  std::fputs(kept_notes.c_str(), stderr);
  // Told after an unchanged run too: running the command again is how a
  // warning is answered.
  const std::string& name = result.file.queue;
  const telling told = tell_scheduler(&scheduler, name);
  std::string reason;
  const bool recorded = record_telling(
      kept, told.told ? std::vector<std::string>{name} : std::vector<std::string>{},
      told.told ? std::vector<std::string>{} : std::vector<std::string>{name}, &reason);
  if (!told.told) fail(untold_line(name, told, recorded) + "\n");
  return 0;
}

int dry_run_action(std::string_view queue, std::string_view length) {
  refusal why;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_plan plan;
  if (!load_and_plan(queue, length, &file, &ppd, &plan, &why)) return refuse(why);
  return print(unified_diff(file.path, ppd.text(), plan.edits));
}
