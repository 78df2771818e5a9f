// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/report_line.h"

// What a pass of the watch, a process of its own, sends back to the watch:
// as it goes, each queue whose PPD it is about to store; at its end, the
// lines of its report and whether another pass may mend what it could not.
// Each field is sent with its length, so that no byte of a PPD quoted in a
// message can pass for the channel's own.

struct pass_result {
  std::vector<report_line> lines;
  bool worth_retrying = false;
};

// Sent before the PPD of queue is stored.
std::string encode_storing(std::string_view queue);

// Sent last: the lines and worth_retrying of result.
std::string encode_pass_result(const pass_result& result);

// False when the text is not a complete result (a pass cut off as it wrote);
// *storing gets the queues it was about to store, in order, as far as the
// text goes.
bool decode_pass_result(std::string_view text, pass_result* result,
                        std::vector<std::string>* storing);
