// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "confine/capabilities.h"
#include "confine/landlock.h"
#include "confine/syscall_filter.h"

// Giving up, for the rest of the run, every right its action does not
// need: the tool runs as root on PPDs that others wrote, so the code that
// reads them should reach nothing but what the run works on, whatever it
// were made to do. In this order, before any PPD is read:
//  - no_new_privs: no set-id program, no file capability gives it more;
//  - Landlock (landlock.h): files read and written only where the action
//    works, nothing executed, no TCP, no device ioctl, no abstract socket
//    or signal outside the run;
//  - capabilities (capabilities.h): none, or what a store uses;
//  - the system-call filter (syscall_filter.h): no new socket or
//    connection, no metadata changed by path, no signal outside, none of
//    what no action needs.
// Metadata needs the last two with Landlock: the filter refuses every call
// that changes it by path, and a descriptor that could change it is one
// of a file that Landlock let the run open. Where the system offers less,
// the run takes what it offers and goes on: confinement never fails a run.

struct confinement_plan {
  landlock_rules files;
  kept_capabilities capabilities = kept_capabilities::none;
};

enum class privileges { not_limited, no_new };

struct confinement {
  privileges new_privileges = privileges::not_limited;
  std::string privileges_error;  // "prctl: REASON" when no_new_privs could not be set
  landlock_result landlock;
  capabilities_result capabilities;
  filter_result filter;
};

confinement confine(const confinement_plan& plan);

// What this system offers a run, asked without confining anything: for
// --version, and the watch, whose passes confine themselves.
confinement confinement_offered();

// What a run says once when a step that the system offers failed; else
// empty. A line each. What the system does not offer is not a run's to
// say: --version says it, and the watch as it starts.
std::string unconfined_warning(const confinement& confined);

// What this system does not offer a run, as "Landlock (the kernel has
// none)" or "Landlock (CALL: REASON)" and "a system-call filter (...)",
// joined by "; "; empty when it offers all.
std::string not_offered(const confinement& offered);

// One line of what a run gets here, for --version.
std::string describe(const confinement& offered);
