// SPDX-License-Identifier: Apache-2.0
#include "base/decimal.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>

// Worked out in integers rather than by std::to_chars for doubles, which
// alone would load libm into every run for its rounding mode; and not in
// long double, which has no more bits than a double on armhf.
std::string fixed_one_decimal(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::string text = (bits >> 63) != 0 ? "-" : "";
  // value = mantissa * 2^exponent, exactly.
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  // Tenths: 53 bits times ten fit 64, and below 1e17 so does a left shift.
  // What a right shift drops is compared with one half bit for bit.
  const uint64_t scaled = mantissa * 10;
  uint64_t whole = 0;
  bool above_half = false;
  bool at_half = false;
  if (exponent >= 0) {
    whole = scaled << exponent;
  } else if (exponent > -64) {
    const int shift = -exponent;
    whole = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    above_half = rest > half;
    at_half = rest == half;
  }  // else scaled, below 2^57, is less than half of 2^64 and more
  // To the nearest, a tie to the even digit, as printf rounds.
  if (above_half || (at_half && whole % 2 == 1)) ++whole;
  std::array<char, 24> digits{};
  char* end = std::to_chars(digits.data(), digits.data() + digits.size(), whole / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + whole % 10);
  text.append(digits.data(), end);
  return text;
}
