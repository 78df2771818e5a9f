// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "queue/queue_file.h"

// What a run says. A message is worded without its line feed: warn and
// fail end it. What goes to standard output is buffered, and main looks
// once, at the end, whether all of it was written (finish_output).

// The message, one line or several, on standard error.
void warn(std::string_view message);

// Each line on standard error.
void warn(const std::vector<std::string>& lines);

// warn, and the failure status.
int fail(std::string_view message);

// The message, then the usage text (a document with its own line feeds),
// on standard error. Gives the failure status.
int fail_with_usage(std::string_view message, std::string_view usage);

// A refusal, on standard error: its message, followed by the action's
// usage text when the queue name is at fault. Gives the failure status.
int refuse(const refusal& why, std::string_view usage);

// What a line on standard output says. A run that acted has done its work
// whether or not the line that says so could be written.
enum class output_line {
  text,          // what only prints: unwritten, the run has failed
  set_done,      // "Custom paper setting completion"
  forgotten,     // what --forget forgot
  apply_report,  // what --apply did
};

// Text for standard output, whole lines with their line feeds (a diff, a
// size, a document).
void put(std::string_view text);

// One line on standard output, written at once: what a run did is said
// before it goes on to tell the scheduler.
void put_line(std::string_view line, output_line kind = output_line::text);

// Closes standard output and says once, after the last line an action
// acted on, if it could not be written: what only printed then fails; what
// acted keeps its status.
int finish_output(int status);
