// SPDX-License-Identifier: Apache-2.0
#include "app/site.h"

#include <unistd.h>

// Bundles the fixed system paths with the scheduler's place, and derives a queue's PPD path from
// the directory in that bundle.
site system_site(const char* cups_server, const char* cups_statedir) {
  return {"/etc/cups/ppd",
          {std::string(system_state_directory), 0},
          scheduler_place_of(cups_server, cups_statedir)};
}

std::string ppd_path_of(const site& where, std::string_view queue) {
  return where.ppd_directory + "/" + std::string(queue) + ".ppd";
}
