// SPDX-License-Identifier: Apache-2.0
#include <time.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "app/apply.h"
#include "app/command_line.h"
#include "app/dry_run.h"
#include "app/forget.h"
#include "app/inventory.h"
#include "app/output.h"
#include "app/rights.h"
#include "app/set.h"
#include "app/site.h"
#include "app/watch.h"
#include "base/exit_status.h"
#include "confine/confinement.h"

namespace {

int run(const site& where, const command& cmd, const timespec& run_start) {
  const action_rules& rules = rules_of(cmd.what);
  // Connected before anything else: the run may make no connection once it
  // has given up its rights, and a scheduler that hangs holds up no lock.
  scheduler_link scheduler;
  if (rules.scheduler == scheduler_use::told) {
    scheduler = connect_scheduler(where.scheduler, run_start);
  }
  opened_kept_lengths kept = take_state_for(where, cmd.what);
  if (rules.confinement == confinement_use::confined) {
    const std::string unconfined = unconfined_warning(give_up_rights(where, cmd.what, kept));
    // Printing text, they say nothing of confinement: --version tells it.
    if (!unconfined.empty() && cmd.what != action::version && cmd.what != action::help) {
      warn(unconfined);
    }
  }
  switch (cmd.what) {
    case action::help:
      put(usage_text);
      put(options_text);
      return 0;
    case action::version:
      put_line(version_line());
      put_line("Confinement of a run on this kernel: " + describe(confinement_offered()));
      return 0;
    case action::show:
      return cmd.queue.empty() ? show_every_queue(where, cmd.form)
                               : show_queue(where, cmd.queue, cmd.form);
    case action::dry_run:
      return dry_run_action(where, cmd.queue, cmd.length);
    case action::forget:
      return forget_action(&kept, cmd.queue);
    case action::apply:
      return print_apply_report(
          where.state, apply_kept_lengths(where.ppd_directory, &kept,
                                          {.every_queue = true, .names = {}}, {}, &scheduler));
    case action::set_length:
      return set_action(where, cmd.queue, cmd.length, &kept, &scheduler);
    case action::watch:
      return watch_action(where);
  }
  return failure_status;
}

}  // namespace

int main(int argc, char* argv[]) {
  timespec run_start{};
  ::clock_gettime(CLOCK_MONOTONIC, &run_start);
  // A closed pipe on standard output is an error to report, not death.
  std::signal(SIGPIPE, SIG_IGN);

  command cmd;
  if (parse_command_line(argc, argv, &cmd) == parse_outcome::refused) {
    return fail_with_usage(argument_error, usage_text);
  }
  const site where = system_site(std::getenv("CUPS_SERVER"), std::getenv("CUPS_STATEDIR"));
  const int status = run(where, cmd, run_start);
  return finish_output(status);
}
