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
#include "app/ppd_file.h"
#include "app/stages.h"
#include "cups/scheduler.h"

namespace {

int fail(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  return failure_status;
}

bool load(const std::string& ppd_path, loaded_ppd* ppd, std::string* err) {
  switch (load_ppd(ppd_path, ppd)) {
    case load_status::loaded:
      return true;
    case load_status::missing:
      *err = printer_name_error(ppd_path);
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

// Another program replacing the PPD meanwhile (cupsd, for lpadmin) makes
// the run start over from the file it left; a few times at most.
constexpr int store_attempts = 3;

// The PPD is set whatever becomes of the line that says so: a full disk or
// a closed pipe costs the line, not the status.
void report_success() {
  if (std::fputs("Custom paper setting completion\n", stdout) == EOF || std::fflush(stdout) != 0) {
    std::fprintf(stderr,
                 "The custom paper is set, but the line that says so could not be written: %s\n",
                 std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  timespec run_start{};
  ::clock_gettime(CLOCK_MONOTONIC, &run_start);
  // A closed pipe on standard output is an error to report, not death.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 3) return fail(std::string(argument_error) + std::string(usage_text));
  const std::string_view queue = argv[1];
  const std::string_view length = argv[2];

  std::string err;
  std::string ppd_path;
  if (!form_ppd_path(queue, &ppd_path, &err)) return fail(err);
  const std::string scheduler = scheduler_socket(std::getenv("CUPS_SERVER"));
  const bool tell_scheduler = scheduler_present(scheduler);
  store_status stored = store_status::changed;
  for (int attempt = 0; attempt < store_attempts && stored == store_status::changed; ++attempt) {
    loaded_ppd ppd;
    custom_paper_plan plan;
    if (!load(ppd_path, &ppd, &err) || !plan_custom_paper(ppd.text(), length, &plan, &err)) {
      return fail(err);
    }
    // Dated past the scheduler's cache, so that a reload in the same second
    // as the last one still takes the new PPD.
    const timespec after_cache = time_after_scheduler_cache();
    stored = store_ppd(ppd_path, ppd, plan.edits, tell_scheduler ? &after_cache : nullptr, &err);
  }
  if (stored != store_status::stored) return fail(err);
  report_success();

  if (tell_scheduler) {
    const reload_result reload = reload_queue(scheduler, queue, scheduler_deadline(run_start));
    if (reload.status == reload_status::failed) {
      // The PPD is set and jobs read it: a warning, not a failure.
      std::fprintf(stderr, "%s", reload_warning(queue, reload.reason).c_str());
    }
  }
  return 0;
}
