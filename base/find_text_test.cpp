// SPDX-License-Identifier: Apache-2.0
#include "base/find_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using namespace std::string_view_literals;

// Holds find_text to the result of std::string_view::find for each needle and start below, misses
// and starts past the end included.
TEST(FindText, FindsAsStringViewFindDoes) {
  // The text is 21 bytes with a NUL at 16, so "*AB" stands at 8 and, past the NUL, at 17.
  const std::string text = "*A: \"1\"\n*AB: \"2\"\0*AB\n"s;
  const std::string longer = text + "x";
  const struct {
    std::string_view needle;
    std::size_t from;
  } cases[] = {{"*AB", 0},  {"*AB", 9}, {"*AB", 10}, {"*ab", 0}, {"\0*"sv, 0},
               {"\n", 0},   {"x", 0},   {"", 3},     {"", 21},   {"*A", 21},
               {"*A", 100}, {"", 100},  {text, 0},   {longer, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_text(text, c.needle, c.from), std::string_view(text).find(c.needle, c.from))
        << '"' << c.needle << "\" from " << c.from;
  }
}
