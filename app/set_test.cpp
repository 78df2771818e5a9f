// SPDX-License-Identifier: Apache-2.0
#include "app/set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/scratch_site.h"
#include "tests/full_kept_list.h"

namespace {

using SetAction = ScratchSite;

printed set(const site& where, const std::string& queue, const std::string& length) {
  scheduler_link none;
  opened_kept_lengths kept = lock_kept_lengths(where.state, state_opening::made);
  return run_action([&] { return set_action(where, queue, length, &kept, &none); });
}

TEST_F(SetAction, SetsThePPDAndKeepsTheLength) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  keep("Other 80\n");
  const printed run = set(where_, "receipt", "120");
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.error, "");
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
  EXPECT_EQ(kept_entries(), "Other 80\nReceipt 120\n");
}

// Each refusal says why, changes neither the PPD nor the list, and ends
// with the failure status.
TEST_F(SetAction, ARefusedRunChangesNothing) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const std::string ppd_dir = where_.ppd_directory;
  const struct {
    const char* queue;
    const char* length;
    std::string err_starts;
  } cases[] = {
      {"Receipt", "301", "Paper length error (0 < height_value <= 300)\n"},
      {"Receipt", "abc", "Paper length error (0 < height_value <= 300)\n"},
      {"Nope", "100", "Printer name error(" + ppd_dir + "/Nope.ppd)\nUsage:"},
      {"a/b", "100", "Printer name error(" + ppd_dir + "/a/b.ppd)\nUsage:"},
  };
  keep("Receipt 100\n");
  const std::string before = read_file(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + c.length);
    const printed run = set(where_, c.queue, c.length);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.error.starts_with(c.err_starts)) << run.error;
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(kept_entries(), "Receipt 100\n");
  }
}

// A list that can be read but not written holds a length that the watch
// would set back over the new one: the run is refused, the PPD as it was.
TEST_F(SetAction, ALengthThatCannotBeKeptIsNotSet) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const std::string full = full_kept_list(std::string(kept_list_header) + "Other 100\n");
  write_file(kept_path(), full);
  const std::string before = read_file(path);
  const printed run = set(where_, "Receipt", "120");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.error,
            "Failed to create a custom paper.\nThe length could not be kept, so the PPD is left "
            "as it was: " +
                kept_path() + ": it would be larger than a list of kept lengths can be\n");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(read_file(kept_path()), full);
}

// A PPD that holds the length already is not written, and the length is
// kept all the same.
TEST_F(SetAction, APPDSetAlreadyIsKeptAndNotWritten) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.100mm.ppd"));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const printed run = set(where_, "Receipt", "100");
  EXPECT_EQ(run.status, 0) << run.error;
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(kept_entries(), "Receipt 100\n");
}

// Where size_t is narrower than off_t (armhf), a PPD past 4 GiB would map
// as the part of it that fits and be stored cut short.
TEST_F(SetAction, APPDLargerThanTheAddressSpaceIsNotCutShort) {
  if (sizeof(std::size_t) >= sizeof(off_t)) GTEST_SKIP() << "size_t holds any file size here";
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const off_t size = (off_t{1} << 32) + static_cast<off_t>(read_file(path).size());
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  const printed run = set(where_, "Receipt", "120");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.error, "Memory allocate error\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
}

}  // namespace
