// SPDX-License-Identifier: Apache-2.0
#include "base/ascii.h"

#include <algorithm>

namespace {

// Folds letter case by byte arithmetic, independent of the locale, for both comparison and keys:
// 'Q' is 81, and 81 - 65 + 97 gives 113, 'q'.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowercase_ascii(std::string_view text) {
  std::string lowered(text.size(), '\0');
  std::ranges::transform(text, lowered.begin(), lower);
  return lowered;
}
