// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/inventory.h"
#include "app/kept_lengths.h"
#include "app/output.h"
#include "app/queue_file.h"
#include "app/set_length.h"
#include "app/watch.h"
#include "app/write_back.h"
#include "confine/confinement.h"
#include "cups/scheduler.h"
#include "kept/kept_file.h"
#include "ppd/custom_paper.h"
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

int set_length(std::string_view queue, std::string_view length, opened_kept_lengths* kept,
               const timespec& run_start) {
  // Not set at all rather than set with a length that a stopped run holding
  // the list could set back.
  if (kept->access == kept_access::busy) {
    return fail(std::string(store_failure) + kept->reason + "\n");
  }
  scheduler_link scheduler = find_scheduler(std::getenv("CUPS_SERVER"), run_start);
  const set_result result = set_queue_length(queue, length, scheduler.present);
  if (!result.set) {
    std::fputs(result.notes.c_str(), stderr);
    return refuse(result.why);
  }
  // Kept before the run says it succeeded, under the lock it has held since
  // before it read the PPD: the --apply that the new PPD starts waits for it,
  // and cannot set the old length back.
  const std::string not_kept = keep_set_length(kept, result.file.queue, result.length_mm);
  kept->dir.reset();
  report_success();
  std::fputs(result.notes.c_str(), stderr);
  std::fputs(not_kept.c_str(), stderr);
  // Told after an unchanged run too: running the command again is how a
  // warning is answered.
  std::fputs(tell_scheduler(&scheduler, result.file.queue).c_str(), stderr);
  return 0;
}

int dry_run(std::string_view queue, std::string_view length) {
  refusal why;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_plan plan;
  if (!load_and_plan(queue, length, &file, &ppd, &plan, &why)) return refuse(why);
  return print(unified_diff(file.path, ppd.text(), plan.edits));
}

// Taken before the run gives up its rights, which a set run needs to make
// the list's directory; held to the end of the run.
opened_kept_lengths lock_kept_lengths_for(action what) {
  switch (what) {
    case action::set_length:
      return lock_kept_lengths(true);
    case action::apply:
    case action::forget:
      return lock_kept_lengths(false);
    case action::dry_run:
    case action::show:
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  return opened_kept_lengths();
}

// Before any PPD is read, the run gives up every right its action does not
// need: it may write only in the PPD directory, for a run and --apply, and
// in the kept lengths' own, for a run and --forget.
void give_up_rights(action what, const opened_kept_lengths& kept) {
  std::vector<std::string> writable;
  if (what == action::set_length || what == action::apply) {
    writable.push_back(real_ppd_directory());
  }
  if ((what == action::set_length || what == action::forget) && kept.access == kept_access::ready) {
    writable.emplace_back(kept_directory);
  }
  std::erase(writable, std::string());
  confine(writable);
}

int run(const command& cmd, const timespec& run_start) {
  opened_kept_lengths kept = lock_kept_lengths_for(cmd.what);
  give_up_rights(cmd.what, kept);
  switch (cmd.what) {
    case action::help:
      return print(std::string(usage_text) + std::string(options_text));
    case action::version:
      return print(version_line() + "Confinement of a run on this kernel: " +
                   describe(confinement_available()) + "\n");
    case action::show:
      return cmd.queue.empty() ? show_every_queue(cmd.json) : show_queue(cmd.queue, cmd.json);
    case action::dry_run:
      return dry_run(cmd.queue, cmd.length);
    case action::forget:
      return forget_queue(&kept, cmd.queue);
    case action::apply:
    case action::watch:
      return apply_kept_lengths(kept, run_start);
    case action::set_length:
      break;
  }
  return set_length(cmd.queue, cmd.length, &kept, run_start);
}

timespec now() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return time;
}

// One pass of --watch: --apply, as a run of its own.
int apply_pass() {
  command apply;
  apply.what = action::apply;
  return run(apply, now());
}

}  // namespace

int main(int argc, char* argv[]) {
  const timespec run_start = now();
  // A closed pipe on standard output is an error to report, not death.
  std::signal(SIGPIPE, SIG_IGN);

  command cmd;
  std::string err;
  if (!parse_command_line(argc, argv, &cmd, &err)) return fail(err);
  if (cmd.what == action::watch) return watch_ppd_directory(apply_pass);
  return run(cmd, run_start);
}
