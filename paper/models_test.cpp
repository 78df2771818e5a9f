// SPDX-License-Identifier: Apache-2.0
#include "paper/models.h"

#include <gtest/gtest.h>

TEST(FindPaperModel, MatchesTheWholeNameExactly) {
  for (const paper_model& model : paper_models) {
    EXPECT_EQ(find_paper_model(model.name), &model) << model.name;
  }
  for (const char* name : {"vq-k20 (80mm)", "VQ-K20 (80mm) ", " VQ-K20 (80mm)", "VQ-K20", "",
                           "HMT9-512X", "Zorvex VQ-K20 (80mm)"}) {
    EXPECT_EQ(find_paper_model(name), nullptr) << '"' << name << '"';
  }
}

TEST(LookupPageGeometry, GivesThePageOfEachWidth) {
  const struct {
    const char* model;
    int32_t width_mm;
    int32_t width_pts;
  } cases[] = {
      {"VQ-K40_K50 (80mm)", 72, 204}, {"VQ-K40_K50 (58mm)", 54, 153}, {"HMT9-512", 72, 204},
      {"HMT9-412", 54, 153},          {"HMT9-410", 48, 136},          {"VQ-K20 (80mm)", 72, 204},
      {"VQ-K20 (58mm)", 54, 153},     {"VQ-K30 (80mm)", 72, 204},     {"VQ-K30 (58mm)", 54, 153},
  };
  for (const auto& c : cases) {
    page_geometry page;
    std::string err;
    ASSERT_TRUE(lookup_page_geometry(c.model, {100, 284}, &page, &err)) << c.model;
    EXPECT_EQ(page.width_mm, c.width_mm) << c.model;
    EXPECT_EQ(page.width_pts, c.width_pts) << c.model;
    EXPECT_EQ(page.height_mm, 100);
    EXPECT_EQ(page.height_pts, 284);
    EXPECT_EQ(page.imageable_left, 0.0);
    EXPECT_EQ(page.imageable_bottom, 0.0);
    EXPECT_EQ(page.imageable_right, c.width_pts);
    EXPECT_EQ(page.imageable_top, 284.0);
  }
}

TEST(ComputePageGeometry, TakesTheMarginsOffThePage) {
  const paper_model model{"M", 72.0, 1.5, 2.0, 3.0, 4.5};
  const page_geometry page = compute_page_geometry(model, {100, 284});
  EXPECT_EQ(page.imageable_left, 1.5);
  EXPECT_EQ(page.imageable_bottom, 2.0);
  EXPECT_EQ(page.imageable_right, 201.0);
  EXPECT_EQ(page.imageable_top, 279.5);
}

TEST(LookupPageGeometry, QuotesAnUnsupportedNameAsRead) {
  page_geometry page;
  std::string err;
  EXPECT_FALSE(lookup_page_geometry("VQ-K20 (80mm) ", {100, 284}, &page, &err));
  EXPECT_EQ(err, "This ModelName(VQ-K20 (80mm) ) is not supported\n");
}
