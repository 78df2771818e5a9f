// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "report/report_line.h"

// What the watch says: warnings and worse on standard error, the rest on
// standard output, each text one line (report/pass_journal.h's
// journal_text), with its syslog level in front where the stream is the
// journal's (JOURNAL_STREAM names it), which reads it from "<N>".

enum class priority { error = 3, warning = 4, notice = 5, info = 6 };

void say(priority level, std::string_view text);

// A line of a pass's report: what was done at notice, a note a warning, a
// failure an error.
priority level_of(const report_line& line);
