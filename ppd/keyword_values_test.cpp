// SPDX-License-Identifier: Apache-2.0
#include "ppd/keyword_values.h"

#include <gtest/gtest.h>

#include <climits>

using namespace std::string_literals;

// Checks the keyword readers from the bottom up: the search for a quoted value, its conversion to
// a 32-bit number, then the two readers with their messages. Most checks are tables of short
// texts, each row holding one edge of the rules.
TEST(ReadQuotedValue, TakesTheTextBetweenTheNextTwoQuotes) {
  // The longest value accepted; the row that adds one more v has 256 characters and is malformed.
  const std::string long_value(255, 'v');
  // The row with zero bytes needs the s suffix: a plain literal turned into a std::string would
  // end at its first zero byte.
  const struct {
    std::string text;
    quoted_value_status status;
    std::string value;
  } cases[] = {
      {"*MaxMediaHeight: \"850\"\n", quoted_value_status::found, "850"},
      {"*Other: \"1\"\n*MaxMediaHeight: \"850\"\n*MaxMediaHeight: \"9\"\n",
       quoted_value_status::found, "850"},
      {"*MaxMediaHeight: \"\"\n", quoted_value_status::found, ""},
      {"x*MaxMediaHeight: \"7\"", quoted_value_status::found, "7"},  // not at a line start
      {"*MaxMediaHeight: 850\n*Next: \"12\"\n", quoted_value_status::found, "12"},
      {"*MaxMediaHeight: \"" + long_value + "\"", quoted_value_status::found, long_value},
      {"*MaxMediaHeight: \"" + long_value + "v\"", quoted_value_status::malformed, ""},
      {"*MaxMediaHeight: 850\n", quoted_value_status::malformed, ""},
      {"*MaxMediaHeight: \"850\n", quoted_value_status::malformed, ""},
      {"*maxmediaheight: \"850\"\n", quoted_value_status::absent, ""},
      {"*MaxMediaHeight \"850\"\n", quoted_value_status::absent, ""},
      {"", quoted_value_status::absent, ""},
      {"\0*Pad\0\n*MaxMediaHeight: \"8\0\"\n"s, quoted_value_status::found, "8\0"s},
  };
  for (const auto& c : cases) {
    // Starts empty, so the rows that are not found also check that a failed search leaves the
    // value alone.
    std::string_view value;
    EXPECT_EQ(read_quoted_value(c.text, "*MaxMediaHeight:", &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ParsePoints, ClampsToThe32BitRange) {
  // The rows on both sides of each limit show where clamping starts. 4294967296 is 2 to the power
  // of 32, whose low 32 bits are all zero, so wrapping would show up as 0.
  const struct {
    std::string_view text;
    int32_t points;
  } cases[] = {
      {"850", 850},
      {"  850", 850},
      {"", 0},
      {"abc", 0},
      {"-36", -36},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999", INT_MIN},
      {"4294967296", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_points(c.text), c.points) << c.text;
}

TEST(ReadKeywordValues, ReportEachKeywordsOwnMessages) {
  // A text holding only the other keyword gives the absent message; the right keyword without any
  // quotes gives the malformed one.
  const struct {
    std::string text;
    bool model;  // else the maximum media height
    std::string error;
  } cases[] = {
      {"*ModelName: \"M\"\n", false, "*MaxMediaHeight cannot detected from the PPD file"},
      {"*MaxMediaHeight: 850\n", false, "The format of *MaxMediaHeight is different"},
      {"*MaxMediaHeight: \"850\"\n", true, "*ModelName cannot be detected from the PPD file"},
      {"*ModelName: VQ\n", true, "The format of *ModelName is different"},
  };
  for (const auto& c : cases) {
    std::string error;
    if (c.model) {
      std::string_view name;
      EXPECT_FALSE(read_model_name(c.text, &name, &error));
    } else {
      int32_t height = 0;
      EXPECT_FALSE(read_max_media_height(c.text, &height, &error));
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(ReadKeywordValues, ReadTheValues) {
  const std::string ppd = "*ModelName: \"VQ-K20 (80mm)\"\n*MaxMediaHeight: \" 850\"\n";
  int32_t height = 0;
  std::string_view name;
  std::string error;
  // ASSERT_TRUE ends the test on failure, as the comparisons below mean nothing without the
  // values.
  ASSERT_TRUE(read_max_media_height(ppd, &height, &error));
  ASSERT_TRUE(read_model_name(ppd, &name, &error));
  // The quoted text is " 850"; the leading space is skipped when the number is read.
  EXPECT_EQ(height, 850);
  EXPECT_EQ(name, "VQ-K20 (80mm)");
}
