// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/file_text.h"
#include "tests/full_kept_list.h"
#include "tests/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

class KeptFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  const scratch_directory scratch_{"zor-kept"};
  const std::string root_ = scratch_.path.string();
  state_directory state_{root_ + "/state", ::geteuid()};
};

// The list is read as root: a directory that another than its owner may
// write, or that is reached through a link, is refused, and so is a list
// that is not a regular file; each says why.
TEST_F(KeptFile, AStateThatIsNotItsOwnersAloneIsRefused) {
  const struct {
    const char* name;
    void (*make)(const std::string& dir);
    std::string error;
    bool locked;  // a run may still store under the lock
  } cases[] = {
      {"its group may write it", [](const std::string& dir) { ::chmod(dir.c_str(), 0775); },
       ": writable by others than root", false},
      {"others may write it", [](const std::string& dir) { ::chmod(dir.c_str(), 0757); },
       ": writable by others than root", false},
      {"a symbolic link",
       [](const std::string& dir) {
         fs::rename(dir, dir + ".real");
         fs::create_directory_symlink(dir + ".real", dir);
       },
       ": a symbolic link, which is not followed", false},
      {"a list that is a directory",
       [](const std::string& dir) { fs::create_directory(dir + "/kept-lengths"); },
       "/kept-lengths: not a regular file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(state_.path);
    ASSERT_EQ(::chmod(state_.path.c_str(), 0755), 0);
    c.make(state_.path);
    const opened_kept_lengths kept = lock_kept_lengths(state_, state_opening::made);
    EXPECT_EQ(kept.access, kept_access::refused);
    EXPECT_EQ(kept.error, state_.path + c.error);
    EXPECT_EQ(kept.lock.held.has_value(), c.locked);
  }
}

TEST_F(KeptFile, AMissingStateIsMadeOnlyWhenAsked) {
  EXPECT_EQ(lock_kept_lengths(state_, state_opening::existing).access, kept_access::missing);
  EXPECT_FALSE(fs::exists(state_.path));
  const opened_kept_lengths kept = lock_kept_lengths(state_, state_opening::made);
  EXPECT_EQ(kept.access, kept_access::ready);
  EXPECT_TRUE(kept.lock.held.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(state_.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 022, 0u) << "no one else may write it";
}

// A file's one kept length: keeping it drops the entries of the file's
// other names, and a PPD that could not be stored takes it all back.
TEST_F(KeptFile, AKeptLengthDropsTheFilesOtherNamesAndIsTakenBack) {
  const std::string path = kept_file_path(state_);
  opened_kept_lengths kept = lock_kept_lengths(state_, state_opening::made);
  ASSERT_EQ(kept.access, kept_access::ready);
  const std::string before = std::string(kept_list_header) + "Link 90\nOther 80\n";
  kept.list = parse_kept_list(before);
  std::string error;
  ASSERT_EQ(write_kept_lengths(kept, &error), kept_write::written) << error;

  kept_change change;
  keep_for_file(&kept, {"Q", 100}, {{"Link", 90}}, &change);
  EXPECT_EQ(change.written, kept_write::written) << change.error;
  EXPECT_TRUE(change.changed);
  ASSERT_EQ(change.dropped.size(), 1u);
  EXPECT_EQ(change.dropped[0].queue, "Link");
  EXPECT_EQ(read_file(path), std::string(kept_list_header) + "Other 80\nQ 100\n");
  // A store tried again keeps again, and finds it kept: the change stays
  // the first one, to be taken back whole.
  keep_for_file(&kept, {"Q", 100}, {{"Link", 90}}, &change);
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.dropped.size(), 1u);

  EXPECT_EQ(take_back(&kept, change, &error), kept_write::written) << error;
  EXPECT_EQ(read_file(path), before);

  // Held already: nothing to write, nothing to take back.
  kept_change same;
  keep_for_file(&kept, {"Other", 80}, {}, &same);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(take_back(&kept, same, &error), kept_write::written);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(KeptFile, AKeptLengthThatCannotBeWrittenLeavesTheListAsItWas) {
  opened_kept_lengths kept = lock_kept_lengths(state_, state_opening::made);
  ASSERT_EQ(kept.access, kept_access::ready);
  const std::string full = full_kept_list(std::string(kept_list_header) + "L 90\n");
  kept.list = parse_kept_list(full);
  std::string error;
  ASSERT_EQ(write_kept_lengths(kept, &error), kept_write::written) << error;
  kept_change change;
  keep_for_file(&kept, {"Queue", 100}, {{"L", 90}}, &change);
  EXPECT_EQ(change.written, kept_write::too_large);
  EXPECT_FALSE(change.changed);
  EXPECT_TRUE(change.dropped.empty()) << "nothing was dropped on disk";
  EXPECT_EQ(format_kept_list(kept.list), full);
  EXPECT_EQ(read_file(kept_file_path(state_)), full);
}

// The record of untold queues is written after the lock was let go: it is
// read again under the lock taken afresh, so that another run's entry
// stays, and it is not touched when nothing in it changes.
TEST_F(KeptFile, TellingIsRecordedOverWhatAnotherRunRecordedMeanwhile) {
  const std::string untold_path = state_.path + "/untold-queues";
  std::string error;
  EXPECT_EQ(record_telling(state_, {}, {"Q"}, {}, &error), telling_record::recorded);
  EXPECT_FALSE(fs::exists(state_.path)) << "nothing to record: the state is not opened";

  opened_kept_lengths kept = lock_kept_lengths(state_, state_opening::made);
  ASSERT_EQ(kept.access, kept_access::ready);
  release_kept_lengths(&kept);
  write_file(untold_path, std::string(untold_header) + "Other\n");
  EXPECT_EQ(record_telling(state_, kept.untold, {}, {"Q"}, &error), telling_record::recorded)
      << error;
  EXPECT_EQ(read_file(untold_path), std::string(untold_header) + "Other\nQ\n");
  EXPECT_EQ(record_telling(state_, {"Q"}, {"Q"}, {}, &error), telling_record::recorded) << error;
  EXPECT_EQ(read_file(untold_path), std::string(untold_header) + "Other\n");

  // A record that cannot be read is not written over, and said why.
  fs::remove(untold_path);
  fs::create_directory(untold_path);
  EXPECT_EQ(record_telling(state_, {}, {}, {"Q"}, &error), telling_record::failed);
  EXPECT_EQ(error, untold_path + ": not a regular file");
}

}  // namespace
