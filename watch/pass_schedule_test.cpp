// SPDX-License-Identifier: Apache-2.0
#include "watch/pass_schedule.h"

#include <gtest/gtest.h>

namespace {

constexpr pass_ending done = pass_ending::done;
constexpr pass_ending failed = pass_ending::failed;

// Runs the pass that is due at now, to its end at end, ending as given.
pass_scope run_pass(pass_schedule* schedule, double now, double end, pass_ending ending) {
  EXPECT_EQ(next_step(*schedule, now).kind, step_kind::start) << "at " << now;
  const pass_scope scope = start_pass(schedule, now);
  end_pass(schedule, ending, end);
  return scope;
}

TEST(PassSchedule, EveryQueueAtTheStartThenWhatChanges) {
  pass_schedule schedule;
  EXPECT_TRUE(run_pass(&schedule, 0, 1, done).every_queue);
  EXPECT_EQ(next_step(schedule, 1).kind, step_kind::wait);
  EXPECT_LT(next_step(schedule, 1).wait_s, 0) << "nothing to do: no timeout";

  owe_names(&schedule, {"till1"});
  EXPECT_EQ(next_step(schedule, 5).kind, step_kind::start);
  const pass_scope named = start_pass(&schedule, 5);
  EXPECT_FALSE(named.every_queue);
  EXPECT_EQ(named.names, std::set<std::string>{"till1"});
  // What changes while it runs waits for the next pass, however much.
  owe_names(&schedule, {"till2"});
  owe_names(&schedule, {"till3", "till2"});
  EXPECT_EQ(next_step(schedule, 6).kind, step_kind::wait);
  end_pass(&schedule, done, 6);
  const pass_scope next = run_pass(&schedule, 6, 7, done);
  EXPECT_EQ(next.names, (std::set<std::string>{"till2", "till3"}));

  // Lost events: any name may have changed.
  owe_names(&schedule, {"till4"});
  owe_every_queue(&schedule);
  EXPECT_TRUE(run_pass(&schedule, 8, 9, done).every_queue);
  EXPECT_EQ(next_step(schedule, 9).kind, step_kind::wait)
      << "the names went with the pass over every queue";
}

// A failure that another pass may mend is tried again, over every queue,
// on a delay that doubles up to its longest; a pass that did all it could
// starts the delays anew.
TEST(PassSchedule, AFailedPassIsTriedAgainLaterAndLater) {
  pass_schedule schedule;
  double now = 0;
  run_pass(&schedule, now, now, failed);
  double expected_delay = first_retry_s;
  for (int failure = 0; failure < 12; ++failure) {
    const step waiting = next_step(schedule, now);
    ASSERT_EQ(waiting.kind, step_kind::wait);
    EXPECT_DOUBLE_EQ(waiting.wait_s, expected_delay) << "after failure " << failure + 1;
    EXPECT_EQ(next_step(schedule, now + expected_delay - 0.01).kind, step_kind::wait);
    now += expected_delay;
    EXPECT_TRUE(run_pass(&schedule, now, now, failed).every_queue);
    expected_delay = std::min(expected_delay * 2, longest_retry_s);
  }
  EXPECT_DOUBLE_EQ(expected_delay, longest_retry_s);
  now += longest_retry_s;
  run_pass(&schedule, now, now, done);
  EXPECT_EQ(next_step(schedule, now).kind, step_kind::wait);
  owe_names(&schedule, {"till1"});
  run_pass(&schedule, now, now, failed);
  EXPECT_DOUBLE_EQ(next_step(schedule, now).wait_s, first_retry_s);
}

// A PPD replaced while a retry waits is set at once; the pass over every queue owed
// still comes at its time, and the delays go on from where they were.
TEST(PassSchedule, AChangeDuringTheDelayIsNotHeldBack) {
  pass_schedule schedule;
  run_pass(&schedule, 0, 0, failed);
  run_pass(&schedule, 1, 1, failed);  // the delay is 2 s now
  owe_names(&schedule, {"till1"});
  const pass_scope named = run_pass(&schedule, 1.5, 1.6, done);
  EXPECT_FALSE(named.every_queue);
  EXPECT_EQ(next_step(schedule, 1.6).kind, step_kind::wait);
  EXPECT_NEAR(next_step(schedule, 1.6).wait_s, 1.4, 1e-9);
  EXPECT_TRUE(run_pass(&schedule, 3, 3, failed).every_queue);
  EXPECT_DOUBLE_EQ(next_step(schedule, 3).wait_s, 4) << "doubled from 2";
}

TEST(PassSchedule, APassThatTakesTooLongIsStopped) {
  pass_schedule schedule;
  start_pass(&schedule, 10);
  const step running = next_step(schedule, 10);
  EXPECT_EQ(running.kind, step_kind::wait);
  EXPECT_DOUBLE_EQ(running.wait_s, longest_pass_s);
  EXPECT_EQ(next_step(schedule, 10 + longest_pass_s - 1).kind, step_kind::wait);
  EXPECT_EQ(next_step(schedule, 10 + longest_pass_s).kind, step_kind::stop);
  end_pass(&schedule, failed, 10 + longest_pass_s);
  EXPECT_EQ(next_step(schedule, 10 + longest_pass_s).kind, step_kind::wait);
  EXPECT_TRUE(run_pass(&schedule, 11 + longest_pass_s, 12 + longest_pass_s, done).every_queue);
}

// Unwatched, changes pass unseen: a pass over every queue each time the watch is tried
// again, on the same doubling delays, and one more once it watches.
TEST(PassSchedule, WithoutAWatchEveryQueueAtEachTry) {
  pass_schedule schedule;
  set_directory_state(&schedule, directory_state::unwatched, 0);
  EXPECT_TRUE(run_pass(&schedule, 0, 0.5, done).every_queue);
  EXPECT_EQ(next_step(schedule, 0.5).kind, step_kind::wait);
  EXPECT_DOUBLE_EQ(next_step(schedule, 0.5).wait_s, 0.5);
  EXPECT_EQ(next_step(schedule, 1).kind, step_kind::rewatch);
  set_directory_state(&schedule, directory_state::unwatched, 1);
  EXPECT_TRUE(run_pass(&schedule, 1, 1, done).every_queue);
  EXPECT_DOUBLE_EQ(next_step(schedule, 1).wait_s, 2);
  EXPECT_EQ(next_step(schedule, 3).kind, step_kind::rewatch);
  set_directory_state(&schedule, directory_state::watched, 3);
  EXPECT_TRUE(run_pass(&schedule, 3, 3, done).every_queue);
  EXPECT_LT(next_step(schedule, 3).wait_s, 0);
  set_directory_state(&schedule, directory_state::unwatched, 4);
  EXPECT_DOUBLE_EQ(next_step(schedule, 4).wait_s, 0) << "a pass over every queue at once";
  run_pass(&schedule, 4, 4, done);
  EXPECT_DOUBLE_EQ(next_step(schedule, 4).wait_s, first_retry_s) << "the delays anew";
}

// Gone, nothing is set until it is back, changes and retries included; back,
// it owes a pass over every queue, as after any time unwatched.
TEST(PassSchedule, AGoneDirectoryWaitsAndItsReturnOwesEveryQueue) {
  pass_schedule schedule;
  run_pass(&schedule, 0, 0, failed);
  set_directory_state(&schedule, directory_state::gone, 0.5);
  owe_names(&schedule, {"till1"});
  owe_telling(&schedule);
  EXPECT_EQ(next_step(schedule, 5).kind, step_kind::wait);
  EXPECT_LT(next_step(schedule, 5).wait_s, 0) << "no retry, no rewatch: an event says it is back";
  set_directory_state(&schedule, directory_state::watched, 6);
  EXPECT_TRUE(run_pass(&schedule, 6, 6, done).every_queue);
  EXPECT_EQ(next_step(schedule, 6).kind, step_kind::wait);
}

// A run that could not tell the scheduler: a pass, of no queue, tells it,
// and is tried again on the delays until it could.
TEST(PassSchedule, ATellingOwedStartsAPassOfNoQueue) {
  pass_schedule schedule;
  run_pass(&schedule, 0, 0, done);
  owe_telling(&schedule);
  const pass_scope telling = run_pass(&schedule, 1, 1, failed);
  EXPECT_FALSE(telling.every_queue);
  EXPECT_TRUE(telling.names.empty());
  EXPECT_EQ(next_step(schedule, 1).kind, step_kind::wait);
  EXPECT_DOUBLE_EQ(next_step(schedule, 1).wait_s, first_retry_s) << "retried on the delays";
}

}  // namespace
