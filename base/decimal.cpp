// SPDX-License-Identifier: Apache-2.0
#include "base/decimal.h"

#include <array>
#include <charconv>

std::string fixed_one_decimal(double value) {
  std::array<char, 64> buffer{};  // far more than a page's points need
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 1);
  return {buffer.data(), result.ptr};
}
