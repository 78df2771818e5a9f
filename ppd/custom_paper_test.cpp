// SPDX-License-Identifier: Apache-2.0
#include "ppd/custom_paper.h"

#include "ppd/test_entries.h"

#include <gtest/gtest.h>

namespace {

// Checks planning and reading on small PPD texts joined from the pieces below. Leaving a piece out
// makes one stage fail, which shows whose message is reported and what has been filled in by then.
const std::string& entries = custom_paper_entries;
// 300 mm times 2.83333 is 849.999, which rounds up to 850 points, in line with the limit of 300 in
// length_error.
const std::string height = "*MaxMediaHeight: \"850\"\n";
const std::string model = "*ModelName: \"VQ-K20 (80mm)\"\n";
const std::string length_error = "Paper length error (0 < height_value <= 300)";

}  // namespace

// When several things are wrong, the earliest stage's message is the one.
TEST(PlanCustomPaper, TheFirstFailingStageSpeaks) {
  // After the first row, each row mends the earliest fault of the row before it, so the message
  // moves on by one stage.
  const struct {
    const char* name;
    std::string ppd;
    const char* length;
    plan_outcome outcome;
    std::string error;
  } cases[] = {
      {"all is well", height + model + entries, "100", plan_outcome::planned, ""},
      {"no height, bad length, no model, no entries", "", "abc", plan_outcome::ppd_refused,
       "*MaxMediaHeight cannot detected from the PPD file"},
      {"bad length, no model, no entries", height, "abc", plan_outcome::length_refused,
       length_error},
      {"no model, no entries", height, "100", plan_outcome::ppd_refused,
       "*ModelName cannot be detected from the PPD file"},
      {"unsupported model, no entries", height + "*ModelName: \"VQ-K99\"\n", "100",
       plan_outcome::ppd_refused, "This ModelName(VQ-K99) is not supported"},
      {"no entries", height + model, "100", plan_outcome::ppd_refused,
       "The format of *PageSize is different"},
  };
  for (const auto& c : cases) {
    custom_paper_plan plan;
    // A new string for each case, so the empty message expected of the good case shows that no
    // stage wrote one.
    std::string error;
    EXPECT_EQ(plan_custom_paper(c.ppd, c.length, &plan, &error), c.outcome) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(PlanCustomPaper, GivesThePageAndItsSixValues) {
  custom_paper_plan plan;
  std::string error;
  // The height stands last in this text although it is read first: keywords are searched for in
  // the whole text, whatever their order.
  ASSERT_EQ(plan_custom_paper(model + entries + height, "100", &plan, &error),
            plan_outcome::planned)
      << error;
  EXPECT_EQ(plan.page.width_pts, 204);
  EXPECT_EQ(plan.page.height_pts, 284);
  // *PageSize and *PageRegion give two edits each, the size text and the page size code;
  // *ImageableArea and *PaperDimension give one each.
  ASSERT_EQ(plan.edits.size(), 6u);
  EXPECT_EQ(plan.edits[0].text, "72mm * 100mm");
  EXPECT_EQ(plan.edits[5].text, "204 284");
}

// What --show reports: the texts and their numbers, and the model named
// even where an earlier stage refuses the PPD.
TEST(ReadCustomPaper, GivesTheNumbersAndTheModelWhateverFails) {
  // The lengths 200 and 567 are read from the entries' own text, as no length is passed in. They
  // agree with each other: 200 mm is 566.666 points, rounded up to 567.
  const struct {
    const char* name;
    std::string ppd;
    bool read;
    const char* model;  // nullptr: none named
    std::optional<int64_t> width_mm;
    std::optional<int64_t> length_mm;
    std::optional<int64_t> length_pts;
  } cases[] = {
      {"all is well", height + model + entries, true, "VQ-K20 (80mm)", 72, 200, 567},
      {"no height", model + entries, false, "VQ-K20 (80mm)", {}, {}, {}},
      {"no model", height + entries, false, nullptr, {}, {}, {}},
      {"unsupported model",
       height + "*ModelName: \"VQ-K99\"\n" + entries,
       false,
       "VQ-K99",
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    custom_paper_now now;
    std::string error;
    EXPECT_EQ(read_custom_paper(c.ppd, &now, &error), c.read) << c.name << ": " << error;
    EXPECT_EQ(now.model_name.has_value(), c.model != nullptr) << c.name;
    // EXPECT_EQ does not end the test, so has_value() is checked again before the optional is
    // dereferenced.
    if (c.model != nullptr && now.model_name) {
      EXPECT_EQ(*now.model_name, c.model) << c.name;
    }
    // The numbers are set only after all stages have passed, so a refused PPD leaves them empty.
    EXPECT_EQ(now.width_mm, c.width_mm) << c.name;
    EXPECT_EQ(now.length_mm, c.length_mm) << c.name;
    EXPECT_EQ(now.length_pts, c.length_pts) << c.name;
  }
}
