// SPDX-License-Identifier: Apache-2.0
#include "store/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/file_text.h"
#include "tests/scratch_store.h"

namespace fs = std::filesystem;

namespace {

class LockFile : public ScratchStore {
 protected:
  // Whether another open file description could take the lock now.
  bool free_to_others() const {
    const unique_fd other(::open((dir_ / "lock").c_str(), O_RDONLY | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
  }
};

TEST_F(LockFile, MadeForItsOwnerAloneTakenReleasedAndTakenAgain) {
  lock_file lock;
  ASSERT_EQ(take_lock(dir_fd_.get(), "lock", ::geteuid(), &lock).state, lock_state::locked);
  struct stat info {};
  ASSERT_EQ(::lstat((dir_ / "lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "no one else may open it, so no one else can hold it";
  EXPECT_TRUE(lock.held.has_value());
  EXPECT_FALSE(free_to_others());
  release_lock(&lock);
  EXPECT_FALSE(lock.held.has_value());
  EXPECT_TRUE(free_to_others());
  EXPECT_EQ(take_lock(dir_fd_.get(), "lock", ::geteuid(), &lock).state, lock_state::locked);
  EXPECT_FALSE(free_to_others());
  // An existing lock file of the right kind is taken as it is.
  lock_file later;
  release_lock(&lock);
  EXPECT_EQ(take_lock(dir_fd_.get(), "lock", ::geteuid(), &later).state, lock_state::locked);
}

// Anything else at the name is refused, never opened as a lock that others
// could hold, nor waited on.
TEST_F(LockFile, WhatOthersCouldOpenIsRefused) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    uid_t owner;       // what the lock must belong to
    int error_number;  // of the refusal; 0: not as a lock must be
  } cases[] = {
      {"a file that others may read",
       [](const fs::path& path) {
         write_file(path, "");
         ::chmod(path.c_str(), 0644);
       },
       ::geteuid(), 0},
      {"a file of another owner",
       [](const fs::path& path) {
         write_file(path, "");
         ::chmod(path.c_str(), 0600);
       },
       ::geteuid() + 1, 0},
      {"a symbolic link to a lock of the right kind",
       [](const fs::path& path) {
         write_file(path.string() + ".target", "");
         ::chmod((path.string() + ".target").c_str(), 0600);
         ::symlink("lock.target", path.c_str());
       },
       ::geteuid(), 0},
      {"a FIFO", [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); }, ::geteuid(), 0},
      {"a directory", [](const fs::path& path) { ::mkdir(path.c_str(), 0700); }, ::geteuid(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    dir_fd_ = unique_fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    c.make(dir_ / "lock");
    lock_file lock;
    const lock_result result = take_lock(dir_fd_.get(), "lock", c.owner, &lock);
    EXPECT_EQ(result.state, lock_state::refused);
    EXPECT_EQ(result.error_number, c.error_number);
    EXPECT_FALSE(lock.held.has_value());
  }
  // A directory that cannot be written: the lock cannot be made, and says why.
  fs::remove_all(dir_ / "lock");
  lock_file lock;
  const lock_result result = take_lock(-1, "lock", ::geteuid(), &lock);
  EXPECT_EQ(result.state, lock_state::refused);
  EXPECT_EQ(result.error_number, EBADF);
}

}  // namespace
