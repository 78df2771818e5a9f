// SPDX-License-Identifier: Apache-2.0
#include "store/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
#include "tests/file_text.h"
#include "tests/scratch_store.h"

namespace fs = std::filesystem;

namespace {

using Leftovers = ScratchStore;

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

file_identity identity_at(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return identity_of(info);
}

// Moves file to the name a replace gives its files; gives that name.
std::string named(const fs::path& dir, const std::string& file, const std::string& random,
                  const file_identity& new_file, const file_identity& read) {
  std::string name = placed_name(random, new_file, read);
  fs::rename(dir / file, dir / name);
  return name;
}

// A name of the second version: the new file's inode alone.
std::string second_version_name(const std::string& random, ino_t inode) {
  std::ostringstream name;
  name << ".zor_set_custompage." << random << '-' << std::hex << inode << "-0-0-0-0";
  return name.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

enum class fate { removed, set_aside, untouched };

// What a stopped replace can leave under a name of ours, beside the PPD
// (Q.ppd, holding the new file of a run stopped between its two swaps, as
// that was named: placed), and what becomes of it: its own files go,
// anything else is set aside, never removed, and named a version of a PPD
// only when that is sure.
struct leftover_case {
  const char* what;
  // Makes the leftover in dir; gives its name.
  std::string (*make)(const fs::path& dir, const file_identity& placed) = nullptr;
  fate expected;
  const char* version_of = "";  // when set aside
  set_aside_cause cause = set_aside_cause::stopped_run;
  const char* not_ours = nullptr;  // without make: a file under this name
};

const leftover_case leftover_cases[] = {
    {"a new file, stopped before its swap",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "new", "a new file");
       return named(dir, "new", "AAAAAAAAAAAA", identity_at(dir / "new"), nothing);
     },
     fate::removed},
    {"the file that was read, swapped out",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "old", "the old text");
       return named(dir, "old", "BBBBBBBBBBBB", nothing, identity_at(dir / "old"));
     },
     fate::removed},
    {"another program's file, swapped out and not put back",
     [](const fs::path& dir, const file_identity& placed) {
       write_file(dir / "theirs", "another program's version");
       return named(dir, "theirs", "CCCCCCCCCCCC", placed, nothing);
     },
     fate::set_aside, "Q.ppd"},
    // Its run's new file has since gone, its inode reused by a file that is
    // not it: which PPD it was a version of is not known.
    {"another program's file, its run's new file gone",
     [](const fs::path& dir, const file_identity& placed) {
       write_file(dir / "reused", "another program's version of a PPD gone");
       return named(dir, "reused", "DDDDDDDDDDDD", {placed.inode, placed.size, {1, 2}}, nothing);
     },
     fate::set_aside},
    // It stood at the PPD's name, was swapped back, and was then written:
    // another program wrote it there.
    {"a new file written since it stood in place",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "stood", "a new file");
       std::string name = named(dir, "stood", "EEEEEEEEEEEE", identity_at(dir / "stood"), nothing);
       write_file(dir / name, "a new file, written in its place");
       return name;
     },
     fate::set_aside, "", set_aside_cause::written},
    {"the file that was read, written in place by another program",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "written", "the old text");
       std::string name =
           named(dir, "written", "FFFFFFFFFFFF", nothing, identity_at(dir / "written"));
       write_file(dir / name, "written in place, same size");
       return name;
     },
     fate::set_aside},
    // Its inode alone: another program's file could have that inode.
    {"a new file under a name of the second version",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "second", "a new file of the second version");
       std::string name = second_version_name("HHHHHHHHHHHH", identity_at(dir / "second").inode);
       fs::rename(dir / "second", dir / name);
       return name;
     },
     fate::set_aside, "", set_aside_cause::unaccounted},
    // Whose PPD such a name cannot tell.
    {"another program's file under a name of the second version",
     [](const fs::path& dir, const file_identity& placed) {
       write_file(dir / "theirs", "another program's version, second version");
       std::string name = second_version_name("IIIIIIIIIIII", placed.inode);
       fs::rename(dir / "theirs", dir / name);
       return name;
     },
     fate::set_aside},
    // ".." is no PPD.
    {"a file named with the parent's identity as its new file's",
     [](const fs::path& dir, const file_identity&) {
       write_file(dir / "parent", "another program's version, under the parent's identity");
       return named(dir, "parent", "JJJJJJJJJJJJ", identity_at(dir / ".."), nothing);
     },
     fate::set_aside},
    {"a pending new file, never swapped",
     [](const fs::path& dir, const file_identity&) {
       std::string name = pending_name("KKKKKKKKKKKK");
       write_file(dir / name, "a pending new file");
       return name;
     },
     fate::removed},
    {"a first version's leftover",
     [](const fs::path& dir, const file_identity&) {
       std::string name = ".zor_set_custompage.LLLLLLLLLLLL";
       write_file(dir / name, "a first version's leftover");
       return name;
     },
     fate::set_aside, "", set_aside_cause::unaccounted},
    {.what = "another program's name: the PPD's old one",
     .expected = fate::untouched,
     .not_ours = "Q.ppd.O"},
    {.what = "our prefix alone", .expected = fate::untouched, .not_ours = ".zor_set_custompage."},
    {.what = "our prefix and a short name",
     .expected = fate::untouched,
     .not_ours = ".zor_set_custompage.abc"},
    {.what = "our prefix and two fields",
     .expected = fate::untouched,
     .not_ours = ".zor_set_custompage.MMMMMMMMMMMM-1-2"},
    {.what = "our prefix and six fields",
     .expected = fate::untouched,
     .not_ours = ".zor_set_custompage.NNNNNNNNNNNN-1-2-3-4-5-6"},
    {.what = "our prefix and a character no random part has",
     .expected = fate::untouched,
     .not_ours = ".zor_set_custompage.ABCDEFGHIJK!"},
    {"a directory under a name of ours",
     [](const fs::path& dir, const file_identity&) {
       std::string name = placed_name("OOOOOOOOOOOO", nothing, nothing);
       fs::create_directory(dir / name);
       return name;
     },
     fate::untouched},
    {"a symbolic link under a name of ours",
     [](const fs::path& dir, const file_identity& placed) {
       std::string name = placed_name("PPPPPPPPPPPP", placed, nothing);
       fs::create_symlink("Q.ppd", dir / name);
       return name;
     },
     fate::untouched},
};

// Each case in a directory of its own, so that a failure names it.
TEST_F(Leftovers, TheirOwnFilesGoEverythingElseIsSetAside) {
  for (const leftover_case& c : leftover_cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = dir_ / "case";
    fs::create_directory(dir);
    write_file(dir / "Q.ppd", "the stopped run's version");
    std::string name;
    if (c.make != nullptr) {
      name = c.make(dir, identity_at(dir / "Q.ppd"));
    } else {
      name = c.not_ours;
      write_file(dir / name, "not ours");
    }
    const std::string text =
        fs::is_regular_file(fs::symlink_status(dir / name)) ? read_file(dir / name) : "";
    const unique_fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd);

    std::vector<set_aside_file> set_aside;
    settle_leftovers(runs_lock(), dir_fd.get(), &set_aside);
    const std::set<std::string> names = names_in(dir);
    EXPECT_EQ(read_file(dir / "Q.ppd"), "the stopped run's version");
    switch (c.expected) {
      case fate::removed:
        EXPECT_TRUE(set_aside.empty());
        EXPECT_EQ(names, std::set<std::string>{"Q.ppd"});
        break;
      case fate::untouched:
        EXPECT_TRUE(set_aside.empty());
        EXPECT_EQ(names, (std::set<std::string>{"Q.ppd", name}));
        if (!text.empty()) {
          EXPECT_EQ(read_file(dir / name), text);
        }
        break;
      case fate::set_aside:
        ASSERT_EQ(set_aside.size(), 1u);
        EXPECT_EQ(set_aside[0].version_of, c.version_of);
        EXPECT_EQ(set_aside[0].cause, c.cause);
        // Named for the PPD it is a version of, else for the tool.
        {
          const std::string stem = *c.version_of == '\0' ? "zor_set_custompage" : c.version_of;
          EXPECT_EQ(set_aside[0].name.substr(0, stem.size() + 7), stem + ".other-");
        }
        EXPECT_EQ(names, (std::set<std::string>{"Q.ppd", set_aside[0].name}));
        EXPECT_EQ(read_file(dir / set_aside[0].name), text);
        break;
    }

    // Settled once: nothing is said again, nothing changes.
    std::vector<set_aside_file> again;
    settle_leftovers(runs_lock(), dir_fd.get(), &again);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(names_in(dir), names);
    fs::remove_all(dir);
  }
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
