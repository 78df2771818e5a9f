// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "confine/read_only_mounts.h"

// Giving up, for the rest of the run, every right its action does not
// need: the tool runs as root on PPDs that others wrote, so the code that
// reads them should be able to write nothing but what the run writes,
// start no program and open no TCP connection, whatever it were made to do.
//
// With the kernel's Landlock: making, writing and removing regular files
// only below the directories given, and nothing else anywhere (no device
// node, FIFO, socket, symbolic link or directory made, none removed, no
// file truncated or moved between directories); executing nothing; from
// Landlock ABI 4, binding and connecting no TCP socket. Reading stays
// allowed (the PPDs are read), and so does connecting to a
// Unix socket by its path, which telling the scheduler needs. Every mount
// read-only but those directories (read_only_mounts.h), so that no mode,
// owner, attribute or time changes anywhere else. With prctl:
// no new privileges (no set-id program gains any). Where the kernel offers
// less, the run gets what it offers and goes on: confinement never fails a
// run.

struct confinement {
  int landlock_abi = 0;  // 0: none; else writes limited to the directories given, no program
  // Why the system offers no Landlock: "the kernel has none", or the
  // refusal of its version query ("landlock_create_ruleset: Operation not
  // permitted": a container's system-call filter). Empty when offered.
  std::string landlock_not_offered;
  bool network = false;  // no TCP socket can be bound or connected
  bool no_new_privs = false;
  mounts_result mounts;          // the mounts, made read-only before Landlock forbids it
  std::string landlock_refused;  // "CALL: REASON" when offered, but a later step refused
};

// Confines the process; writable_dirs are the directories it may still
// write below (none for what only reads); a symbolic link among them is
// not followed. All or nothing: when one of them cannot be opened or
// ruled, Landlock is left out for this run.
confinement confine(const std::vector<std::string>& writable_dirs);

// What this kernel would give a run, for --version; the mounts as this run
// found them.
confinement confinement_available(const mounts_result& mounts);

// What a run says once when Landlock, which the kernel has, was refused it,
// or a run as root could not make the view of the mounts that the system
// offers; else empty. A line each. What the system does not offer is not
// a run's to say: --version says it, and the watch as it starts.
std::string unconfined_warning(const confinement& confined);

// What this system does not offer a run, as "Landlock (the kernel has
// none)", or "Landlock (CALL: REASON)" where a system-call filter refuses
// it, and "a view of the mounts of its own (REASON)", joined by "; "; empty
// when it offers all.
std::string not_offered(const confinement& available);

// "Landlock ABI 7: writes only where a run writes, no program, no TCP; metadata
// changes only there; no new privileges"
std::string describe(const confinement& confined);
