// SPDX-License-Identifier: Apache-2.0
#include "watch/directory_watch.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

class DirectoryWatch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(parent_.empty());
    fs::create_directory(path_);
  }

  // What the events say once they are there.
  directory_changes changes() {
    pollfd ready{watch_.events_fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 60'000), 1) << "no event";
    directory_changes found;
    EXPECT_TRUE(read_changes(&watch_, &found));
    return found;
  }

  const scratch_directory scratch_{"zor-watch"};
  const fs::path parent_ = scratch_.path;
  std::string path_ = (parent_ / "ppd").string();
  directory_watch watch_;
};

TEST_F(DirectoryWatch, NamesThatChange) {
  int error = 0;
  ASSERT_EQ(start_watch(path_, &watch_, &error), watch_state::watching);
  write_file(path_ + "/Q.ppd.N", "new");
  fs::rename(path_ + "/Q.ppd.N", path_ + "/Q.ppd");
  const directory_changes found = changes();
  EXPECT_EQ(found.names, (std::set<std::string>{"Q.ppd", "Q.ppd.N"}));
  EXPECT_FALSE(found.moved);
  EXPECT_FALSE(found.lost);
  // Names in the parent are not the directory's.
  write_file(parent_.string() + "/printers.conf", "");
  write_file(path_ + "/R.ppd", "");
  EXPECT_EQ(changes().names, std::set<std::string>{"R.ppd"});
}

// The directory is followed by its path: moved away and another put in its
// place, a link at the path re-pointed, or gone.
TEST_F(DirectoryWatch, TheDirectoryAtThePathIsFollowed) {
  int error = 0;
  ASSERT_EQ(start_watch(path_, &watch_, &error), watch_state::watching);
  fs::rename(path_, parent_ / "old");
  fs::create_directory(path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::replaced);
  write_file(parent_.string() + "/old/Q.ppd", "");
  write_file(path_ + "/R.ppd", "");
  EXPECT_EQ(changes().names, std::set<std::string>{"R.ppd"}) << "the new one, not the old";

  fs::create_directory(parent_ / "b");
  fs::rename(path_, parent_ / "a");
  fs::create_directory_symlink("a", path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::same) << "the same directory";
  fs::create_directory_symlink("b", parent_ / "ppd.new");
  fs::rename(parent_ / "ppd.new", path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::replaced);
  write_file(parent_.string() + "/b/S.ppd", "");
  EXPECT_EQ(changes().names, std::set<std::string>{"S.ppd"});

  fs::remove(path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::gone);
}

// A link to a directory elsewhere is followed whole: a directory on the way
// to where it leads replaced (moved away, and restored from a backup) puts
// another directory at the path, which is watched.
TEST_F(DirectoryWatch, EveryDirectoryOnTheWayIsFollowed) {
  fs::remove(path_);
  fs::create_directories(parent_ / "srv/ppds/current");
  fs::create_directory_symlink("srv/ppds/current", parent_ / "etc");
  fs::create_directory_symlink("etc", path_);
  int error = 0;
  ASSERT_EQ(start_watch(path_, &watch_, &error), watch_state::watching);
  fs::rename(parent_ / "srv/ppds", parent_ / "srv/ppds.old");
  fs::create_directories(parent_ / "srv/ppds/current");
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::replaced);
  write_file(parent_.string() + "/srv/ppds.old/current/Q.ppd", "");
  write_file(parent_.string() + "/srv/ppds/current/R.ppd", "");
  EXPECT_EQ(changes().names, std::set<std::string>{"R.ppd"}) << "the new one, not the old";
  // What happens beside the way is nothing to follow.
  write_file(parent_.string() + "/srv/other", "");
  write_file(parent_.string() + "/srv/ppds/current/S.ppd", "");
  const directory_changes found = changes();
  EXPECT_FALSE(found.moved);
  EXPECT_EQ(found.names, std::set<std::string>{"S.ppd"});
}

// Gone, its way is still watched: a directory made there is another, to
// watch, whatever inode number it is given (a removed one's may come back).
TEST_F(DirectoryWatch, ADirectoryRemovedAndMadeAgainIsAnother) {
  int error = 0;
  ASSERT_EQ(start_watch(path_, &watch_, &error), watch_state::watching);
  fs::remove(path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::gone);
  fs::create_directory(path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::replaced);
  // Both before it is followed: the same path, the same kind, maybe the
  // same inode, but the watch of the removed one is gone with it.
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::replaced);
  write_file(path_ + "/Q.ppd", "");
  EXPECT_EQ(changes().names, std::set<std::string>{"Q.ppd"}) << "the new one is watched";
}

TEST_F(DirectoryWatch, NothingAtThePathIsNothingToWatch) {
  int error = 0;
  EXPECT_EQ(start_watch(path_ + "/none", &watch_, &error), watch_state::gone);
  write_file(path_ + "/file", "");
  EXPECT_EQ(start_watch(path_ + "/file", &watch_, &error), watch_state::gone);
  // Watched on the way, it is found once it is made.
  ASSERT_EQ(start_watch(path_ + "/later", &watch_, &error), watch_state::gone);
  fs::create_directory(path_ + "/later");
  EXPECT_TRUE(changes().moved);
  EXPECT_EQ(follow_directory(&watch_, &error), follow_result::same);
}

}  // namespace
