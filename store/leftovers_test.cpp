// SPDX-License-Identifier: Apache-2.0
#include "store/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "store/unique_fd.h"
#include "tests/file_text.h"

namespace fs = std::filesystem;

namespace {

class Leftovers : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zor-leftovers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    dir_fd_ = unique_fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct stat stat_of(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::lstat((dir_ / name).c_str(), &info), 0) << name;
    return info;
  }

  // Every entry with its text ("" for what is not a regular file).
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found[entry.path().filename()] =
          entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "";
    }
    return found;
  }

  fs::path dir_;
  unique_fd dir_fd_;
};

TEST_F(Leftovers, NamesSayWhatTheFileIsAndRoundTrip) {
  const file_identity read{0x1a2b, 2755, {1765800000, 123456789}};
  const std::string placed = placed_name("AbCdEf012345", 0x99, read);
  EXPECT_EQ(placed, ".zor_set_custompage.AbCdEf012345-99-1a2b-ac3-693ff840-75bcd15");
  EXPECT_EQ(pending_name("AbCdEf012345"), ".zor_set_custompage.AbCdEf012345-new");
  std::string random;
  ASSERT_TRUE(random_part(&random));
  EXPECT_EQ(random.size(), 12u);
}

// What a stopped replace can leave under a name of ours, and what becomes
// of it: its own files go, anything else is kept, never removed.
TEST_F(Leftovers, TheirOwnFilesGoEverythingElseIsKept) {
  // The PPD, holding the version of a run stopped between its two swaps.
  write_file(dir_ / "Q.ppd", "the stopped run's version");
  const ino_t placed_inode = stat_of("Q.ppd").st_ino;

  // A new file, stopped before its swap: its own inode is in its name.
  write_file(dir_ / "new", "a new file");
  const std::string new_file = placed_name("AAAAAAAAAAAA", stat_of("new").st_ino, {});
  fs::rename(dir_ / "new", dir_ / new_file);
  // The file that was read, swapped out: it matches what the name says.
  write_file(dir_ / "old", "the old text");
  const std::string old_file = placed_name("BBBBBBBBBBBB", 1, identity_of(stat_of("old")));
  fs::rename(dir_ / "old", dir_ / old_file);
  // Another program's file, swapped out and not put back.
  write_file(dir_ / "theirs", "another program's version");
  const std::string theirs = placed_name("CCCCCCCCCCCC", placed_inode, {1, 2, {3, 4}});
  fs::rename(dir_ / "theirs", dir_ / theirs);
  // The file that was read, but written in place by another program.
  write_file(dir_ / "written", "the old text");
  const file_identity as_read = identity_of(stat_of("written"));
  const std::string written = placed_name("DDDDDDDDDDDD", 1, as_read);
  fs::rename(dir_ / "written", dir_ / written);
  write_file(dir_ / written, "written in place, same size");
  // A pending new file, never swapped; an earlier version's leftover.
  write_file(dir_ / pending_name("EEEEEEEEEEEE"), "a pending new file");
  write_file(dir_ / ".zor_set_custompage.FFFFFFFFFFFF", "an earlier version's leftover");
  // Not ours: other names, and what is not a regular file.
  const std::string untouched[] = {"Q.ppd.O", ".zor_set_custompage.", ".zor_set_custompage.abc",
                                   ".zor_set_custompage.GGGGGGGGGGGG-1-2",
                                   ".zor_set_custompage.ABCDEFGHIJK!"};
  for (const std::string& name : untouched) write_file(dir_ / name, "not ours");
  const std::string dir_name = placed_name("HHHHHHHHHHHH", 1, {});
  fs::create_directory(dir_ / dir_name);
  const std::string link_name = placed_name("IIIIIIIIIIII", 1, {});
  fs::create_symlink("Q.ppd", dir_ / link_name);

  std::vector<kept_file> kept;
  settle_leftovers(dir_fd_.get(), &kept);

  ASSERT_EQ(kept.size(), 3u);
  std::map<std::string, std::string> expected = {
      {"Q.ppd", "the stopped run's version"}, {dir_name, ""}, {link_name, ""}};
  for (const std::string& name : untouched) expected[name] = "not ours";
  std::map<std::string, std::string> kept_texts;
  for (const kept_file& file : kept) {
    kept_texts[file.version_of] += read_file(dir_ / file.name) + ";";
    expected[file.name] = read_file(dir_ / file.name);
    const std::string stem = file.version_of.empty() ? "zor_set_custompage" : file.version_of;
    EXPECT_EQ(file.name.substr(0, stem.size() + 7), stem + ".other-") << file.name;
  }
  EXPECT_EQ(kept_texts["Q.ppd"], "another program's version;");
  EXPECT_EQ(kept_texts[""].size(), std::string("written in place, same size;").size() +
                                       std::string("an earlier version's leftover;").size());
  EXPECT_EQ(contents(), expected);

  // Settled once: nothing is said again.
  kept.clear();
  settle_leftovers(dir_fd_.get(), &kept);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(contents(), expected);
}

TEST_F(Leftovers, AKeptFileNeverReplacesAnother) {
  write_file(dir_ / "mine", "kept");
  kept_file kept;
  keep_file(dir_fd_.get(), "mine", std::string(250, 'q'), &kept);
  EXPECT_EQ(kept.name.substr(0, 25), "zor_set_custompage.other-") << "too long for the PPD's name";
  EXPECT_EQ(read_file(dir_ / kept.name), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "mine"));
}

}  // namespace
