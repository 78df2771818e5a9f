// SPDX-License-Identifier: Apache-2.0
#include "app/kept_lengths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/output.h"
#include "app/queue_file.h"
#include "app/set_length.h"
#include "app/write_back.h"
#include "cups/scheduler.h"

namespace {

// The text brings its own line feed: "Receipt" and "no length kept\n" give "Receipt: no length
// kept\n".
std::string with_queue(std::string_view queue, std::string_view text) {
  return std::string(queue) + ": " + std::string(text);
}

}  // namespace

// Trouble comes back as text, not as a status, since the PPD is already set by then. The checks
// run before the list is touched, and the file is written only after the list in memory has
// changed.
std::string keep_set_length(opened_kept_lengths* kept, std::string_view queue, int length_mm) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  if (kept->access != kept_access::ready) return not_kept + kept->reason + "\n";
  if (!can_keep_queue(queue)) {
    return not_kept + "a queue name that a line of the list cannot hold\n";
  }
  // False from keep_length means there is nothing to write: the file is left alone and nothing is
  // said.
  if (!keep_length(&kept->list, {std::string(queue), length_mm})) return {};
  std::string reason;
  switch (write_kept_lengths(*kept, &reason)) {
    case kept_write::written:
      return {};
    // Leaves the switch for the not-kept message below. The not_durable case needs its own words,
    // because there the length is in the list.
    case kept_write::failed:
      break;
    case kept_write::not_durable:
      return "This length is kept, but the list of kept lengths may not survive a crash: " +
             reason + "\n";
  }
  return not_kept + reason + "\n";
}

// A list that is refused or busy is a failure, but a missing one is answered like a list without
// the queue: no length kept.
int forget_queue(opened_kept_lengths* kept, std::string_view queue) {
  const std::string not_forgotten = "The kept length could not be forgotten: ";
  if (kept->access == kept_access::refused || kept->access == kept_access::busy) {
    return fail(not_forgotten + kept->reason + "\n");
  }
  kept_length forgotten;
  // The missing case is tested first, so forget_length runs only on a list that was opened. It
  // fills forgotten, whose spelling of the queue and length the success line uses.
  if (kept->access == kept_access::missing || !forget_length(&kept->list, queue, &forgotten)) {
    return print(with_queue(queue, "no length kept\n"));
  }
  std::string reason;
  const kept_write written = write_kept_lengths(*kept, &reason);
  // Returns before anything reaches standard output, so a failed write is never announced as
  // forgotten.
  if (written == kept_write::failed) return fail(not_forgotten + reason + "\n");
  // Forgotten: said so, even where the line cannot be written.
  if (!write_out(
          with_queue(forgotten.queue,
                     "kept length of " + std::to_string(forgotten.length_mm) + "mm forgotten\n"))) {
    std::fprintf(stderr,
                 "The kept length is forgotten, but the line that says so could not be written: "
                 "%s\n",
                 std::strerror(errno));
  }
  // Comes after the success line: the entry is gone, yet the run still ends with the failure
  // status.
  if (written == kept_write::not_durable) {
    return fail(
        "The kept length is forgotten, but the list of kept lengths may not survive a "
        "crash: " +
        reason + "\n");
  }
  return 0;
}

// Goes through the list once without changing it. A queue that fails does not stop the ones after
// it; the failure is remembered in status and returned at the end.
int apply_kept_lengths(const opened_kept_lengths& kept, const timespec& run_start) {
  if (kept.access == kept_access::missing) return 0;
  if (kept.access != kept_access::ready) {
    return fail("The kept lengths could not be read: " + kept.reason + "\n");
  }
  // Looked up once, before the first PPD is touched, and shared by all the queues of the run.
  scheduler_link scheduler = find_scheduler(std::getenv("CUPS_SERVER"), run_start);
  int status = 0;
  int unwritten = 0;  // errno of the first line that could not be written
  // Keeps only the first errno and lets the loop go on, so a closed standard output does not keep
  // later queues from being set.
  const auto say = [&unwritten](const std::string& line) {
    if (!write_out(line) && unwritten == 0) unwritten = errno;
  };
  std::set<std::string> found_set;  // directories of PPDs found set
  const std::vector<bool> counted = counted_lines(kept.list);
  for (std::size_t i = 0; i < kept.list.lines.size(); ++i) {
    const kept_line& line = kept.list.lines[i];
    if (line.kind == line_kind::unreadable) {
      std::fprintf(stderr, "%s, line %zu, cannot be read and is left as it is: %s\n",
                   kept_file_path().c_str(), i + 1, line.text.c_str());
      status = failure_status;
    }
    // One entry a queue: another entry of the queue later in the list counts.
    if (!counted[i]) continue;
    const kept_length& entry = line.entry;
    const set_result result =
        set_queue_length(entry.queue, std::to_string(entry.length_mm), scheduler.present, false);
    if (result.set && !result.stored) found_set.insert(result.file.dir_path);
    // Printed before the branches below, so the notes are seen whether the queue was set, refused
    // or passed over.
    std::fputs(result.notes.c_str(), stderr);
    // Must come before the test of result.set: a queue without a PPD is not set either, but it
    // leaves the status as it was.
    if (result.why.fault == name_fault::no_file) {
      say(entry.queue + ": no PPD, passed over\n");
      continue;
    }
    if (!result.set) {
      std::fputs(with_queue(entry.queue, result.why.message).c_str(), stderr);
      status = failure_status;
      continue;
    }
    const std::string& name = result.file.queue;
    // Gives "Receipt: set to 120mm" when the PPD was stored and "Receipt: 120mm already" when it
    // was not.
    say(name + (result.stored ? ": set to " : ": ") + std::to_string(result.length_mm) +
        (result.stored ? "mm\n" : "mm already\n"));
    // Only a stored PPD is told: telling of the others is what a person's
    // run is for.
    if (result.stored) std::fputs(tell_scheduler(&scheduler, name).c_str(), stderr);
  }
  // What killed runs left beside the PPDs found set: once a directory.
  std::string notes;
  for (const std::string& dir_path : found_set) settle_beside(dir_path, &notes);
  std::fputs(notes.c_str(), stderr);
  // Said once, after all the work, and without changing the status: the PPDs are set whether or
  // not the lines were written.
  if (unwritten != 0) {
    std::fprintf(stderr, "The lines that say what --apply did could not be written: %s\n",
                 std::strerror(unwritten));
  }
  return status;
}
