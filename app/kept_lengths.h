// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <string>
#include <string_view>

#include "kept/kept_file.h"

// The run's side of the kept lengths: a set run keeping its length,
// --forget and --apply, each on the list as the run locked it before it
// gave up its rights.

// Keeps what a set run set. Gives the line that says the length could not
// be kept, or not durably (the run succeeds all the same), or nothing.
std::string keep_set_length(opened_kept_lengths* kept, std::string_view queue, int length_mm);

// --forget QUEUE: one line on stdout; 255 when the list cannot be written,
// or the change may not survive a crash.
int forget_queue(opened_kept_lengths* kept, std::string_view queue);

// --apply: sets every kept queue whose PPD exists to its kept length, one
// line a queue; 255 when a queue refused or a line could not be read.
int apply_kept_lengths(const opened_kept_lengths& kept, const timespec& run_start);
