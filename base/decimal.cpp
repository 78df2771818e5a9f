// SPDX-License-Identifier: Apache-2.0
#include "base/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

// Worked out in integers rather than by std::to_chars for doubles, which
// alone would load libm into every run for its rounding mode.
std::string fixed_one_decimal(double value) {
  std::string text = std::signbit(value) ? "-" : "";
  // Tenths, exactly: a double's 53 bits times ten fit the 64 of a long
  // double, and so does what is left after the whole tenths.
  const long double tenths = std::fabs(static_cast<long double>(value)) * 10;
  auto whole = static_cast<uint64_t>(tenths);
  const long double rest = tenths - static_cast<long double>(whole);
  // To the nearest, a tie to the even digit, as printf rounds.
  if (rest > 0.5L || (rest == 0.5L && whole % 2 == 1)) ++whole;
  std::array<char, 24> digits{};
  char* end = std::to_chars(digits.data(), digits.data() + digits.size(), whole / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + whole % 10);
  text.append(digits.data(), end);
  return text;
}
