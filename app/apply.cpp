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

#include "app/exit_status.h"
#include "app/output.h"
#include "app/queue_file.h"
#include "app/set_length.h"
#include "app/write_back.h"
#include "base/ascii.h"
#include "base/said_of.h"

namespace {

// An entry that counts, each the last of its name, with the file its PPD
// is now.
struct kept_entry {
  std::size_t line = 0;
  std::optional<file_key> file;
  bool linked = false;
};

std::vector<kept_entry> entries_of(const kept_list& list) {
  std::vector<kept_entry> entries;
  const std::vector<bool> counted = counted_lines(list);
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!counted[i]) continue;
    kept_entry entry;
    entry.line = i;
    file_key key;
    if (identify_queue_ppd(ppd_directory_path, list.lines[i].entry.queue, &key, &entry.linked)) {
      entry.file = key;
    }
    entries.push_back(entry);
  }
  return entries;
}

bool named(const apply_scope& scope, std::string_view queue) {
  return std::any_of(scope.names.begin(), scope.names.end(), [queue](const std::string& name) {
    return equal_ignoring_ascii_case(name, queue);
  });
}

queue_outcome outcome_of(const kept_length& entry, const set_result& result) {
  queue_outcome outcome;
  outcome.queue = entry.queue;
  outcome.length_mm = entry.length_mm;
  if (result.set) {
    outcome.queue = result.file.queue;
    outcome.kind = result.stored ? outcome_kind::set : outcome_kind::already;
  } else if (result.why.fault == name_fault::no_file) {
    outcome.kind = outcome_kind::no_ppd;
  } else {
    // A refusal comes before anything is written: the PPD, or the name,
    // refuses. A failed store is the system's, and may pass.
    outcome.kind = result.store_failed ? outcome_kind::failed : outcome_kind::refused;
    outcome.message = result.why.message;
    while (!outcome.message.empty() && outcome.message.back() == '\n') outcome.message.pop_back();
    outcome.length_refused = result.why.length_refused;
  }
  outcome.notes = result.notes;
  return outcome;
}

// Tells the scheduler of the queues stored and of those it was not told of
// before; records what came of it.
void tell(opened_kept_lengths* kept, const std::vector<std::string>& stored,
          const timespec& run_start, apply_report* report) {
  scheduler_link scheduler = find_scheduler(std::getenv("CUPS_SERVER"), run_start);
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
    const telling result = tell_scheduler(&scheduler, queue);
    (result.told ? told : untold).push_back(queue);
    // A queue stored now and told is what a store is; one told now of an
    // earlier store is news.
    if (!result.told || i >= stored.size()) report->told.push_back({queue, result});
  }
  std::string reason;
  if (!record_telling(kept, told, untold, &reason)) {
    for (told_queue& queue : report->told) queue.recorded = queue.result.told;
    if (!untold.empty()) report->record_problem = reason;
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

apply_report apply_kept_lengths(opened_kept_lengths* kept, const apply_scope& scope,
                                const timespec& run_start) {
  apply_report report;
  if (kept->access == kept_access::missing) return report;
  if (kept->access != kept_access::ready) {
    report.list_problem = kept->reason;
    report.list_busy = kept->access == kept_access::busy;
    return report;
  }
  // A file gets one kept length, that of its last entry: two lengths set by
  // turns would each start the pass that sets the other.
  const std::vector<kept_entry> entries = entries_of(kept->list);
  std::map<std::pair<dev_t, ino_t>, std::size_t> last_of_file;
  std::map<std::size_t, const kept_entry*> entry_at;
  for (const kept_entry& entry : entries) {
    if (entry.file) last_of_file[{entry.file->device, entry.file->inode}] = entry.line;
    entry_at[entry.line] = &entry;
  }
  std::set<std::string> found_set;  // directories of PPDs found set
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < kept->list.lines.size(); ++i) {
    const kept_line& line = kept->list.lines[i];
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
    const kept_entry& entry = *counted->second;
    const kept_length& kept_entry = line.entry;
    // A link is another queue's PPD too, whose change has that queue's name.
    if (!scope.whole && !entry.linked && !named(scope, kept_entry.queue)) continue;
    if (entry.file) {
      const std::size_t last = last_of_file[{entry.file->device, entry.file->inode}];
      if (last != i) {
        queue_outcome same_file;
        same_file.kind = outcome_kind::same_file;
        same_file.queue = kept_entry.queue;
        same_file.length_mm = kept_entry.length_mm;
        same_file.message = kept->list.lines[last].entry.queue;
        report.queues.push_back(same_file);
        continue;
      }
    }
    const set_result result =
        set_queue_length(kept_entry.queue, std::to_string(kept_entry.length_mm),
                         {.date_for_scheduler = true, .settle_found = false});
    if (result.set && !result.stored) found_set.insert(result.file.dir_path);
    report.queues.push_back(outcome_of(kept_entry, result));
    if (result.stored) stored.push_back(result.file.queue);
  }
  // What killed runs left beside the PPDs found set: once a directory.
  for (const std::string& dir_path : found_set) settle_beside(dir_path, &report.notes);
  release_kept_lengths(kept);
  tell(kept, stored, run_start, &report);
  return report;
}

std::string untold_line(std::string_view queue, const telling& told, bool recorded) {
  std::string line =
      recorded ? "The size list that CUPS shows clients is updated later: queue "
               : "The size list that CUPS shows clients updates after CUPS restarts: queue ";
  line += queue;
  line += " could not be reloaded (";
  line += told.reason;
  line += recorded ? "); the watch, or zor_set_custompage --apply, tells it again" : ")";
  return line;
}

std::vector<report_line> report_lines(const apply_report& report) {
  std::vector<report_line> lines;
  if (!report.list_problem.empty()) {
    lines.push_back({line_weight::failure, "list",
                     (report.list_busy ? "The kept lengths were not set again: "
                                       : "The kept lengths could not be read: ") +
                         report.list_problem});
  }
  const auto note = [&lines](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) lines.push_back({line_weight::note, std::string(), text});
  };
  for (const queue_outcome& queue : report.queues) {
    note(queue.notes);
    const std::string key = "queue " + lowercase_ascii(queue.queue);
    const std::string length = std::to_string(queue.length_mm) + "mm";
    const std::string not_set = "the kept length of " + length + " is not set: ";
    switch (queue.kind) {
      case outcome_kind::set:
        lines.push_back({line_weight::done, key, said_of(queue.queue, "set to " + length)});
        break;
      case outcome_kind::already:
        lines.push_back({line_weight::done, key, said_of(queue.queue, length + " already"), true});
        break;
      case outcome_kind::no_ppd:
        lines.push_back(
            {line_weight::done, key, said_of(queue.queue, "no PPD, passed over"), true});
        break;
      case outcome_kind::refused:
        lines.push_back(
            {line_weight::failure, key,
             said_of(
                 queue.queue,
                 not_set + queue.message +
                     (queue.length_refused
                          ? "; set another length, or zor_set_custompage --forget " + queue.queue
                          : std::string()))});
        break;
      case outcome_kind::failed:
        lines.push_back({line_weight::failure, key, said_of(queue.queue, not_set + queue.message)});
        break;
      case outcome_kind::same_file:
        lines.push_back({line_weight::failure, key,
                         said_of(queue.queue, not_set + "its PPD is the file of " + queue.message +
                                                  ", whose kept length counts")});
        break;
      case outcome_kind::unreadable: {
        const std::string text = kept_file_path() + ", line " + std::to_string(queue.line) +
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
  if (!report.record_problem.empty()) {
    lines.push_back({line_weight::note, "record",
                     "The queues whose scheduler was not told could not be recorded: " +
                         report.record_problem});
  }
  return lines;
}

int print_apply_report(const apply_report& report) {
  int status = 0;
  int unwritten = 0;  // errno of the first line that could not be written
  for (const report_line& line : report_lines(report)) {
    if (line.weight == line_weight::done) {
      if (!write_out(line.text + "\n") && unwritten == 0) unwritten = errno;
      continue;
    }
    fail(line.text + "\n");
    if (line.weight == line_weight::failure) status = failure_status;
  }
  if (unwritten != 0) {
    std::fprintf(stderr, "The lines that say what --apply did could not be written: %s\n",
                 std::strerror(unwritten));
  }
  return status;
}
