// SPDX-License-Identifier: Apache-2.0
#include "app/apply.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "app/output.h"
#include "base/ascii.h"
#include "base/exit_status.h"
#include "base/said_of.h"
#include "queue/queue_file.h"
#include "queue/set_length.h"
#include "queue/write_back.h"

namespace {

// An entry that counts, each the last of its name, with the file its PPD
// is now.
struct counted_entry {
  std::size_t line = 0;
  std::optional<file_key> file;
  bool linked = false;
};

std::vector<counted_entry> entries_of(std::string_view ppd_directory, const kept_list& list) {
  std::vector<counted_entry> entries;
  const std::vector<bool> counted = counted_lines(list);
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!counted[i]) continue;
    counted_entry entry;
    entry.line = i;
    ppd_identity identity;
    if (identify_queue_ppd(ppd_directory, list.lines[i].entry.queue, &identity)) {
      entry.file = identity.file;
      entry.linked = identity.linked;
    }
    entries.push_back(entry);
  }
  return entries;
}

bool among(const std::set<std::string>& names, std::string_view queue) {
  return std::any_of(names.begin(), names.end(), [queue](const std::string& name) {
    return equal_ignoring_ascii_case(name, queue);
  });
}

queue_outcome outcome_of(const kept_length& entry, const set_result& result) {
  queue_outcome outcome;
  outcome.queue = entry.queue;
  outcome.length_mm = entry.length_mm;
  outcome.notes = result.notes;
  switch (result.outcome) {
    case set_outcome::stored:
      outcome.queue = result.file.queue;
      outcome.kind = outcome_kind::set;
      return outcome;
    case set_outcome::already:
      outcome.queue = result.file.queue;
      outcome.kind = outcome_kind::already;
      return outcome;
    case set_outcome::refused:
      break;
  }
  outcome.message = refusal_line(result.why);
  switch (result.why.cause) {
    case refusal_cause::no_ppd:
      outcome.kind = outcome_kind::no_ppd;
      break;
    case refusal_cause::length:
      outcome.length_refused = true;
      outcome.kind = outcome_kind::refused;
      break;
    case refusal_cause::malformed_name:
    case refusal_cause::ppd:
    case refusal_cause::unread:
      outcome.kind = outcome_kind::refused;
      break;
    // The system's: another pass may succeed.
    case refusal_cause::no_rights:
    case refusal_cause::failed:
      outcome.kind = outcome_kind::failed;
      break;
  }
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
    if (std::none_of(stored.begin(), stored.end(), [&queue](const std::string& other) {
          return equal_ignoring_ascii_case(other, queue);
        })) {
      to_tell.push_back(queue);
    }
  }
  for (std::size_t i = 0; i < to_tell.size(); ++i) {
    const std::string& queue = to_tell[i];
    const telling result = tell_scheduler(scheduler, queue);
    (result.told ? told : untold).push_back(queue);
    // A queue stored now and told is what a store is; one told now of an
    // earlier store is news.
    if (!result.told || i >= stored.size()) report->told.push_back({queue, result});
  }
  if (!to_tell.empty()) report->unheard = unheard_line(*scheduler);
  std::string error;
  if (!record_telling(kept, told, untold, &error)) {
    for (told_queue& queue : report->told) queue.recorded = queue.result.told;
    if (!untold.empty()) report->record_error = error;
  }
}

}  // namespace

bool worth_retrying(const apply_report& report) {
  return report.list_busy ||
         std::any_of(
             report.queues.begin(), report.queues.end(),
             [](const queue_outcome& queue) { return queue.kind == outcome_kind::failed; }) ||
         std::any_of(report.told.begin(), report.told.end(),
                     [](const told_queue& queue) { return !queue.result.told; });
}

apply_report apply_kept_lengths(const site& where, opened_kept_lengths* kept,
                                const pass_scope& scope, const pass_context& pass,
                                scheduler_link* scheduler) {
  apply_report report;
  if (kept->access == kept_access::missing) return report;
  if (kept->access != kept_access::ready || !kept->lock.held) {
    report.list_error = kept->error + owner_only(where.state, "reading them");
    report.list_busy = kept->access == kept_access::busy || kept->access == kept_access::unlocked;
    release_kept_lengths(kept);
    return report;
  }
  const held_lock& lock = *kept->lock.held;
  // A file gets one kept length, that of its last entry: two lengths set by
  // turns would each start the pass that sets the other.
  const std::vector<counted_entry> entries = entries_of(where.ppd_directory, kept->list);
  std::map<std::pair<dev_t, ino_t>, std::size_t> last_of_file;
  std::map<std::size_t, const counted_entry*> entry_at;
  for (const counted_entry& entry : entries) {
    if (entry.file) last_of_file[{entry.file->device, entry.file->inode}] = entry.line;
    entry_at[entry.line] = &entry;
  }
  std::set<std::string> found_set;  // directories of PPDs found set
  std::vector<std::string> stored;
  const kept_list& list = kept->list;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    const kept_line& line = list.lines[i];
    if (line.kind == line_kind::unreadable) {
      queue_outcome unreadable;
      unreadable.kind = outcome_kind::unreadable;
      unreadable.message = line.text;
      unreadable.line = i + 1;
      report.queues.push_back(unreadable);
      continue;
    }
    const auto counted = entry_at.find(i);
    if (counted == entry_at.end()) continue;
    const counted_entry& entry = *counted->second;
    const kept_length& wanted = line.entry;
    // A link is another queue's PPD too, whose change has that queue's name.
    if (!scope.every_queue && !entry.linked && !among(scope.names, wanted.queue)) continue;
    if (entry.file) {
      const std::size_t last = last_of_file[{entry.file->device, entry.file->inode}];
      if (last != i) {
        queue_outcome same_file;
        same_file.kind = outcome_kind::same_file;
        same_file.queue = wanted.queue;
        same_file.length_mm = wanted.length_mm;
        same_file.message = list.lines[last].entry.queue;
        report.queues.push_back(same_file);
        continue;
      }
    }
    before_store_step before_store;
    if (pass.storing) {
      before_store = [&pass](const queue_ppd& file, int32_t, std::string*) {
        pass.storing(file.queue);
        return true;
      };
    }
    const set_result result =
        set_queue_length(lock, where.ppd_directory, wanted.queue, std::to_string(wanted.length_mm),
                         {.settle_leftovers_when_set = false, .before_store = before_store});
    if (result.outcome == set_outcome::already) found_set.insert(result.file.dir_path);
    report.queues.push_back(outcome_of(wanted, result));
    if (result.outcome == set_outcome::already && among(pass.unsure, result.file.queue)) {
      report.queues.back().kind = outcome_kind::set;
    }
    if (result.outcome == set_outcome::stored) stored.push_back(result.file.queue);
  }
  // What killed runs left beside the PPDs found set: once a directory.
  for (const std::string& dir_path : found_set) settle_leftovers_in(lock, dir_path, &report.notes);
  release_kept_lengths(kept);
  tell(scheduler, kept, stored, &report);
  return report;
}

std::string untold_line(std::string_view queue, const telling& told, bool recorded) {
  std::string line =
      recorded ? "The size list that CUPS shows clients is updated later: queue "
               : "The size list that CUPS shows clients updates after CUPS restarts: queue ";
  line += queue;
  line += " could not be reloaded (";
  line += told.error;
  line += recorded ? "); the watch, or zor_set_custompage --apply, tells it again" : ")";
  return line;
}

std::string unrecorded_line(std::string_view error) {
  return "The queues whose scheduler was not told could not be recorded: " + std::string(error);
}

std::vector<report_line> report_lines(const state_directory& state, const apply_report& report) {
  std::vector<report_line> lines;
  if (!report.list_error.empty()) {
    lines.push_back({line_weight::failure, "list",
                     (report.list_busy ? "The kept lengths were not set again: "
                                       : "The kept lengths could not be read: ") +
                         report.list_error});
  }
  // A note of a moment, said each time: a line each.
  const auto note = [&lines](std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      if (end > 0) {
        lines.push_back({line_weight::note, std::string(), std::string(text.substr(0, end))});
      }
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  };
  for (const queue_outcome& queue : report.queues) {
    note(queue.notes);
    const std::string key = "queue " + lowercase_ascii(queue.queue);
    constexpr line_judge of_queue = line_judge::pass_of_its_queue;
    const std::string length = std::to_string(queue.length_mm) + "mm";
    const std::string not_set = "the kept length of " + length + " is not set: ";
    switch (queue.kind) {
      case outcome_kind::set:
        lines.push_back(
            {line_weight::done, key, said_of(queue.queue, "set to " + length), of_queue});
        break;
      case outcome_kind::already:
        lines.push_back(
            {line_weight::routine, key, said_of(queue.queue, length + " already"), of_queue});
        break;
      case outcome_kind::no_ppd:
        lines.push_back(
            {line_weight::routine, key, said_of(queue.queue, "no PPD, passed over"), of_queue});
        break;
      case outcome_kind::refused:
        lines.push_back(
            {line_weight::failure, key,
             said_of(
                 queue.queue,
                 not_set + queue.message +
                     (queue.length_refused
                          ? "; set another length, or zor_set_custompage --forget " + queue.queue
                          : std::string())),
             of_queue});
        break;
      case outcome_kind::failed:
        lines.push_back(
            {line_weight::failure, key, said_of(queue.queue, not_set + queue.message), of_queue});
        break;
      case outcome_kind::same_file:
        lines.push_back({line_weight::failure, key,
                         said_of(queue.queue, not_set + "its PPD is the file of " + queue.message +
                                                  ", whose kept length counts"),
                         of_queue});
        break;
      case outcome_kind::unreadable: {
        const std::string text = kept_file_path(state) + ", line " + std::to_string(queue.line) +
                                 ", cannot be read and is left as it is: " + queue.message;
        lines.push_back({line_weight::failure, "line " + text, text});
        break;
      }
    }
  }
  note(report.notes);
  for (const told_queue& queue : report.told) {
    const std::string key = "told " + lowercase_ascii(queue.queue);
    if (queue.result.told) {
      lines.push_back(
          {line_weight::done, key, said_of(queue.queue, "the scheduler is told of its new PPD")});
    } else {
      lines.push_back(
          {line_weight::note, key, untold_line(queue.queue, queue.result, queue.recorded)});
    }
  }
  if (!report.record_error.empty()) {
    lines.push_back({line_weight::note, "record", unrecorded_line(report.record_error)});
  }
  if (!report.unheard.empty()) lines.push_back({line_weight::note, "scheduler", report.unheard});
  return lines;
}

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
