// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "cups/scheduler.h"
#include "kept/kept_file.h"

// Where a run works: the PPD directory, the tool's state and the
// scheduler. main builds the system's; each action takes it, so that a
// test builds one in a scratch directory of its own.
struct site {
  std::string ppd_directory;  // without a final slash
  state_directory state;
  scheduler_place scheduler;
};

// /etc/cups/ppd, /var/lib/zor-set-custompage (root's own) and the
// scheduler found as CUPS's clients find it from CUPS_SERVER and
// CUPS_STATEDIR, the variables' values (null when unset).
site system_site(const char* cups_server, const char* cups_statedir);

// "/etc/cups/ppd/NAME.ppd", as a queue's PPD is named before it is found.
std::string ppd_path_of(const site& where, std::string_view queue);
