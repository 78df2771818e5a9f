// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "store/lock_file.h"
#include "tests/scratch_directory.h"

// The store's unit tests: a scratch directory of the test's own, opened,
// and the runs' lock, taken as a run takes it in a directory beside it.
class ScratchStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path.empty());
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
    dir_fd_ = unique_fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd_);
  }

  // Taken the first time it is asked for.
  const held_lock& runs_lock() {
    if (!lock_.held) {
      const std::filesystem::path state = scratch_.path / "state";
      std::filesystem::create_directory(state);
      const unique_fd state_fd(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      take_lock(state_fd.get(), "lock", ::geteuid(), &lock_);
    }
    EXPECT_TRUE(lock_.held);
    return *lock_.held;
  }

  const scratch_directory scratch_{"zor-store"};
  const std::filesystem::path dir_ = scratch_.path / "files";
  unique_fd dir_fd_;

 private:
  lock_file lock_;
};
