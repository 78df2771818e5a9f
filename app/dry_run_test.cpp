// SPDX-License-Identifier: Apache-2.0
#include "app/dry_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/scratch_site.h"

namespace {

using DryRunAction = ScratchSite;

TEST_F(DryRunAction, PrintsTheDiffAndWritesNothing) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const std::string before = read_file(path);
  const printed run = run_action([&] { return dry_run_action(where_, "Receipt", "120"); });
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_TRUE(run.out.starts_with("--- " + path)) << run.out;
  // 120mm is 120 / 25.4 * 72 = 340.2 points, written as 340; the 204 is the 72mm width.
  EXPECT_NE(run.out.find("+*PaperDimension SELECTPAPERXXMM: \"204 340\""), std::string::npos);
  EXPECT_EQ(read_file(path), before);
  // A dry run keeps no length either, so the kept list must not have come into being.
  EXPECT_FALSE(std::filesystem::exists(kept_path()));
}

}  // namespace
