// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "queue/queue_file.h"

// Writes the message to standard error; gives the failure status.
int fail(std::string_view message);

// Writes the message to standard error; the status is not touched.
void warn(std::string_view message);

// A refusal, on standard error: its message, followed by the action's
// usage text when the queue name is at fault. Gives the failure status.
int refuse(const refusal& why, std::string_view usage);

// Writes and flushes text to standard output; false when it could not.
bool write_out(std::string_view text);

// What only prints (help, a diff, a size) has failed when it cannot print:
// 0, or the failure status with "Standard output could not be written".
int print(std::string_view text);
