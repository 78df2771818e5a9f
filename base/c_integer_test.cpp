// SPDX-License-Identifier: Apache-2.0
#include "base/c_integer.h"

#include <gtest/gtest.h>

// Runs the reader over a table of spaces, signs, trailing text, missing digits, saturation and an
// embedded NUL.
TEST(ReadCInteger, ReadsLikeStrtol) {
  // The last row's literal is split because \05 would be one octal escape; its size of 3 keeps the
  // 5 in view, yet reading ends at the NUL.
  const struct {
    std::string_view text;
    std::optional<int64_t> value;
  } cases[] = {
      {"850", 850},
      {"  850", 850},
      {"\n\t\v\f\r 850", 850},
      {"850 points", 850},
      {"-12", -12},
      {"+12", 12},
      {"0x1F", 0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"2147483647", 2147483647},
      {"99999999999999999999999", int64_t{2147483649}},
      {"-99999999999999999999999", int64_t{-2147483649}},
      {std::string_view("8\0"
                        "5",
                        3),
       8},
  };
  for (const auto& c : cases) EXPECT_EQ(read_c_integer(c.text), c.value) << '"' << c.text << '"';
}
