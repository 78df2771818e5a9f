// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// Every message is worded without its final line feed; whoever prints it
// ends the line. One of several lines is joined to the next by a line feed.

// "SUBJECT: TEXT": what happened to a path, a queue or a call.
std::string said_of(std::string_view subject, std::string_view text);

// "SUBJECT: " and the C library's text for error.
std::string said_of(std::string_view subject, int error);
