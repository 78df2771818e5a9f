// SPDX-License-Identifier: Apache-2.0
#include "base/find_text.h"

#include <string.h>

// Searches with memmem from an offset, and returns a position counted from the start of text.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  // Testing from first keeps the unsigned subtraction from wrapping round.
  if (from > text.size() || text.size() - from < needle.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const void* found =
      ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}
