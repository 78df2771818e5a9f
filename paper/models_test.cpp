// SPDX-License-Identifier: Apache-2.0
#include "paper/models.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

TEST(FindPaperModel, MatchesTheWholeNameExactly) {
  for (const paper_model& model : paper_models) {
    EXPECT_EQ(find_paper_model(model.name), &model) << model.name;
  }
  for (const char* name : {"vq-k20 (80mm)", "VQ-K20 (80mm) ", " VQ-K20 (80mm)", "VQ-K20", "",
                           "HMT9-512X", "Zorvex VQ-K20 (80mm)"}) {
    EXPECT_EQ(find_paper_model(name), nullptr) << '"' << name << '"';
  }
}

// Each model of the table is found by its name and gets its own row's page:
// the widths in points are the printers' own, and each prints the whole
// page, to the edges of the roll.
TEST(LookupPageGeometry, GivesThePageOfEachModel) {
  const std::map<double, int32_t> points_of_width = {{72.0, 204}, {54.0, 153}, {48.0, 136}};
  for (const paper_model& model : paper_models) {
    SCOPED_TRACE(model.name);
    page_geometry page;
    std::string error;
    ASSERT_TRUE(lookup_page_geometry(model.name, {100, 284}, &page, &error));
    EXPECT_EQ(page.width_mm, static_cast<int32_t>(model.width_mm));
    ASSERT_TRUE(points_of_width.contains(model.width_mm));
    EXPECT_EQ(page.width_pts, points_of_width.at(model.width_mm));
    EXPECT_EQ(page.height_mm, 100);
    EXPECT_EQ(page.height_pts, 284);
    EXPECT_EQ(page.imageable_left, 0.0);
    EXPECT_EQ(page.imageable_bottom, 0.0);
    EXPECT_EQ(page.imageable_right, page.width_pts);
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
  std::string error;
  EXPECT_FALSE(lookup_page_geometry("VQ-K20 (80mm) ", {100, 284}, &page, &error));
  EXPECT_EQ(error, "This ModelName(VQ-K20 (80mm) ) is not supported");
}
