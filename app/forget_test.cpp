// SPDX-License-Identifier: Apache-2.0
#include "app/forget.h"

#include <gtest/gtest.h>

#include <string>

#include "app/scratch_site.h"

namespace {

using ForgetAction = ScratchSite;

printed forget(const site& where, const std::string& queue) {
  opened_kept_lengths kept = lock_kept_lengths(where.state, state_opening::existing);
  return run_action([&] { return forget_action(&kept, queue); });
}

// Found as CUPS finds a queue, without regard to case; the others stay.
// Forgotten, it is not there to forget a second time.
TEST_F(ForgetAction, ForgetsOneQueueOnceAndSaysSo) {
  keep("Receipt 120\nLabel 100\n");
  const printed first = forget(where_, "RECEIPT");
  EXPECT_EQ(first.status, 0) << first.error;
  EXPECT_EQ(first.out, "Receipt: kept length of 120mm forgotten\n");
  EXPECT_EQ(kept_entries(), "Label 100\n");

  const printed again = forget(where_, "Receipt");
  EXPECT_EQ(again.status, 0) << again.error;
  EXPECT_EQ(again.out, "Receipt: no length kept\n");
  EXPECT_EQ(kept_entries(), "Label 100\n");
}

TEST_F(ForgetAction, NoStateIsNothingKept) {
  ASSERT_EQ(::rmdir(where_.state.path.c_str()), 0);
  const printed run = forget(where_, "Receipt");
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "Receipt: no length kept\n");
  EXPECT_FALSE(std::filesystem::exists(where_.state.path)) << "forgetting makes no state";
}

}  // namespace
