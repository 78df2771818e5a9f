// SPDX-License-Identifier: Apache-2.0
#include "store/whole_file.h"

#include <fcntl.h>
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

class WholeFile : public ScratchStore {
 protected:
  write_status write(const std::string& text) {
    return write_whole_file(runs_lock(), dir_fd_.get(), "list", text, 0644).status;
  }
  struct stat look(const char* name) const {
    struct stat info {};
    EXPECT_EQ(::lstat((dir_ / name).c_str(), &info), 0) << name;
    return info;
  }
  // A file held by a descriptor that does not open it (O_PATH): its inode
  // cannot go to another file, and it counts as open to no one.
  unique_fd hold(const fs::path& path) const {
    return unique_fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  // What a held file holds now, and whether a name still has it.
  static std::string held_text(const unique_fd& held) {
    return read_file("/proc/self/fd/" + std::to_string(held.get()));
  }
  bool is_the_list(const unique_fd& held) const {
    struct stat info {};
    return ::fstat(held.get(), &info) == 0 && info.st_ino == look("list").st_ino;
  }

  const fs::path list_ = dir_ / "list";
  const fs::path spare_ = dir_ / ".list.new";
};

// Each write after the second goes into the file the write before swapped
// out, and frees none: the file system has no block to free or allocate.
TEST_F(WholeFile, EachWriteGoesIntoTheFileTheOneBeforeSwappedOut) {
  ASSERT_EQ(write("first\n"), write_status::done);
  EXPECT_FALSE(fs::exists(fs::symlink_status(spare_))) << "nothing was there to swap with";
  const ino_t first = look("list").st_ino;

  ASSERT_EQ(write("second\n"), write_status::done);
  EXPECT_NE(look("list").st_ino, first);
  EXPECT_EQ(read_file(list_), "second\n");
  EXPECT_EQ(look(".list.new").st_ino, first);
  EXPECT_EQ(look(".list.new").st_mode & 07777, 0600u) << "ready: its swap was synced";
  remove_unfinished_write(runs_lock(), dir_fd_.get(), "list");
  EXPECT_TRUE(fs::exists(spare_)) << "a ready spare is no cut-off write";

  const unique_fd spare = hold(spare_);
  ASSERT_EQ(write("third!\n"), write_status::done);
  EXPECT_TRUE(is_the_list(spare));
  EXPECT_EQ(look("list").st_ino, first);
  EXPECT_EQ(held_text(spare), "third!\n");
  EXPECT_EQ(read_file(list_), "third!\n");
  EXPECT_EQ(look("list").st_mode & 07777, 0644u);
}

// Anything at the spare's name that is not a ready spare, the text does
// not cover, another name shares or another open file has is replaced,
// never written into: it may be the file a crash leaves at the list's
// name, a reader's, or another's.
TEST_F(WholeFile, OnlyAReadySpareThatNoOneHasIsWrittenInto) {
  const std::string old_text = "an older list\n";
  // What is written is longer than what is found, but for the one case.
  const std::string new_text = "a new list, longer than the old\n";
  const std::string longer = new_text + "and more lines\n";
  unique_fd reader;
  const auto file = [&](mode_t mode, const std::string& text) {
    return [=, this] {
      write_file(spare_, text);
      ::chmod(spare_.c_str(), mode);
    };
  };
  const struct {
    const char* name;
    std::function<void()> make;
    bool cut_off;             // removed with what a cut-off write left
    const std::string* held;  // what the file found there still holds
  } cases[] = {
      {"a file swapped out whose swap was not synced (not ready)", file(0644, old_text), true,
       &old_text},
      {"a ready spare longer than the text", file(0600, longer), false, &longer},
      {"a ready spare that another name shares",
       [&] {
         file(0600, old_text)();
         fs::create_hard_link(spare_, dir_ / "backup");
       },
       true, &old_text},
      {"a ready spare that a reader has open",
       [&] {
         file(0600, old_text)();
         reader = unique_fd(::open(spare_.c_str(), O_RDONLY | O_CLOEXEC));
       },
       false, &old_text},
      {"a link to another file",
       [&] {
         write_file(dir_ / "elsewhere", old_text);
         ::chmod((dir_ / "elsewhere").c_str(), 0600);
         fs::create_symlink(dir_ / "elsewhere", spare_);
       },
       true, nullptr},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(spare_.c_str(), 0600), 0); }, true, nullptr},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    for (const char* name : {"list", ".list.new", "backup", "elsewhere"}) fs::remove(dir_ / name);
    write_file(list_, "the list\n");
    each.make();
    const unique_fd found = hold(spare_);
    ASSERT_EQ(write(new_text), write_status::done);
    EXPECT_EQ(read_file(list_), new_text);
    if (each.held != nullptr) {
      EXPECT_FALSE(is_the_list(found));
      EXPECT_EQ(held_text(found), *each.held);
    }
    if (fs::exists(dir_ / "elsewhere")) {
      EXPECT_EQ(read_file(dir_ / "elsewhere"), old_text);
    }

    for (const char* name : {".list.new", "backup", "elsewhere"}) fs::remove(dir_ / name);
    each.make();
    remove_unfinished_write(runs_lock(), dir_fd_.get(), "list");
    EXPECT_EQ(fs::exists(fs::symlink_status(spare_)), !each.cut_off);
    reader.reset();
  }
}

}  // namespace
