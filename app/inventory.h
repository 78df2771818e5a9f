// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "app/command_line.h"
#include "app/site.h"

// --show: what a queue's PPD holds, or every PPD's in the PPD directory, for
// people or (json) as one JSON document whose keys the manual page lists.

// One queue: a PPD that a run would refuse before its length matters gets
// the run's message and the failure status.
int show_queue(const site& where, std::string_view queue, output_form form);

// Every PPD: one that a run would refuse is listed with the run's message.
// The failure status only when the directory cannot be read.
int show_every_queue(const site& where, output_form form);
