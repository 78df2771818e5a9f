// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// How the filter decides a call it names.
enum class filter_rule : uint8_t {
  refused,
  to_itself,     // refused unless its first argument is the run's process
  without_path,  // refused when its second argument, a path, is given
  ioctl,         // refused for TIOCSTI and TIOCLINUX
};

struct filter_check {
  uint32_t call;
  filter_rule rule;
};

struct filter_table {
  uint32_t arch = 0;                     // AUDIT_ARCH_*; 0 where no filter is written
  std::span<const filter_check> checks;  // by call number
};

// The calls the filter names, and the program the kernel takes from
// process OWN: a test runs it over every call number.
filter_table filter_checks();
std::vector<sock_filter> filter_program_for(pid_t own);
