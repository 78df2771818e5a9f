// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scratch_site.h"

namespace {

using Rights = ScratchSite;

// Where each action may read and write, the state taken whole or not: an
// action reaches only the directories that it works on.
TEST_F(Rights, EachActionReachesOnlyWhereItWorks) {
  // plan_for resolves the PPD directory to its real path before listing it, so the comparisons
  // below hold only while the scratch path has no symbolic link in it.
  const std::string ppds = where_.ppd_directory;
  const std::string state = where_.state.path;
  opened_kept_lengths ready;
  ready.access = kept_access::ready;
  const opened_kept_lengths missing;
  const struct {
    action what;
    const opened_kept_lengths& kept;
    // Order counts when vectors are compared: the PPD directory is listed before the state.
    std::vector<std::string> readable;
    std::vector<std::string> writable;
  } cases[] = {
      {action::set_length, ready, {ppds, state}, {ppds, state}},
      {action::set_length, missing, {ppds, state}, {ppds}},
      {action::apply, ready, {ppds, state}, {ppds, state}},
      {action::forget, ready, {state}, {state}},
      {action::forget, missing, {state}, {}},
      {action::show, missing, {ppds, state}, {}},
      {action::dry_run, missing, {ppds}, {}},
      {action::help, missing, {}, {}},
      {action::version, missing, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rules_of(c.what).option) + " " +
                 (c.kept.access == kept_access::ready ? "ready" : "missing"));
    // Only the plan is computed; give_up_rights would confine the test process itself.
    const confinement_plan plan = plan_for(where_, c.what, c.kept);
    EXPECT_EQ(plan.files.readable, c.readable);
    // With the list not ready, set_length loses the state here, {ppds, state} becoming {ppds},
    // while readable, which names it already, gains no second entry.
    EXPECT_EQ(plan.files.writable, c.writable);
  }
}

}  // namespace
