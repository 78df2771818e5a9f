// SPDX-License-Identifier: Apache-2.0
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
#include "app/stages.h"
#include "confine/confinement.h"
#include "cups/scheduler.h"
#include "kept/kept_file.h"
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

int set_length(std::string_view queue, std::string_view length, const timespec& run_start) {
  const std::string scheduler = scheduler_socket(std::getenv("CUPS_SERVER"));
  const bool tell_scheduler = scheduler_present(scheduler);
  const set_result result = set_queue_length(queue, length, tell_scheduler);
  if (!result.set) return fail(result.notes + result.err);
  report_success();
  std::fputs(result.notes.c_str(), stderr);
  // Kept only once set, so that --apply sets it again when the PPD is replaced.
  keep_set_length(result.file.queue, result.length_mm);

  // Told after an unchanged run too: running the command again is how a
  // warning below is answered.
  if (tell_scheduler) {
    const reload_result reload =
        reload_queue(scheduler, result.file.queue, scheduler_deadline(run_start));
    switch (reload.status) {
      case reload_status::no_scheduler:
      case reload_status::no_queue:
      case reload_status::reloaded:
        break;
      case reload_status::failed:
      case reload_status::no_answer:
        // The PPD is set and jobs read it: a warning, not a failure.
        std::fputs(reload_warning(result.file.queue, reload.reason).c_str(), stderr);
        break;
    }
  }
  return 0;
}

int dry_run(std::string_view queue, std::string_view length) {
  std::string err;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_plan plan;
  if (!load_and_plan(queue, length, &file, &ppd, &plan, &err)) return fail(err);
  return print(unified_diff(file.path, ppd.text(), plan.edits));
}

// The directory whose file a run replaces, as the store resolves it;
// empty when there is none to write.
std::string directory_written(std::string_view queue) {
  queue_ppd file;
  std::string dir_path;
  std::string name;
  std::string unused_err;
  int unused_error = 0;
  if (!find_queue_ppd(queue, &file, &unused_err) ||
      !resolve_ppd_target(file.path, &dir_path, &name, &unused_error)) {
    return {};
  }
  return dir_path;
}

// Before any PPD is read, the run gives up every right its action does not
// need: it may write only where the action writes.
void give_up_rights(const command& cmd) {
  std::vector<std::string> writable;
  switch (cmd.what) {
    case action::set_length:
      writable.push_back(directory_written(cmd.queue));
      // Made now, so that the run need not make directories in /var/lib. One
      // that cannot be made leaves the run unconfined, to fail with its own
      // reason where it keeps the length.
      prepare_kept_directory();
      writable.emplace_back(kept_directory);
      break;
    case action::apply: {
      kept_list list;
      std::string unused;
      if (!read_kept_lengths(&list, &unused)) break;
      for (const kept_line& line : list.lines) {
        if (line.kind == line_kind::entry) {
          writable.push_back(directory_written(line.entry.queue));
        }
      }
      break;
    }
    case action::forget:
      prepare_kept_directory();
      writable.emplace_back(kept_directory);
      break;
    case action::dry_run:
    case action::show:
    case action::help:
    case action::version:
      break;
  }
  std::erase(writable, std::string());
  confine(writable);
}

}  // namespace

int main(int argc, char* argv[]) {
  timespec run_start{};
  ::clock_gettime(CLOCK_MONOTONIC, &run_start);
  // A closed pipe on standard output is an error to report, not death.
  std::signal(SIGPIPE, SIG_IGN);

  command cmd;
  std::string err;
  if (!parse_command_line(argc, argv, &cmd, &err)) return fail(err);
  give_up_rights(cmd);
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
      return forget_queue(cmd.queue);
    case action::apply:
      return apply_kept_lengths(run_start);
    case action::set_length:
      break;
  }
  return set_length(cmd.queue, cmd.length, run_start);
}
