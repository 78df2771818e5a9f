// SPDX-License-Identifier: Apache-2.0
#include "reapply/apply_kept.h"

#include <algorithm>
#include <map>

#include "base/ascii.h"
#include "queue/set_length.h"
#include "queue/write_back.h"
#include "reapply/kept_files.h"

namespace {

outcome_kind kind_of(const set_result& result) {
  switch (result.outcome) {
    case set_outcome::stored:
      return outcome_kind::set;
    case set_outcome::already:
      return outcome_kind::already;
    // A refusal alone does not say whether to try again; its cause, sorted below, does.
    case set_outcome::refused:
      break;
  }
  switch (result.why.cause) {
    case refusal_cause::no_ppd:
      return outcome_kind::no_ppd;
    case refusal_cause::length:
    case refusal_cause::malformed_name:
    case refusal_cause::ppd:
    case refusal_cause::unread:
      // These lie with the list or the PPD, so they end as refused, which worth_retrying does not
      // count.
      break;
    // The system's: another pass may succeed.
    case refusal_cause::no_rights:
    case refusal_cause::failed:
      return outcome_kind::failed;
  }
  return outcome_kind::refused;
}

queue_outcome outcome_of(const kept_length& entry, const set_result& result) {
  queue_outcome outcome;
  outcome.kind = kind_of(result);
  // A refusal can come before the lookup has filled in result.file, so the name is then taken from
  // the list.
  outcome.queue = result.outcome == set_outcome::refused ? entry.queue : result.file.queue;
  outcome.length_mm = entry.length_mm;
  outcome.notes = result.notes;
  // After a store, result.why may still hold the message of an earlier attempt that met a changed
  // PPD, so it is copied for refusals only.
  if (result.outcome == set_outcome::refused) outcome.why = result.why;
  return outcome;
}

// Tells the scheduler of the queues stored and of those it was not told of
// before; records what came of it.
void tell(scheduler_link* scheduler, opened_kept_lengths* kept,
          const std::vector<std::string>& stored, apply_report* report) {
  std::vector<std::string> told;
  std::vector<std::string> untold;
  std::vector<std::string> to_tell = stored;
  for (const std::string& queue : kept->untold) {
    // Queues stored now come first and earlier ones follow, each told once whatever the case of
    // its name: stored {A, B} and untold {b, C} give {A, B, C}. Index 2 is not below
    // stored.size(), which marks C below as an earlier store, reported even when told.
    if (!among_ignoring_ascii_case(stored, queue)) to_tell.push_back(queue);
  }
  for (std::size_t i = 0; i < to_tell.size(); ++i) {
    const std::string& queue = to_tell[i];
    const telling result = tell_scheduler(scheduler, queue);
    (result.told ? told : untold).push_back(queue);
    // A queue stored now and told is what a store is; one told now of an
    // earlier store is news.
    if (!result.told || i >= stored.size()) report->told.push_back({queue, result});
  }
  // Reads through scheduler, which must not be null once there is a queue to tell.
  if (!to_tell.empty()) report->unheard = unheard_line(*scheduler);
  std::string error;
  if (record_telling(kept->where, kept->untold, told, untold, &error) == telling_record::failed) {
    // Only queues still untold are marked: they are the ones a later pass must hear of from the
    // record. With none of them, the error is dropped.
    for (told_queue& queue : report->told) {
      if (!queue.result.told) queue.recorded = telling_record::failed;
    }
    if (!untold.empty()) report->record_error = error;
  }
}

}  // namespace

bool worth_retrying(const apply_report& report) {
  return report.list == list_taken::busy ||
         std::any_of(
             report.queues.begin(), report.queues.end(),
             [](const queue_outcome& queue) { return queue.kind == outcome_kind::failed; }) ||
         std::any_of(report.told.begin(), report.told.end(),
                     [](const told_queue& queue) { return !queue.result.told; });
}

apply_report apply_kept_lengths(std::string_view ppd_directory, opened_kept_lengths* kept,
                                const pass_scope& scope, const pass_context& pass,
                                scheduler_link* scheduler) {
  apply_report report;
  if (kept->access == kept_access::missing) return report;
  if (kept->access != kept_access::ready || !kept->lock.held) {
    // A list in use by another may be free later, so worth_retrying counts busy but not failed. A
    // ready list without its lock held counts as failed.
    const bool busy = kept->access == kept_access::busy || kept->access == kept_access::unlocked;
    report.list = busy ? list_taken::busy : list_taken::failed;
    report.list_error = kept->error;
    release_kept_lengths(kept);
    return report;
  }
  const held_lock& lock = *kept->lock.held;
  const kept_list& list = kept->list;
  std::map<std::size_t, file_entry> entry_at;
  // Keyed by the index of the line in list.lines, so that the loop below can go in list order and
  // look each line up.
  for (const file_entry& entry : file_entries(ppd_directory, list)) entry_at[entry.line] = entry;
  std::set<std::string> found_set;  // directories of PPDs found set
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    const kept_line& line = list.lines[i];
    if (line.kind == line_kind::unreadable) {
      queue_outcome unreadable;
      unreadable.kind = outcome_kind::unreadable;
      unreadable.line_text = line.text;
      // The report counts lines from 1, the list from 0. Unreadable lines come before the scope
      // check, so a pass for a few queues reports them too.
      unreadable.line = i + 1;
      report.queues.push_back(unreadable);
      continue;
    }
    const auto counted = entry_at.find(i);
    if (counted == entry_at.end()) continue;
    const file_entry& entry = counted->second;
    const kept_length& wanted = line.entry;
    // A link is another queue's PPD too, whose change has that queue's name.
    if (!scope.every_queue && !entry.linked &&
        !among_ignoring_ascii_case(scope.names, wanted.queue)) {
      continue;
    }
    if (entry.last_of_file != i) {
      queue_outcome same_file;
      same_file.kind = outcome_kind::same_file;
      same_file.queue = wanted.queue;
      same_file.length_mm = wanted.length_mm;
      same_file.counting_queue = list.lines[entry.last_of_file].entry.queue;
      report.queues.push_back(same_file);
      continue;
    }
    before_store_step before_store;
    if (pass.storing) {
      // Always lets the store go on: it only announces the queue before the new PPD takes the
      // name. The reference to pass is good for the call below, which is where the step runs.
      before_store = [&pass](const queue_ppd& file, int32_t, std::string*) {
        pass.storing(file.queue);
        return true;
      };
    }
    const set_result result =
        set_queue_length(lock, ppd_directory, wanted.queue, std::to_string(wanted.length_mm),
                         {.leftovers_when_set = leftovers_settling::left,
                          .before_store = before_store,
                          .scheduler = scheduler});
    if (result.outcome == set_outcome::already) found_set.insert(result.file.dir_path);
    report.queues.push_back(outcome_of(wanted, result));
    // For a queue the pass is unsure of, finding the length in place is reported as set. Only the
    // kind changes: the queue does not join stored, so tell hears of it only if it is in
    // kept->untold.
    if (result.outcome == set_outcome::already &&
        among_ignoring_ascii_case(pass.unsure, result.file.queue)) {
      report.queues.back().kind = outcome_kind::set;
    }
    if (result.outcome == set_outcome::stored) stored.push_back(result.file.queue);
  }
  // What killed runs left beside the PPDs found set: once a directory.
  for (const std::string& dir_path : found_set) settle_leftovers_in(lock, dir_path, &report.notes);
  // Comes after the last use of lock and list, and before the scheduler is told; tell needs only
  // kept->where and kept->untold from here on.
  release_kept_lengths(kept);
  tell(scheduler, kept, stored, &report);
  return report;
}
