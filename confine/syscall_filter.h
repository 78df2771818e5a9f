// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// A seccomp filter of the system calls no action needs, in the way of
// OpenSSH's sandbox and systemd's SystemCallFilter= groups: each refused
// with EPERM, never a kill, so that a C library that would fall back says
// the truth instead. Refused for the rest of the run, and for any process
// it forks:
//  - every new socket and connection (the scheduler's, made before, is the
//    one left), io_uring, bpf, ptrace and another process's memory,
//    perf_event_open, userfaultfd, keyctl;
//  - execve, kexec and reboot, modules, the mount family, namespaces,
//    chroot and file handles (what only a capability allows besides,
//    clocks or host names, is left to the capabilities given up);
//  - mode, owner, extended attributes and times changed by path (a run
//    changes them only through a descriptor of the new file it made),
//    truncate by path, device nodes;
//  - a signal to any process but the run itself;
//  - the ioctls that push input into a terminal (TIOCSTI, TIOCLINUX).
// Other architectures than the build's are refused outright.

enum class filter_outcome {
  installed,
  not_offered,  // a kernel without seccomp, a filter above that refuses it, or no
                // filter written for this architecture
  refused,      // offered, but the filter was not taken
};

struct filter_result {
  filter_outcome outcome = filter_outcome::not_offered;
  std::string error;  // "CALL: REASON", or why none is offered
};

// What this system offers, asked without filtering anything.
filter_result filter_offered();

// Installs the filter; no_new_privs must be set (or the process hold
// CAP_SYS_ADMIN).
filter_result install_syscall_filter();
