// SPDX-License-Identifier: Apache-2.0
#include "app/pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scratch_site.h"
#include "base/unique_fd.h"
#include "report/pass_channel.h"

namespace {

using PassOfTheWatch = ScratchSite;

// What the watch reads of a pass: the queues as each is being stored, then
// the report, whose lines the watch says.
TEST_F(PassOfTheWatch, SaysEachStoreAheadThenSendsItsReport) {
  // Both queues start from the same PPD and both have a kept length, so only the scope of the
  // order can make a difference between them.
  add_queue("Replaced", fixture("vq-k20-80.ppd"));
  add_queue("Other", fixture("vq-k20-80.ppd"));
  keep("Replaced 120\nOther 130\n");
  int ends[2];
  // Writer and reader share one thread: without O_NONBLOCK a full or empty pipe would hang the
  // test instead of failing it.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const unique_fd reader(ends[0]);
  const unique_fd writer(ends[1]);
  opened_kept_lengths kept = lock_kept_lengths(where_.state, state_opening::existing);
  scheduler_link none;
  // The scope says "replaced" and the list "Replaced", so names must match without regard to case.
  const pass_order order{{.every_queue = false, .names = {"replaced"}}, {}, "unconfined", &none};
  ASSERT_TRUE(send_pass(where_, &kept, order, writer.get()));
  std::string sent(65536, '\0');
  // One read gets the storing record and the report run together; the lengths in the fields
  // separate them.
  const ssize_t got = ::read(reader.get(), sent.data(), sent.size());
  ASSERT_GT(got, 0);
  sent.resize(static_cast<std::size_t>(got));
  pass_result result;
  std::vector<std::string> storing;
  ASSERT_TRUE(decode_pass_result(sent, &result, &storing));
  EXPECT_EQ(storing, std::vector<std::string>{"Replaced"});
  EXPECT_FALSE(result.worth_retrying);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].text, "Replaced: set to 120mm");
  EXPECT_EQ(result.lines[1].text, "unconfined");
  // Outside the scope, so its PPD is unchanged although 130 is kept for it.
  EXPECT_EQ(read_file(where_.ppd_directory + "/Other.ppd"), fixture("vq-k20-80.ppd"));
}

}  // namespace
