// SPDX-License-Identifier: Apache-2.0
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// Holds fixed_one_decimal to the C library's printf, first on a table, then on a dense sweep and
// random values.
std::string printed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Checking printf against each row too tells a wrong table from a wrong function. 0.25 is an exact
// tie and goes to the even 0.2, while 0.05 is stored slightly high and gives 0.1.
TEST(FixedOneDecimal, AsPrintfGivesIt) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},     {-0.0, "-0.0"},    {204.0, "204.0"},    {0.04, "0.0"},
      {-0.04, "-0.0"},  {0.05, "0.1"},     {0.25, "0.2"},       {0.75, "0.8"},
      {2.5, "2.5"},     {2.45, "2.5"},     {1.05, "1.1"},       {9.95, "9.9"},
      {99.96, "100.0"}, {-12.25, "-12.2"}, {566.9291, "566.9"}, {1e16 + 2, "10000000000000002.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_one_decimal(c.value), c.text) << c.value;
    EXPECT_EQ(printed(c.value), c.text) << "the table itself: " << c.value;
  }
}

// Ties in binary (k / 20 is exact only for some k) and values near them,
// across the range the tool uses.
TEST(FixedOneDecimal, AgreesWithPrintfOnTiesAndNearThem) {
  // Odd k puts k / 20.0 at a half tenth, as 5 gives 0.25; the 1e-9 offsets fall on either side of
  // it.
  for (int k = -2000; k <= 20000; ++k) {
    for (const double value : {k / 20.0, k / 20.0 + 1e-9, k / 20.0 - 1e-9, k / 100.0}) {
      ASSERT_EQ(fixed_one_decimal(value), printed(value)) << value;
    }
  }
  // The fixed seed repeats the same sequence, so a failure can be reproduced.
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> points(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    const double value = points(random);
    ASSERT_EQ(fixed_one_decimal(value), printed(value)) << value;
  }
}

}  // namespace
