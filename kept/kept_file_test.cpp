// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/file_text.h"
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

}  // namespace
