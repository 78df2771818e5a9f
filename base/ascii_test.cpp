// SPDX-License-Identifier: Apache-2.0
#include "base/ascii.h"

#include <gtest/gtest.h>

TEST(EqualIgnoringAsciiCase, FoldsOnlyTheLettersAToZ) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"Receipt.ppd", "receipt.PPD", true},
      {"Receipt", "Receipt", true},
      {"Receipt", "Receipt2", false},
      {"Receipt2", "Receipt", false},
      {"", "", true},
      {"a[", "A{", false},  // '[' and '{' are 32 apart, like cases, but not letters
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // no folding beyond ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}
