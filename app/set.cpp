// SPDX-License-Identifier: Apache-2.0
#include "app/set.h"

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/output.h"
#include "app/site.h"
#include "base/ascii.h"
#include "base/termination_held.h"
#include "cups/scheduler.h"
#include "queue/set_length.h"
#include "queue/write_back.h"
#include "reapply/apply_report.h"
#include "reapply/kept_files.h"

namespace {

std::string length_text(int32_t length_mm) { return std::to_string(length_mm) + "mm"; }

// Keeps the run's length before its PPD is stored: the pass of the watch
// that the new PPD starts must find it, or it would set the old one back. A
// file gets one kept length: the other names of the PPD's file (a symbolic
// link to it, or it to another) give theirs up, since two would each set
// the file back. *notes gets the lines that say what was dropped, or that
// the length is not kept where nothing could set an old one back (a state
// that no pass can read either). False, with the run's message, when the
// list cannot be written: the run then changes nothing.
bool keep_before_store(const site& where, opened_kept_lengths* kept, const kept_length& entry,
                       kept_change* change, std::vector<std::string>* notes, std::string* message) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  // Said once, whatever the times the store is tried.
  notes->clear();
  if (kept->access != kept_access::ready) {
    notes->push_back(not_kept + kept->error);
    return true;
  }
  if (!can_keep_queue(entry.queue)) {
    notes->push_back(not_kept + "a queue name that a line of the list cannot hold");
    return true;
  }
  const std::vector<kept_length> others =
      other_names_of_file(where.ppd_directory, kept->list, entry.queue);
  keep_for_file(kept, entry, others, change);
  for (const kept_length& dropped : change->dropped) {
    notes->push_back(dropped.queue + ": its kept length of " + length_text(dropped.length_mm) +
                     " is dropped: its PPD is the file of " + entry.queue +
                     ", whose kept length is " + length_text(entry.length_mm) + " now");
  }
  switch (change->written) {
    case kept_write::written:
      return true;
    case kept_write::not_durable:
      notes->push_back(
          "This length is kept, but the list of kept lengths may not survive a crash: " +
          change->error);
      return true;
    case kept_write::failed:
    case kept_write::too_large:
      break;
  }
  *message =
      refused_lines(store_failure,
                    "The length could not be kept, so the PPD is left as it was: " + change->error);
  return false;
}

// What a run did under the lock: its PPD, and its kept length.
struct locked_run {
  set_result result;
  std::vector<std::string> kept_notes;
};

// Stores the PPD and keeps its length, together: a TERM between would leave
// the two apart. The lock is released at the end, since the pass that the
// new PPD starts waits for it.
locked_run store_and_keep(const site& where, const held_lock& lock, std::string_view queue,
                          std::string_view length, opened_kept_lengths* kept,
                          scheduler_link* scheduler) {
  const termination_held held;
  locked_run run;
  kept_change change;
  const auto keep = [&](const queue_ppd& file, int32_t length_mm, std::string* message) {
    return keep_before_store(where, kept, {file.queue, length_mm}, &change, &run.kept_notes,
                             message);
  };
  set_result& result = run.result;
  result = set_queue_length(lock, where.ppd_directory, queue, length,
                            {.before_store = keep, .scheduler = scheduler});
  // Found set, it is kept all the same: an older kept length would
  // otherwise come back when the PPD is replaced.
  if (result.outcome == set_outcome::already &&
      !keep(result.file, result.length_mm, &result.why.message)) {
    result.outcome = set_outcome::refused;
    result.why.cause = refusal_cause::failed;
  }
  // A length kept for a PPD that could not be stored is taken back.
  std::string error;
  if (result.outcome == set_outcome::refused) {
    const kept_write written = take_back(kept, change, &error);
    if (written == kept_write::failed || written == kept_write::too_large) {
      result.notes.push_back(
          "The list of kept lengths keeps this length, though the PPD was not set: " + error);
    }
  }
  release_kept_lengths(kept);
  return run;
}

// Tells the scheduler of the queue's PPD, and records it when it could not.
void tell_of(const site& where, const std::vector<std::string>& known_untold,
             const std::string& queue, scheduler_link* scheduler) {
  const telling told = tell_scheduler(scheduler, queue);
  const std::string unheard = unheard_line(*scheduler);
  if (!unheard.empty()) warn(unheard);
  const std::vector<std::string> names{queue};
  const std::vector<std::string> none;
  std::string error;
  const telling_record record = record_telling(where.state, known_untold, told.told ? names : none,
                                               told.told ? none : names, &error);
  if (told.told) return;
  warn(untold_line(queue, told, record));
  if (record == telling_record::failed) warn(unrecorded_line(error));
}

// A run that could not take the runs' lock sets nothing: a stopped run that
// holds it, or one that takes it meanwhile, could set its length back, and
// what a pass reads later could undo this one. Every check still comes
// first, with its own message.
refusal unlocked_refusal(const site& where, std::string_view queue, std::string_view length,
                         const opened_kept_lengths& kept) {
  refusal why;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_plan plan;
  if (!load_and_plan(where.ppd_directory, queue, length, &file, &ppd, &plan, &why)) return why;
  if (kept.access == kept_access::no_rights) {
    return {std::string(rights_error), refusal_cause::no_rights};
  }
  return {refused_lines(store_failure, kept.error), refusal_cause::failed};
}

}  // namespace

int set_action(const site& where, std::string_view queue, std::string_view length,
               opened_kept_lengths* kept, scheduler_link* scheduler) {
  if (!kept->lock.held) {
    const refusal why = unlocked_refusal(where, queue, length, *kept);
    return refuse(why, usage_text);
  }
  const locked_run run = store_and_keep(where, *kept->lock.held, queue, length, kept, scheduler);
  if (run.result.outcome == set_outcome::refused) {
    warn(run.result.notes);
    return refuse(run.result.why, usage_text);
  }
  // The PPD is set whatever becomes of this line: a full disk or a closed
  // pipe costs the line, not the status (finish_output says it).
  put_line("Custom paper setting completion", output_line::set_done);
  warn(run.result.notes);
  warn(run.kept_notes);
  // Told after an unchanged run too: running the command again is how a
  // warning is answered.
  tell_of(where, kept->untold, run.result.file.queue, scheduler);
  return 0;
}
