// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

// Landlock, the kernel's sandbox for a process that restricts itself: what
// the run may open, make, remove, execute and connect to from now on.
// Every file access the ABI knows is handled, so that what no rule allows
// is denied: a run reads and writes only below the directories given,
// executes nothing, binds and connects no TCP socket (ABI 4), uses no
// ioctl on a device it opens (ABI 5), and neither connects to an abstract
// Unix socket nor signals a process outside its own domain (ABI 6).

struct landlock_rules {
  // Below these: regular files read, made (by name, or linked from an
  // unnamed one), written, renamed within a directory and removed; never a
  // device node, a FIFO, a socket, a link or a directory.
  std::vector<std::string> writable;
  // Below these: files and directories read.
  std::vector<std::string> readable;
};

enum class landlock_outcome {
  restricted,
  not_offered,  // the kernel has none, or a system-call filter refuses it outright
  refused,      // offered, but a step failed: the run goes on without
};

struct landlock_result {
  landlock_outcome outcome = landlock_outcome::not_offered;
  int abi = 0;        // the ABI offered, 0 when none
  std::string error;  // "the kernel has none", or "CALL: REASON"
};

// What this system offers, asked without restricting anything.
landlock_result landlock_offered();

// Restricts the process; a directory that cannot be opened (but for one
// that is not there, or is a link, which needs no rule), or a rule that
// cannot be added, leaves Landlock out: all or nothing. Paths are real paths: a symbolic
// link among them is not followed.
landlock_result restrict_with_landlock(const landlock_rules& rules);
