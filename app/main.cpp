// SPDX-License-Identifier: Apache-2.0
#include <time.h>

#include <csignal>
#include <string>

#include "app/apply.h"
#include "app/command_line.h"
#include "app/forget.h"
#include "app/inventory.h"
#include "app/output.h"
#include "app/rights.h"
#include "app/set.h"
#include "app/watch.h"
#include "confine/confinement.h"

namespace {

int run(const command& cmd, const timespec& run_start) {
  opened_kept_lengths kept = take_state_for(cmd.what);
  const confinement confined = give_up_rights(cmd.what, &kept);
  const std::string unconfined = unconfined_warning(confined);
  if (!unconfined.empty() && cmd.what != action::version) {
    static_cast<void>(fail(unconfined + "\n"));
  }
  switch (cmd.what) {
    case action::help:
      return print(std::string(usage_text) + std::string(options_text));
    case action::version:
      return print(version_line() + "Confinement of a run on this kernel: " +
                   describe(confinement_available(confined.mounts)) + "\n");
    case action::show:
      return cmd.queue.empty() ? show_every_queue(cmd.json) : show_queue(cmd.queue, cmd.json);
    case action::dry_run:
      return dry_run_action(cmd.queue, cmd.length);
    case action::forget:
      return forget_action(&kept, cmd.queue);
    case action::apply:
      return print_apply_report(apply_kept_lengths(&kept, apply_scope{}, run_start));
    case action::watch:
    case action::set_length:
      break;
  }
  return set_action(cmd.queue, cmd.length, &kept, run_start);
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
  if (cmd.what == action::watch) return watch_action();
  return run(cmd, run_start);
}
