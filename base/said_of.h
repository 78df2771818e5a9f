// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// Text comes in two shapes. An error ("SUBJECT: TEXT", built here) has no
// line feed: a caller sets it in a sentence. A message is whole lines, each
// ending in a line feed, printed as it is; refusal_line makes one line of it.

// "SUBJECT: TEXT": what happened to a path, a queue or a call.
std::string said_of(std::string_view subject, std::string_view text);

// "SUBJECT: " and the C library's text for error.
std::string said_of(std::string_view subject, int error);
