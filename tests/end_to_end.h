// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the end-to-end tests share: a fixture that gives each test a scratch
// /etc/cups/ppd and an empty list of kept lengths, as root in the private
// mount namespace the tests' main enters, and helpers to make PPDs and look
// at what the tool leaves.

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/tool_runner.h"

namespace fs = std::filesystem;

// U+FFFD in UTF-8: what JSON gives for a byte that is not UTF-8.
inline const std::string replacement_character = "\xEF\xBF\xBD";

inline const std::string ppd_dir = "/etc/cups/ppd";
inline const std::string usage =
    "Usage: zor_set_custompage [CUPS PrinterName] [Height]\n"
    "    [CUPS PrinterName] : PPD FileName\n"
    "                         see /etc/cups/ppd directory\n"
    "    [Height] : Paper Length (Unit=mm)\n";
inline const std::string store_rights_error =
    "Failed to create a custom paper.\nThis setting needs superuser privileges.\n";

inline std::string fixture(const std::string& name) {
  return read_file(std::string(FIXTURE_DIR) + "/" + name);
}

inline std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::string remove_line(std::string text, const std::string& start) {
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

inline gid_t lp_group() {
  const group* lp = ::getgrnam("lp");
  return lp != nullptr ? lp->gr_gid : 7;
}

struct file_facts {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

inline file_facts facts_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode & 07777, info.st_uid, info.st_gid};
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    char scratch_template[] = "/tmp/zor-ppd-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch_template), nullptr);
    scratch_ = scratch_template;
    ASSERT_EQ(::chmod(scratch_.c_str(), 0755), 0);
    ASSERT_EQ(::mount(scratch_.c_str(), ppd_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // Nothing is written unless /etc/cups/ppd is now the scratch directory.
    struct stat scratch_info {};
    struct stat ppd_dir_info {};
    ASSERT_EQ(::stat(scratch_.c_str(), &scratch_info), 0);
    ASSERT_EQ(::stat(ppd_dir.c_str(), &ppd_dir_info), 0);
    ASSERT_EQ(scratch_info.st_dev, ppd_dir_info.st_dev);
    ASSERT_EQ(scratch_info.st_ino, ppd_dir_info.st_ino);
    // Each test starts with no length kept.
    for (const auto& entry : fs::directory_iterator(kept_lengths_dir)) fs::remove_all(entry);
  }

  void TearDown() override {
    while (mounts_-- > 0) ::umount2(ppd_dir.c_str(), MNT_DETACH);
    ::umount2(ppd_dir.c_str(), MNT_DETACH);
    fs::remove_all(scratch_);
  }

  // A PPD as cupsd leaves it: root:lp, 0640.
  std::string add_queue(const std::string& name, const std::string& text, mode_t mode = 0640,
                        gid_t group = lp_group()) {
    const std::string path = ppd_dir + "/" + name + ".ppd";
    write_file(path, text);
    EXPECT_EQ(::chown(path.c_str(), 0, group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // Mounts a fresh file system over the scratch directory (for a full disk).
  void mount_over(const char* type, const char* data) {
    ASSERT_EQ(::mount(type, ppd_dir.c_str(), type, 0, data), 0);
    ++mounts_;
  }

  void make_read_only() {
    ASSERT_EQ(::mount(ppd_dir.c_str(), ppd_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    ++mounts_;
    ASSERT_EQ(::mount(nullptr, ppd_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);
  }

  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(ppd_dir)) names.insert(entry.path().filename());
    return names;
  }

 private:
  std::string scratch_;
  int mounts_ = 0;
};

// The six values of a fixture's custom size, old and new.
struct custom_size {
  std::string mm;    // "72mm * 200mm"
  std::string pts;   // "204 567"
  std::string area;  // "0 0 204 567"
};

inline std::string with_custom_size(std::string text, const custom_size& from,
                                    const custom_size& to) {
  for (const char* entry : {"*PageSize", "*PageRegion"}) {
    text = replace_first(text,
                         std::string(entry) + " SELECTPAPERXXMM/Custom Paper Size(" + from.mm +
                             "): \"<</PageSize[" + from.pts + "]",
                         std::string(entry) + " SELECTPAPERXXMM/Custom Paper Size(" + to.mm +
                             "): \"<</PageSize[" + to.pts + "]");
  }
  text = replace_first(text, "*ImageableArea SELECTPAPERXXMM: \"" + from.area + "\"",
                       "*ImageableArea SELECTPAPERXXMM: \"" + to.area + "\"");
  return replace_first(text, "*PaperDimension SELECTPAPERXXMM: \"" + from.pts + "\"",
                       "*PaperDimension SELECTPAPERXXMM: \"" + to.pts + "\"");
}

struct times_and_inode {
  ino_t inode;
  timespec modified;
  timespec changed;
};

inline times_and_inode times_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim, info.st_ctim};
}

inline bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline const std::string kept_path = std::string(kept_lengths_dir) + "/kept-lengths";
inline const std::string kept_lock_path = std::string(kept_lengths_dir) + "/lock";

// The kept lengths' directory on a read-only mount of itself.
inline void make_kept_lengths_read_only() {
  ASSERT_EQ(::mount(kept_lengths_dir, kept_lengths_dir, nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, kept_lengths_dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0);
}
inline const std::string kept_header =
    "# Lengths set with zor_set_custompage, set again by zor_set_custompage --apply when a\n"
    "# PPD is replaced; one queue a line: QUEUE LENGTH_MM. zor_set_custompage --forget QUEUE\n"
    "# drops one.\n";

inline std::string kept_now() {
  std::error_code ec;
  return fs::exists(kept_path, ec) ? read_file(kept_path) : "(none)";
}
