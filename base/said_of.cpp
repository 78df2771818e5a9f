// SPDX-License-Identifier: Apache-2.0
#include "base/said_of.h"

#include <cstring>

// Builds "SUBJECT: TEXT" in a string of its own; the error overload passes strerror's text through
// the first.
std::string said_of(std::string_view subject, std::string_view text) {
  std::string line(subject);
  line += ": ";
  line += text;
  return line;
}

std::string said_of(std::string_view subject, int error) {
  return said_of(subject, std::strerror(error));
}
