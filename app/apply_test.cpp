// SPDX-License-Identifier: Apache-2.0
#include "app/apply.h"

#include <gtest/gtest.h>

#include <string>

#include "app/scratch_site.h"

namespace {

using ApplyAction = ScratchSite;

// Locks the kept list first, then runs the pass and the printing of its report inside run_action,
// so one result holds the status and both streams. The list is opened as existing, so a missing
// state directory counts as nothing kept.
printed apply(const site& where, const pass_scope& scope, const pass_context& pass = {}) {
  scheduler_link none;
  opened_kept_lengths kept = lock_kept_lengths(where.state, state_opening::existing);
  return run_action([&] {
    return print_apply_report(where.state,
                              apply_kept_lengths(where.ppd_directory, &kept, scope, pass, &none));
  });
}

constexpr auto every_queue = [] { return pass_scope{.every_queue = true, .names = {}}; };

TEST_F(ApplyAction, SetsEachKeptQueueAgainAndSaysWhatItDid) {
  const std::string replaced = add_queue("Replaced", fixture("vq-k20-80.ppd"));
  add_queue("Kept", fixture("vq-k20-80.100mm.ppd"));
  add_queue("Short", fixture("vq-k20-80.ppd"));
  keep("Replaced 120\nKept 100\nGone 90\nShort 400\n");
  const printed run = apply(where_, every_queue());
  // The 255 comes from Short alone: its refusal is a failure line. Gone is reported among the
  // ordinary output, so a queue without a PPD leaves the status as it was.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Replaced: set to 120mm\nKept: 100mm already\nGone: no PPD, passed over\n");
  EXPECT_EQ(run.error,
            "Short: the kept length of 400mm is not set: Paper length error (0 < height_value <= "
            "300); set "
            "another length, or zor_set_custompage --forget Short\n");
  // Looks in the PPD itself, since the report could say "set" without a write: the width stays
  // 72mm and the length is the kept 120mm.
  EXPECT_NE(read_file(replaced).find("(72mm * 120mm)"), std::string::npos);
}

// A pass for the queues whose PPD changed visits those alone, named as
// CUPS names them, without regard to case.
TEST_F(ApplyAction, APassOfNamedQueuesSetsThoseAlone) {
  const std::string named = add_queue("Named", fixture("vq-k20-80.ppd"));
  const std::string other = add_queue("Other", fixture("vq-k20-80.ppd"));
  keep("Named 120\nOther 130\n");
  const printed run = apply(where_, {.every_queue = false, .names = {"named"}});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "Named: set to 120mm\n");
  // Other has a kept length too, 130mm, so its unchanged bytes show that the scope decides which
  // queues are set, not the list.
  EXPECT_EQ(read_file(other), fixture("vq-k20-80.ppd"));
}

// A pass tells the watch each queue before it stores its PPD; a queue that
// a pass stopped meanwhile may have set is reported set when found set.
TEST_F(ApplyAction, APassSaysWhatItStoresAndWhatAStoppedPassSet) {
  add_queue("Stored", fixture("vq-k20-80.ppd"));
  add_queue("Found", fixture("vq-k20-80.100mm.ppd"));
  // Same PPD and same kept length as Found, so the unsure list is all that can make their two
  // report lines differ. It spells the name in capitals to show that case does not matter there.
  add_queue("Unsure", fixture("vq-k20-80.100mm.ppd"));
  keep("Stored 120\nFound 100\nUnsure 100\n");
  std::vector<std::string> storing;
  const printed run = apply(where_, every_queue(),
                            {.unsure = {"UNSURE"}, .storing = [&storing](std::string_view queue) {
                               storing.emplace_back(queue);
                             }});
  EXPECT_EQ(run.status, 0) << run.error;
  // Found and Unsure already hold 100mm, so neither is announced as about to be stored.
  EXPECT_EQ(storing, std::vector<std::string>{"Stored"});
  EXPECT_EQ(run.out, "Stored: set to 120mm\nFound: 100mm already\nUnsure: set to 100mm\n");
}

TEST_F(ApplyAction, NothingKeptIsNothingToDo) {
  // rmdir removes only an empty directory, so this also asserts that no list was there.
  ASSERT_EQ(::rmdir(where_.state.path.c_str()), 0);
  const printed run = apply(where_, every_queue());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.error, "");
}

}  // namespace
