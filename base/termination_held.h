// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <signal.h>

// Ctrl-C, or a TERM from a script or systemd, waits while this lives, and is
// delivered when it goes: for the steps that must not be cut between (a
// swap and the swap back, a stored PPD and the record of its length).
// Nested, the outer one decides.
class termination_held {
 public:
  termination_held() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, &saved_);
  }
  termination_held(const termination_held&) = delete;
  termination_held& operator=(const termination_held&) = delete;
  ~termination_held() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};
