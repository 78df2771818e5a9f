// SPDX-License-Identifier: Apache-2.0
#include "base/c_integer.h"

#include <algorithm>
#include <limits>

namespace {

// Reads a number in one pass over a bounded view, building the magnitude first and applying the
// sign last.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int64_t> read_c_integer(std::string_view text) {
  // Two past the maximum, so that the negated value, -2147483649, is outside 32 bits too.
  constexpr int64_t saturated = int64_t{std::numeric_limits<int32_t>::max()} + 2;
  std::size_t pos = 0;
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size() || !is_digit(text[pos])) return std::nullopt;
  int64_t magnitude = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    // Capping at every digit keeps the next multiplication far inside 64 bits, however long the
    // run.
    magnitude = std::min(magnitude * 10 + (text[pos] - '0'), saturated);
  }
  return negative ? -magnitude : magnitude;
}
