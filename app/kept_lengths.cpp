// SPDX-License-Identifier: Apache-2.0
#include "app/kept_lengths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/exit_status.h"
#include "app/queue_file.h"
#include "app/set_length.h"
#include "cups/scheduler.h"
#include "kept/kept_file.h"

namespace {

std::string with_queue(std::string_view queue, std::string_view text) {
  return std::string(queue) + ": " + std::string(text);
}

}  // namespace

void keep_set_length(std::string_view queue, int length_mm) {
  std::string reason;
  if (!can_keep_queue(queue)) {
    reason = "a queue name that a line of the list cannot hold";
  } else if (record_kept_length({std::string(queue), length_mm}, &reason)) {
    return;
  }
  std::fprintf(stderr,
               "This length is not kept, so it will not come back when the PPD is replaced: %s\n",
               reason.c_str());
}

int forget_queue(std::string_view queue) {
  kept_length forgotten;
  std::string reason;
  switch (forget_kept_length(queue, &forgotten, &reason)) {
    case forget_status::forgotten:
      std::printf("%s: kept length of %dmm forgotten\n", forgotten.queue.c_str(),
                  forgotten.length_mm);
      return 0;
    case forget_status::not_kept:
      std::printf("%.*s: no length kept\n", static_cast<int>(queue.size()), queue.data());
      return 0;
    case forget_status::failed:
      break;
  }
  std::fprintf(stderr, "The kept length could not be forgotten: %s\n", reason.c_str());
  return failure_status;
}

int apply_kept_lengths(const timespec& run_start) {
  kept_list list;
  std::string reason;
  if (!read_kept_lengths(&list, &reason)) {
    std::fprintf(stderr, "The kept lengths could not be read: %s\n", reason.c_str());
    return failure_status;
  }
  const std::string scheduler = scheduler_socket(std::getenv("CUPS_SERVER"));
  const bool tell_scheduler = scheduler_present(scheduler);
  bool scheduler_answers = true;
  std::string no_answer;
  int status = 0;
  int line_number = 0;
  for (const kept_line& line : list.lines) {
    ++line_number;
    if (line.kind == line_kind::note) continue;
    if (line.kind == line_kind::unreadable) {
      std::fprintf(stderr, "%s, line %d, cannot be read and is left as it is: %s\n",
                   kept_file_path().c_str(), line_number, line.text.c_str());
      status = failure_status;
      continue;
    }
    const kept_length& kept = line.entry;
    const set_result result =
        set_queue_length(kept.queue, std::to_string(kept.length_mm), tell_scheduler);
    std::fputs(result.notes.c_str(), stderr);
    if (result.no_ppd) {
      std::printf("%s: no PPD, passed over\n", kept.queue.c_str());
      continue;
    }
    if (!result.set) {
      std::fputs(with_queue(kept.queue, without_usage(result.err)).c_str(), stderr);
      status = failure_status;
      continue;
    }
    const std::string& name = result.file.queue;
    std::printf(result.stored ? "%s: set to %dmm\n" : "%s: %dmm already\n", name.c_str(),
                result.length_mm);
    // Only a stored PPD is told: telling of the others is what a person's
    // run is for, and here it could wake the path unit that started us.
    if (!result.stored || !tell_scheduler) continue;
    std::fflush(stdout);
    reload_result reload{reload_status::no_answer, no_answer};
    if (scheduler_answers) reload = reload_queue(scheduler, name, scheduler_deadline(run_start));
    switch (reload.status) {
      case reload_status::no_scheduler:
      case reload_status::no_queue:
      case reload_status::reloaded:
        break;
      case reload_status::no_answer:
        scheduler_answers = false;  // one wait for a stopped scheduler, not one a queue
        no_answer = reload.reason;
        std::fputs(reload_warning(name, reload.reason).c_str(), stderr);
        break;
      case reload_status::failed:
        std::fputs(reload_warning(name, reload.reason).c_str(), stderr);
        break;
    }
  }
  if (std::fflush(stdout) != 0) return failure_status;
  return status;
}
