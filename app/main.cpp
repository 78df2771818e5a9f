// SPDX-License-Identifier: Apache-2.0
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/queue_file.h"
#include "app/stages.h"
#include "app/write_back.h"
#include "cups/scheduler.h"
#include "ppd/edit_diff.h"

namespace {

int fail(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  return failure_status;
}

bool write_out(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// What only prints (help, a diff, a size) has failed when it cannot print.
int print(std::string_view text) {
  if (write_out(text)) return 0;
  std::fprintf(stderr, "Standard output could not be written: %s\n", std::strerror(errno));
  return failure_status;
}

bool find_and_load(std::string_view queue, queue_ppd* file, loaded_ppd* ppd, std::string* err) {
  if (!find_queue_ppd(queue, file, err)) return false;
  switch (load_ppd(file->path, ppd)) {
    case load_status::loaded:
      return true;
    case load_status::missing:
      *err = printer_name_error(file->path);
      break;
    case load_status::no_rights:  // a forgotten sudo, not a wrong name
      *err = rights_error;
      break;
    case load_status::no_memory:
      *err = memory_error;
      break;
  }
  return false;
}

// The run up to what it would write: every check, and the edits.
bool load_and_plan(std::string_view queue, std::string_view length, queue_ppd* file,
                   loaded_ppd* ppd, custom_paper_plan* plan, std::string* err) {
  return find_and_load(queue, file, ppd, err) && plan_custom_paper(ppd->text(), length, plan, err);
}

// Another program replacing the PPD meanwhile (cupsd, for lpadmin) makes
// the run start over from the file it left; a few times at most.
constexpr int store_attempts = 3;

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
  std::string err;
  queue_ppd file;
  store_status stored = store_status::changed;
  std::string notes;
  for (int attempt = 0; attempt < store_attempts && stored == store_status::changed; ++attempt) {
    loaded_ppd ppd;
    custom_paper_plan plan;
    if (!load_and_plan(queue, length, &file, &ppd, &plan, &err)) return fail(err);
    // Set already: nothing is written, not even the times.
    if (changes_nothing(ppd.text(), plan.edits)) {
      stored = store_status::stored;
      break;
    }
    // Dated past the scheduler's cache, so that a reload in the same second
    // as the last one still takes the new PPD.
    const timespec after_cache = time_after_scheduler_cache();
    stored = write_back(file.path, ppd, plan.edits, tell_scheduler ? &after_cache : nullptr, &err,
                        &notes);
  }
  if (stored != store_status::stored) return fail(notes + err);
  report_success();
  std::fputs(notes.c_str(), stderr);

  // Told after an unchanged run too: running the command again is how a
  // warning below is answered.
  if (tell_scheduler) {
    const reload_result reload = reload_queue(scheduler, file.queue, scheduler_deadline(run_start));
    if (reload.status == reload_status::failed) {
      // The PPD is set and jobs read it: a warning, not a failure.
      std::fputs(reload_warning(file.queue, reload.reason).c_str(), stderr);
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

int show(std::string_view queue) {
  std::string err;
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_now now;
  if (!find_and_load(queue, &file, &ppd, &err) || !read_custom_paper(ppd.text(), &now, &err)) {
    return fail(err);
  }
  std::string text = "Queue: " + file.queue + " (" + file.path + ")\n";
  text += "Model: " + std::string(now.model_name) + "\n";
  text += "Custom paper size: " + std::string(now.size_mm) + " (" + std::string(now.size_pts) +
          " points)\n";
  text += "Longest length: " + std::to_string(now.largest_length_mm) + "mm\n";
  return print(text);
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
  switch (cmd.what) {
    case action::help:
      return print(std::string(usage_text) + std::string(options_text));
    case action::version:
      return print(version_line());
    case action::show:
      return show(cmd.queue);
    case action::dry_run:
      return dry_run(cmd.queue, cmd.length);
    case action::set_length:
      break;
  }
  return set_length(cmd.queue, cmd.length, run_start);
}
