// SPDX-License-Identifier: Apache-2.0
#include "lookup/queue_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace {

// Checks how a queue's name becomes a PPD path, how a file name gives back its queue, and how the
// PPD is found on a real file system. The FormPpdPath tests use this directory only as text and
// touch no files. The FindQueuePpd and IdentifyQueuePpd tests build a Directories tree, with ppd
// as the directory searched and elsewhere as a place for links to lead out to, and then compare
// the path, the real file or the refusal.
constexpr std::string_view cups_dir = "/etc/cups/ppd";

// A directory of PPDs of the test's own, beside a directory outside it.
class Directories {
 public:
  Directories() {
    std::filesystem::create_directories(root_ / "ppd");
    std::filesystem::create_directories(root_ / "elsewhere");
  }

  std::string ppd() const { return (root_ / "ppd").string(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  void file(const std::string& relative) const { write_file(path(relative), "*PPD\n"); }
  // The target is stored as given, so a relative one is resolved from the directory that holds the
  // link, not from root_.
  void link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, root_ / relative);
  }

 private:
  // Must stay declared before root_, which is initialised from its path; members are initialised
  // in the order of their declaration.
  const scratch_directory scratch_{"zor-lookup"};
  const std::filesystem::path root_ = scratch_.path;
};

}  // namespace

TEST(FormPpdPath, PutsTheQueueInTheDirectory) {
  std::string path;
  std::string error;
  ASSERT_TRUE(form_ppd_path(cups_dir, "Receipt_1", &path, &error));
  EXPECT_EQ(path, "/etc/cups/ppd/Receipt_1.ppd");
}

TEST(FormPpdPath, KeepsAPathOfExactlyTheBound) {
  // "/etc/cups/ppd/" and ".ppd" take 14 and 4 characters, which leaves 250 of the 268 for the
  // name.
  const std::string name(max_ppd_path_length - std::string_view("/etc/cups/ppd/.ppd").size(), 'q');
  std::string path;
  std::string error;
  ASSERT_TRUE(form_ppd_path(cups_dir, name, &path, &error)) << error;
  EXPECT_EQ(path.size(), max_ppd_path_length);
}

TEST(FormPpdPath, RefusesNamesThatCouldReachAnotherFile) {
  // One character more than the bound allows: 14 + 251 + 4 = 269. The message cuts the path to
  // 268, so it ends in ".pp".
  const std::string long_name(251, 'q');  // path of 269 characters
  const struct {
    std::string name;
    std::string shown_path;
  } cases[] = {
      {"../../shadow", "/etc/cups/ppd/../../shadow.ppd"},
      {"a/b", "/etc/cups/ppd/a/b.ppd"},
      {"/", "/etc/cups/ppd//.ppd"},
      {long_name, "/etc/cups/ppd/" + long_name + ".pp"},
      {long_name + "/x", ("/etc/cups/ppd/" + long_name + "/x.ppd").substr(0, 268)},
  };
  for (const auto& c : cases) {
    std::string path;
    std::string error;
    EXPECT_FALSE(form_ppd_path(cups_dir, c.name, &path, &error)) << c.name;
    EXPECT_EQ(error, "Printer name error(" + c.shown_path + ")");
    // form_ppd_path sets the path only on success, so a refused name leaves it empty.
    EXPECT_EQ(path, "");
  }
}

TEST(QueueOfPpdName, IsTheNameBeforeDotPpd) {
  const struct {
    // ".ppd" has nothing before the suffix, and the suffix is matched with its case, so
    // "Receipt.PPD" is no queue's file either.
    const char* file;
    const char* queue;
  } cases[] = {
      {"Receipt.ppd", "Receipt"},
      {"a.ppd", "a"},
      {".ppd", ""},
      {"Receipt.ppd.O", ""},
      {"Receipt.PPD", ""},
      {"Receipt", ""},
      {".zor_set_custompage.AbCdEfGhIjKl-1-2-3-4-5-6-7-8", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queue_of_ppd_name(c.file), c.queue) << c.file;
}

// The case rule: the exact name first, else the one name that differs from
// it only in case, else none (the path as formed, for loading to report).
TEST(FindQueuePpd, FindsTheNameAsCupsDoes) {
  const struct {
    const char* files;  // ' '-separated names in the directory
    const char* asked;
    const char* path;   // below the directory
    const char* queue;  // as the file spells it
    // With "receipt.ppd" and "RECEIPT.ppd" both there and "Receipt" asked for, two names match, so
    // neither is taken and the path stays as formed. When the exact name exists, the directory
    // isn't listed at all.
    bool found;         // a file to load
  } cases[] = {
      {"Receipt.ppd", "Receipt", "Receipt.ppd", "Receipt", true},
      {"receipt.ppd", "RECEIPT", "receipt.ppd", "receipt", true},
      {"receipt.ppd RECEIPT.ppd", "Receipt", "Receipt.ppd", "Receipt", false},
      {"receipt.ppd Receipt.ppd", "Receipt", "Receipt.ppd", "Receipt", true},
      {"Kitchen.ppd", "Receipt", "Receipt.ppd", "Receipt", false},
      {"receipt.ppd.O", "Receipt", "Receipt.ppd", "Receipt", false},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that files of an earlier case can't match.
    const Directories dirs;
    std::string names = c.files;
    for (std::size_t at = 0; at < names.size();) {
      // For the last name find gives npos, which min cuts to the size; at then passes the size and
      // the loop ends. "receipt.ppd RECEIPT.ppd" gives the ranges 0 to 11 and 12 to 23.
      const std::size_t end = std::min(names.find(' ', at), names.size());
      dirs.file("ppd/" + names.substr(at, end - at));
      at = end + 1;
    }
    queue_ppd found;
    lookup_refusal why;
    // True even where no file exists: a missing PPD is left for loading to report and isn't a
    // refusal.
    ASSERT_TRUE(find_queue_ppd(dirs.ppd(), c.asked, &found, &why))
        << c.files << ": " << why.message;
    EXPECT_EQ(found.path, dirs.ppd() + "/" + c.path) << c.files;
    EXPECT_EQ(found.queue, c.queue) << c.files;
    // An empty dir_path is how find_queue_ppd marks that it found no file.
    EXPECT_EQ(!found.dir_path.empty(), c.found) << c.files;
  }
}

// The link rule: a symbolic link is followed within the directory's tree,
// reached by its own name or by a link to it, and refused out of it.
TEST(FindQueuePpd, FollowsALinkOnlyWithinTheDirectorysTree) {
  const Directories dirs;
  std::filesystem::create_directories(dirs.path("ppd/models"));
  dirs.file("ppd/models/Model.ppd");
  dirs.link("models/Model.ppd", "ppd/Inside.ppd");
  dirs.file("elsewhere/Out.ppd");
  dirs.link(dirs.path("elsewhere/Out.ppd"), "ppd/Out.ppd");
  dirs.link("ppd", "linked");

  // Through "linked" the target's real path doesn't begin with the directory as named, so the
  // lookup succeeds only after the directory's own links are resolved.
  for (const std::string& dir : {dirs.ppd(), dirs.path("linked")}) {
    queue_ppd found;
    lookup_refusal why;
    ASSERT_TRUE(find_queue_ppd(dir, "Inside", &found, &why)) << why.message;
    EXPECT_EQ(found.path, dir + "/Inside.ppd");
    // The lookup gives a real path, so the expected one is made canonical too, in case the scratch
    // directory is itself reached through a link.
    EXPECT_EQ(file_to_load(found), std::filesystem::canonical(dirs.path("ppd/models/Model.ppd")));
    EXPECT_EQ(found.name, "Model.ppd");
  }
  queue_ppd found;
  lookup_refusal why;
  EXPECT_FALSE(find_queue_ppd(dirs.ppd(), "Out", &found, &why));
  EXPECT_EQ(why.fault, lookup_fault::outside);
  EXPECT_EQ(why.message, dirs.ppd() + "/Out.ppd: a symbolic link to " +
                             std::filesystem::canonical(dirs.path("elsewhere/Out.ppd")).string() +
                             ", outside " + dirs.ppd() + ", the one directory a run may write in");
}

TEST(FindQueuePpd, SaysAMalformedNameIsTheNamesFault) {
  const Directories dirs;
  queue_ppd found;
  lookup_refusal why;
  // The '/' is refused while the path is formed, before any file is looked for, so
  // elsewhere/Out.ppd needn't exist.
  EXPECT_FALSE(find_queue_ppd(dirs.ppd(), "../elsewhere/Out", &found, &why));
  EXPECT_EQ(why.fault, lookup_fault::malformed);
  EXPECT_EQ(why.message, "Printer name error(" + dirs.ppd() + "/../elsewhere/Out.ppd)");
}

// Two names of one file are one key, and the link says it is one.
TEST(IdentifyQueuePpd, GivesOneKeyToTwoNamesOfOneFile) {
  const Directories dirs;
  dirs.file("ppd/Receipt.ppd");
  dirs.link("Receipt.ppd", "ppd/Alias.ppd");
  dirs.file("ppd/Kitchen.ppd");
  ppd_identity receipt;
  ppd_identity alias;
  ppd_identity kitchen;
  ppd_identity in_other_case;
  ASSERT_TRUE(identify_queue_ppd(dirs.ppd(), "Receipt", &receipt));
  EXPECT_FALSE(receipt.linked);
  ASSERT_TRUE(identify_queue_ppd(dirs.ppd(), "Alias", &alias));
  EXPECT_TRUE(alias.linked);
  // No "kitchen.ppd" exists, so this goes the long way, through the search of the directory, and
  // must still reach the file that "Kitchen" names directly.
  ASSERT_TRUE(identify_queue_ppd(dirs.ppd(), "kitchen", &in_other_case));
  ASSERT_TRUE(identify_queue_ppd(dirs.ppd(), "Kitchen", &kitchen));
  // The alias has an inode of its own; the keys agree because the link is followed before device
  // and inode are taken.
  EXPECT_EQ(receipt.file, alias.file);
  EXPECT_NE(receipt.file, kitchen.file);
  EXPECT_EQ(kitchen.file, in_other_case.file);
  EXPECT_FALSE(identify_queue_ppd(dirs.ppd(), "Missing", &kitchen));
}
