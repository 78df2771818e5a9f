// SPDX-License-Identifier: Apache-2.0
#include "store/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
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
  const file_identity written{0x99, 2761, {1765800001, 0}};
  const file_identity read{0x1a2b, 2755, {1765800000, 123456789}};
  const std::string placed = placed_name("AbCdEf012345", written, read);
  EXPECT_EQ(placed, ".zor_set_custompage.AbCdEf012345-99-ac9-693ff841-0-1a2b-ac3-693ff840-75bcd15");
  EXPECT_EQ(pending_name("AbCdEf012345"), ".zor_set_custompage.AbCdEf012345-new");
  std::string random;
  ASSERT_TRUE(random_part(&random));
  EXPECT_EQ(random.size(), 12u);
}

// No file has inode 0: an identity that matches nothing there is.
constexpr file_identity nothing{0, 1, {2, 3}};

// What a stopped replace can leave under a name of ours, and what becomes
// of it: its own files go, anything else is set aside, never removed, and
// named a version of a PPD only when that is sure.
TEST_F(Leftovers, TheirOwnFilesGoEverythingElseIsSetAside) {
  // The PPD, holding the new file of a run stopped between its two swaps,
  // as that was named.
  write_file(dir_ / "Q.ppd", "the stopped run's version");
  const file_identity placed = identity_of(stat_of("Q.ppd"));

  const auto named = [&](const std::string& file, const std::string& random,
                         const file_identity& new_file, const file_identity& read) {
    std::string name = placed_name(random, new_file, read);
    fs::rename(dir_ / file, dir_ / name);
    return name;
  };
  // A new file, stopped before its swap.
  write_file(dir_ / "new", "a new file");
  named("new", "AAAAAAAAAAAA", identity_of(stat_of("new")), nothing);
  // The file that was read, swapped out.
  write_file(dir_ / "old", "the old text");
  named("old", "BBBBBBBBBBBB", nothing, identity_of(stat_of("old")));
  // Another program's file, swapped out and not put back.
  write_file(dir_ / "theirs", "another program's version");
  named("theirs", "CCCCCCCCCCCC", placed, nothing);
  // Another, whose run's new file has since gone, its inode reused by a
  // file that is not it: which PPD it was a version of is not known.
  write_file(dir_ / "reused", "another program's version of a PPD gone");
  named("reused", "DDDDDDDDDDDD", {placed.inode, placed.size, {1, 2}}, nothing);
  // A run's new file that stood at the PPD's name, was swapped back and
  // then written: another program wrote it there.
  write_file(dir_ / "stood", "a new file");
  const std::string stood = named("stood", "EEEEEEEEEEEE", identity_of(stat_of("stood")), nothing);
  write_file(dir_ / stood, "a new file, written in its place");
  // The file that was read, but written in place by another program.
  write_file(dir_ / "written", "the old text");
  const std::string written =
      named("written", "FFFFFFFFFFFF", nothing, identity_of(stat_of("written")));
  write_file(dir_ / written, "written in place, same size");
  // A new file named by the second version (its inode alone: set aside,
  // since another program's file could have that inode), and another
  // program's file under such a name, whose PPD that name cannot tell.
  write_file(dir_ / "second", "a new file of the second version");
  std::ostringstream second_name;
  second_name << ".zor_set_custompage.HHHHHHHHHHHH-" << std::hex << stat_of("second").st_ino
              << "-0-0-0-0";
  fs::rename(dir_ / "second", dir_ / second_name.str());
  write_file(dir_ / "second-theirs", "another program's version, second version");
  std::ostringstream second_theirs;
  second_theirs << ".zor_set_custompage.IIIIIIIIIIII-" << std::hex << placed.inode << "-0-0-0-0";
  fs::rename(dir_ / "second-theirs", dir_ / second_theirs.str());
  // The parent's identity as a new file's: ".." is no PPD.
  write_file(dir_ / "parent", "another program's version, under the parent's identity");
  named("parent", "JJJJJJJJJJJJ", identity_of(stat_of("..")), nothing);
  // A pending new file, never swapped; a first version's leftover.
  write_file(dir_ / pending_name("KKKKKKKKKKKK"), "a pending new file");
  write_file(dir_ / ".zor_set_custompage.LLLLLLLLLLLL", "a first version's leftover");
  // Not ours: other names, and what is not a regular file.
  const std::string untouched[] = {"Q.ppd.O",
                                   ".zor_set_custompage.",
                                   ".zor_set_custompage.abc",
                                   ".zor_set_custompage.MMMMMMMMMMMM-1-2",
                                   ".zor_set_custompage.NNNNNNNNNNNN-1-2-3-4-5-6",
                                   ".zor_set_custompage.ABCDEFGHIJK!"};
  for (const std::string& name : untouched) write_file(dir_ / name, "not ours");
  const std::string dir_name = placed_name("OOOOOOOOOOOO", nothing, nothing);
  fs::create_directory(dir_ / dir_name);
  const std::string link_name = placed_name("PPPPPPPPPPPP", placed, nothing);
  fs::create_symlink("Q.ppd", dir_ / link_name);

  std::vector<set_aside_file> set_aside;
  settle_leftovers(dir_fd_.get(), &set_aside);

  std::map<std::string, std::string> expected = {
      {"Q.ppd", "the stopped run's version"}, {dir_name, ""}, {link_name, ""}};
  for (const std::string& name : untouched) expected[name] = "not ours";
  // What each file set aside is said to be: of which PPD, for what cause.
  std::multiset<std::string> said;
  for (const set_aside_file& file : set_aside) {
    expected[file.name] = read_file(dir_ / file.name);
    const std::string stem = file.version_of.empty() ? "zor_set_custompage" : file.version_of;
    EXPECT_EQ(file.name.substr(0, stem.size() + 7), stem + ".other-") << file.name;
    said.insert(read_file(dir_ / file.name) + " | " + file.version_of + " | " +
                std::to_string(static_cast<int>(file.cause)));
  }
  const auto cause = [](set_aside_cause c) { return std::to_string(static_cast<int>(c)); };
  EXPECT_EQ(
      said,
      (std::multiset<std::string>{
          "another program's version | Q.ppd | " + cause(set_aside_cause::stopped_run),
          "another program's version of a PPD gone |  | " + cause(set_aside_cause::stopped_run),
          "a new file, written in its place |  | " + cause(set_aside_cause::written),
          "written in place, same size |  | " + cause(set_aside_cause::stopped_run),
          "another program's version, second version |  | " + cause(set_aside_cause::stopped_run),
          "another program's version, under the parent's identity |  | " +
              cause(set_aside_cause::stopped_run),
          "a first version's leftover |  | " + cause(set_aside_cause::unaccounted),
          "a new file of the second version |  | " + cause(set_aside_cause::unaccounted),
      }));
  EXPECT_EQ(contents(), expected);

  // Settled once: nothing is said again.
  set_aside.clear();
  settle_leftovers(dir_fd_.get(), &set_aside);
  EXPECT_TRUE(set_aside.empty());
  EXPECT_EQ(contents(), expected);
}

TEST_F(Leftovers, AFileSetAsideNeverReplacesAnother) {
  write_file(dir_ / "mine", "kept");
  const set_aside_file aside =
      set_file_aside(dir_fd_.get(), "mine", std::string(250, 'q'), set_aside_cause::unaccounted);
  EXPECT_EQ(aside.name.substr(0, 25), "zor_set_custompage.other-") << "too long for the PPD's name";
  EXPECT_EQ(read_file(dir_ / aside.name), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "mine"));
}

}  // namespace
