// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// "SUBJECT: TEXT": the shape of each line that says of a path, a queue or a
// call what happened to it.
std::string said_of(std::string_view subject, std::string_view text);

// "SUBJECT: " and the C library's text for error.
std::string said_of(std::string_view subject, int error);
