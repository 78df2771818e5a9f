// SPDX-License-Identifier: Apache-2.0
#include "paper/length.h"

#include <gtest/gtest.h>

#include <climits>

#include "paper/points.h"

// Checks the conversion from millimetres to points and the length check built on it. Rounding up
// decides the edges: 300 mm needs 850 points and just fits a limit of 850, while 301 mm needs 853
// and doesn't.
TEST(MmToPoints, RoundsEveryFractionUp) {
  const struct {
    double mm;
    int32_t points;
  } cases[] = {{0, 0},     {1, 3},     {10, 29},    {100, 284},  {200, 567}, {297, 842},
               {300, 850}, {301, 853}, {72.0, 204}, {54.0, 153}, {48.0, 136}};
  for (const auto& c : cases) EXPECT_EQ(mm_to_points(c.mm), c.points) << c.mm;
}

TEST(CheckPaperLength, AcceptsOnlyWholeLengthsUpToTheLimit) {
  const struct {
    const char* argument;
    // In points, not millimetres: 1 mm needs 3 points, so a limit of 3 accepts it and a limit of 2
    // doesn't.
    int32_t max_media_height;
    bool accepted;
    // The two heights are compared only for accepted arguments; the zeros in refused cases are
    // fillers.
    int32_t height_mm;
    int32_t height_pts;
  } cases[] = {
      {"100", 850, true, 100, 284},
      {"1", 850, true, 1, 3},
      {"300", 850, true, 300, 850},
      {"301", 850, false, 0, 0},
      {"1", 3, true, 1, 3},
      {"1", 2, false, 0, 0},
      {"1", 0, false, 0, 0},
      {"0", 850, false, 0, 0},
      {"-5", 850, false, 0, 0},
      {"00000100", 850, true, 100, 284},  // eight characters
      {"000000100", 850, false, 0, 0},    // nine: refused for length alone
      {"123456789", INT_MAX, false, 0, 0},
      {"99999999", INT_MAX, true, 99999999, 283332998},
      {"100mm", 850, true, 100, 284},
      {" 100", 850, true, 100, 284},
      {"\t+42", 850, true, 42, 119},
      {"", 850, false, 0, 0},
      {"   ", 850, false, 0, 0},
      {"abc", 850, false, 0, 0},
      {"-", 850, false, 0, 0},
      {"+-5", 850, false, 0, 0},
      {"1.9", 850, true, 1, 3},
  };
  for (const auto& c : cases) {
    paper_length length;
    std::string error;
    const bool accepted = check_paper_length(c.argument, c.max_media_height, &length, &error);
    SCOPED_TRACE(std::string("argument \"") + c.argument + "\"");
    ASSERT_EQ(accepted, c.accepted) << error;
    if (accepted) {
      EXPECT_EQ(length.height_mm, c.height_mm);
      EXPECT_EQ(length.height_pts, c.height_pts);
      EXPECT_EQ(error, "");
    } else {
      // Finding the text at position 0 means that the message begins with it; the limit after it
      // differs from case to case.
      EXPECT_EQ(error.rfind("Paper length error (0 < height_value <= ", 0), 0u) << error;
    }
  }
}

TEST(CheckPaperLength, MessageGivesTheLargestLengthInMillimetres) {
  const struct {
    // 852 still gives 300, since 301 mm would need 853 points.
    int32_t max_media_height;
    const char* message;
  } cases[] = {
      {850, "Paper length error (0 < height_value <= 300)"},
      {852, "Paper length error (0 < height_value <= 300)"},
      {0, "Paper length error (0 < height_value <= 0)"},
      {-100, "Paper length error (0 < height_value <= -35)"},
      {INT_MAX, "Paper length error (0 < height_value <= 757936296)"},
  };
  for (const auto& c : cases) {
    paper_length length;
    std::string error;
    // "0" is below 1 mm and so is refused whatever the limit, which brings out the message in each
    // case, even with INT_MAX.
    EXPECT_FALSE(check_paper_length("0", c.max_media_height, &length, &error));
    EXPECT_EQ(error, c.message);
  }
}
