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
bool keep_before_store(const site& where, opened_kept_lengths* kept, const std::string& queue,
                       int32_t length_mm, std::vector<std::string>* notes, std::string* message) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  notes->clear();
  if (kept->access != kept_access::ready) {
    notes->push_back(not_kept + kept->error);
    return true;
  }
  if (!can_keep_queue(queue)) {
    notes->push_back(not_kept + "a queue name that a line of the list cannot hold");
    return true;
  }
  kept_list list = kept->list;
  std::vector<std::string> dropped;
  for (const kept_length& other : other_names_of_file(where.ppd_directory, kept->list, queue)) {
    kept_length forgotten;
    if (forget_length(&list, other.queue, &forgotten)) {
      dropped.push_back(forgotten.queue + ": its kept length of " +
                        length_text(forgotten.length_mm) + " is dropped: its PPD is the file of " +
                        queue + ", whose kept length is " + length_text(length_mm) + " now");
    }
  }
  if (!keep_length(&list, {queue, length_mm}) && dropped.empty()) return true;
  std::swap(kept->list, list);
  std::string error;
  switch (write_kept_lengths(*kept, &error)) {
    case kept_write::written:
      *notes = dropped;
      return true;
    case kept_write::not_durable:
      *notes = dropped;
      notes->push_back(
          "This length is kept, but the list of kept lengths may not survive a crash: " + error);
      return true;
    case kept_write::failed:
    case kept_write::too_large:
      break;
  }
  std::swap(kept->list, list);
  *message = refused_lines(store_failure,
                           "The length could not be kept, so the PPD is left as it was: " + error);
  return false;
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
  if (!kept->lock.held) return refuse(unlocked_refusal(where, queue, length, *kept), usage_text);
  const held_lock& lock = *kept->lock.held;
  const kept_list kept_before = kept->list;
  std::vector<std::string> kept_notes;
  set_result result;
  {
    // A stored PPD and the record of its length go together: a TERM
    // between would leave the two apart.
    const termination_held held;
    const auto keep = [&](const queue_ppd& file, int32_t length_mm, std::string* message) {
      return keep_before_store(where, kept, file.queue, length_mm, &kept_notes, message);
    };
    result = set_queue_length(lock, where.ppd_directory, queue, length, {.before_store = keep});
    // Found set, it is kept all the same: an older kept length would
    // otherwise come back when the PPD is replaced.
    if (result.outcome == set_outcome::already &&
        !keep(result.file, result.length_mm, &result.why.message)) {
      result.outcome = set_outcome::refused;
      result.why.cause = refusal_cause::failed;
    }
    // A length kept for a PPD that could not be stored is taken back.
    if (result.outcome == set_outcome::refused && kept->list.lines != kept_before.lines) {
      kept->list = kept_before;
      std::string error;
      const kept_write written = write_kept_lengths(*kept, &error);
      if (written == kept_write::failed || written == kept_write::too_large) {
        result.notes.push_back(
            "The list of kept lengths keeps this length, though the PPD was not set: " + error);
      }
    }
    // Released only now: the pass that the new PPD starts waits for it.
    release_kept_lengths(kept);
  }
  if (result.outcome == set_outcome::refused) {
    warn(result.notes);
    return refuse(result.why, usage_text);
  }
  // The PPD is set whatever becomes of this line: a full disk or a closed
  // pipe costs the line, not the status (finish_output says it).
  put_line("Custom paper setting completion", output_line::set_done);
  warn(result.notes);
  warn(kept_notes);
  // Told after an unchanged run too: running the command again is how a
  // warning is answered.
  const std::string& name = result.file.queue;
  const telling told = tell_scheduler(scheduler, name);
  const std::string unheard = unheard_line(*scheduler);
  if (!unheard.empty()) warn(unheard);
  std::string error;
  const bool recorded = record_telling(
      kept, told.told ? std::vector<std::string>{name} : std::vector<std::string>{},
      told.told ? std::vector<std::string>{} : std::vector<std::string>{name}, &error);
  if (!told.told) {
    warn(untold_line(name, told, recorded));
    if (!recorded) warn(unrecorded_line(error));
  }
  return 0;
}
