// SPDX-License-Identifier: Apache-2.0
#include "reapply/apply_report.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/said_of.h"

// Words an apply_report as lines, each with a weight, a key, a text and, for a queue's outcome, a
// judge. report_lines goes through the report in a fixed order: the list's failure, each queue's
// notes and outcome, the notes on directories, the telling, and last the trouble with recording or
// reaching the scheduler. untold_line and unrecorded_line word two of those lines and can be
// called on their own.
std::string untold_line(std::string_view queue, const telling& told, telling_record record) {
  const bool recorded = record == telling_record::recorded;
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
  // apply_kept_lengths returns early in this case, so the loops below find nothing and this is the
  // only line.
  if (report.list != list_taken::taken) {
    lines.push_back({line_weight::failure, "list",
                     (report.list == list_taken::busy ? "The kept lengths were not set again: "
                                                      : "The kept lengths could not be read: ") +
                         report.list_error + owner_only(state, "reading them")});
  }
  // A note of a moment, said each time: a line each.
  const auto note = [&lines](const std::vector<std::string>& notes) {
    for (const std::string& text : notes) lines.push_back({line_weight::note, std::string(), text});
  };
  for (const queue_outcome& queue : report.queues) {
    note(queue.notes);
    // Lowercased because queue names are matched without regard to case: Lobby and lobby share the
    // key "queue lobby", while the text keeps the spelling of the report.
    const std::string key = "queue " + lowercase_ascii(queue.queue);
    // Only lines on a queue's outcome get this judge; the others keep report_line's default.
    constexpr line_judge of_queue = line_judge::pass_of_its_queue;
    const std::string length = std::to_string(queue.length_mm) + "mm";
    // Shared by the refused, failed and same_file cases, which each add their reason: "the kept
    // length of 120mm is not set: " and so on.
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
      // The advice to set another length or forget the queue is added only when the length itself
      // is the cause, since neither would mend a malformed name or an unread PPD.
      case outcome_kind::refused:
        lines.push_back(
            {line_weight::failure, key,
             said_of(
                 queue.queue,
                 not_set + refusal_line(queue.why) +
                     (queue.why.cause == refusal_cause::length
                          ? "; set another length, or zor_set_custompage --forget " + queue.queue
                          : std::string())),
             of_queue});
        break;
      case outcome_kind::failed:
        lines.push_back({line_weight::failure, key,
                         said_of(queue.queue, not_set + refusal_line(queue.why)), of_queue});
        break;
      // A failure in weight, yet worth_retrying passes over it: another pass over the same list
      // and files would end the same way.
      case outcome_kind::same_file:
        lines.push_back(
            {line_weight::failure, key,
             said_of(queue.queue, not_set + "its PPD is the file of " + queue.counting_queue +
                                      ", whose kept length counts"),
             of_queue});
        break;
      // There is no queue name here, so the whole text makes the key. A line that moves or changes
      // its content therefore gets a new key.
      case outcome_kind::unreadable: {
        const std::string text = kept_file_path(state) + ", line " + std::to_string(queue.line) +
                                 ", cannot be read and is left as it is: " + queue.line_text;
        lines.push_back({line_weight::failure, "line " + text, text});
        break;
      }
    }
  }
  note(report.notes);
  for (const told_queue& queue : report.told) {
    const std::string key = "told " + lowercase_ascii(queue.queue);
    // A scheduler not told is a note, not a failure, because the PPD itself is stored;
    // queue.recorded changes only the wording.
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
