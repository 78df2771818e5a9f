// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <string_view>

#include "app/site.h"
#include "cups/scheduler.h"
#include "kept/kept_file.h"

// QUEUE LENGTH: keeps the length on the list that the run took before it
// gave up its rights, sets the queue's PPD, releases the list, says it
// succeeded, and tells the scheduler. A length that cannot be kept is not
// set. Its status.
int set_action(const site& where, std::string_view queue, std::string_view length,
               opened_kept_lengths* kept, scheduler_link* scheduler);
