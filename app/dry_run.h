// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "app/site.h"

// --dry-run QUEUE LENGTH: every check of a run, and the change as a diff;
// nothing written, no scheduler told, nothing kept.
int dry_run_action(const site& where, std::string_view queue, std::string_view length);
