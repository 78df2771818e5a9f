// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <string>
#include <string_view>

// The run's side of the kept lengths: keeping the length a run set,
// --forget and --apply.

// Keeps what a run set; a length that cannot be kept is said on stderr,
// and the run still succeeds.
void keep_set_length(std::string_view queue, int length_mm);

// --forget QUEUE: one line on stdout; 255 only when the list cannot be
// written.
int forget_queue(std::string_view queue);

// --apply: sets every kept queue whose PPD exists to its kept length, one
// line a queue; 255 when a queue refused or a line could not be read.
int apply_kept_lengths(const timespec& run_start);
