// SPDX-License-Identifier: Apache-2.0
#include "store/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/file_text.h"
#include "tests/scratch_store.h"

namespace fs = std::filesystem;

namespace {

// Replaces a file "f" in a scratch directory through replace_file and checks the failed step, the
// text at the name and the names left in the directory. open_original must run first, since it
// keeps the descriptor and fstat that replace() passes on as the file that was read. Whatever a
// test does to "f" after that counts as another program's work. The iovecs from spans() point into
// the caller's strings, which must outlive the call and stay unmodified.
std::vector<iovec> spans(std::vector<std::string>& parts) {
  std::vector<iovec> content;
  content.reserve(parts.size());
  for (std::string& part : parts) content.push_back({part.data(), part.size()});
  return content;
}

class FileReplace : public ScratchStore {
 protected:
  // The file "f" as a reader holds it: open, and its fstat.
  void open_original(const std::string& text, mode_t mode) {
    write_file(dir_ / "f", text);
    // Set explicitly because the umask may narrow the mode at creation, and before the fstat
    // below, because chmod moves the ctime.
    ASSERT_EQ(::chmod((dir_ / "f").c_str(), mode), 0);
    original_fd_ = unique_fd(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(original_fd_);
    ASSERT_EQ(::fstat(original_fd_.get(), &original_), 0);
  }

  // parts is a copy of its own because an iovec needs a non-const pointer; it lives until
  // replace_file has returned. The null modified_time gives the new file the current time.
  replace_result replace(std::vector<std::string> parts, std::function<bool()> first = {}) {
    const std::vector<iovec> content = spans(parts);
    return replace_file(
        runs_lock(), {dir_fd_.get(), "f", original_fd_.get(), &original_, nullptr, first}, content);
  }

  // directory_iterator skips only "." and "..", so a leftover under a dot name shows up here too.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  unique_fd original_fd_;
  struct stat original_ {};
};

TEST_F(FileReplace, WritesEverySpanAndKeepsOwnerGroupAndMode) {
  open_original("old text", 0640);
  // Another owner and group where the test may give them (as root).
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 4321 : ::geteuid();
  const gid_t group = root ? 12345 : ::getegid();
  ASSERT_EQ(::chown((dir_ / "f").c_str(), owner, group), 0);
  // chown moved the ctime, so the fstat from open_original is stale; without this one the replace
  // would report `changed`.
  ASSERT_EQ(::fstat(original_fd_.get(), &original_), 0);
  const std::string big(3 << 20, 'b');  // more than one write may take
  // The empty part becomes a zero-length iovec between two filled ones: 5 + 3145728 + 5 bytes are
  // expected in all.
  const replace_result result = replace({"head ", "", big, " tail"});
  ASSERT_EQ(result.failed, replace_step::none) << std::strerror(result.error_number);
  EXPECT_EQ(read_file(dir_ / "f"), "head " + big + " tail");
  struct stat now {};
  ASSERT_EQ(::stat((dir_ / "f").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, owner);
  EXPECT_EQ(now.st_gid, group);
  // original_fd_ still holds the old inode, so its number cannot have been reused for the new
  // file.
  EXPECT_NE(now.st_ino, original_.st_ino) << "a new file, renamed into place";
  EXPECT_EQ(entries(), std::set<std::string>{"f"});
}

TEST_F(FileReplace, AFailedCreationChangesNothing) {
  open_original("old text", 0640);
  // A descriptor of a regular file passed as dir_fd: a relative name cannot be resolved against
  // it, which gives ENOTDIR.
  const unique_fd not_a_directory(::open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC));
  std::string part = "new";
  const iovec content{part.data(), part.size()};
  const replace_result result = replace_file(
      runs_lock(), {not_a_directory.get(), "f", original_fd_.get(), &original_, nullptr, {}},
      {&content, 1});
  EXPECT_EQ(result.failed, replace_step::create);
  EXPECT_EQ(result.error_number, ENOTDIR);
  EXPECT_EQ(read_file(dir_ / "f"), "old text");
  EXPECT_EQ(entries(), std::set<std::string>{"f"});
}

// What must be durable first is done before the new file takes the name,
// and refusing it stores nothing and leaves no file.
TEST_F(FileReplace, DoesWhatComesFirstBeforeTheNewFileIsPlaced) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    open_original("old text", 0640);
    std::string at_name_then;
    std::set<std::string> entries_then;
    // The callback looks at the directory in the middle of the replace; its findings are checked
    // after the call.
    const replace_result result = replace({"new text"}, [&] {
      at_name_then = read_file(dir_ / "f");
      entries_then = entries();
      return accepted;
    });
    EXPECT_EQ(at_name_then, "old text");
    // Holds where the file system can make a file without a name; elsewhere a named new file would
    // show here.
    EXPECT_EQ(entries_then, std::set<std::string>{"f"}) << "the new file had no name yet";
    EXPECT_EQ(result.failed, accepted ? replace_step::none : replace_step::declined);
    EXPECT_EQ(read_file(dir_ / "f"), accepted ? "new text" : "old text");
    EXPECT_EQ(entries(), std::set<std::string>{"f"});
  }
}

TEST_F(FileReplace, NeverUndoesAnotherWriter) {
  // Each case changes something else that the fstat recorded: the rename brings another inode, and
  // the write in place keeps the inode but grows the file from 8 bytes to 12.
  const struct {
    const char* name;
    void (*other_writer)(const fs::path& file);
    const char* left;  // what the file holds afterwards; nullptr: no file
  } cases[] = {
      {"replaced by a rename",
       [](const fs::path& file) {
         write_file(file.string() + ".other", "other writer");
         fs::rename(file.string() + ".other", file);
       },
       "other writer"},
      {"written in place", [](const fs::path& file) { write_file(file, "other writer"); },
       "other writer"},
      // Size and mtime stay; only the ctime tells.
      {"given another mode", [](const fs::path& file) { ::chmod(file.c_str(), 0604); }, "old text"},
      {"removed", [](const fs::path& file) { fs::remove(file); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_original("old text", 0640);
    c.other_writer(dir_ / "f");
    // Taken after the other writer is done, to compare with what the replace leaves. For the
    // removed file the stat fails and this stays zero, but that case ends before it is used.
    struct stat before {};
    ::stat((dir_ / "f").c_str(), &before);
    const replace_result result = replace({"new text"});
    EXPECT_EQ(result.failed, replace_step::changed);
    if (c.left == nullptr) {
      // A removed file must not come back, neither as the new text nor under a leftover's name.
      EXPECT_EQ(entries(), std::set<std::string>{});
      continue;
    }
    EXPECT_EQ(read_file(dir_ / "f"), c.left);
    struct stat after {};
    ASSERT_EQ(::stat((dir_ / "f").c_str(), &after), 0);
    // The same inode shows that the other writer's own file is at the name, not a copy of its
    // text.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entries(), std::set<std::string>{"f"});
  }
}

TEST_F(FileReplace, SettlesWhatStoppedRunsLeftFirst) {
  open_original("old text", 0640);
  // One name for each fate: "f.O" lacks the prefix and is left alone, the "-new" name is removed,
  // and the prefix with twelve letters and nothing after them is set aside.
  write_file(dir_ / "f.O", "not ours");
  write_file(dir_ / pending_name("ABCDEFGHIJ01"), "left by a stopped run");
  write_file(dir_ / ".zor_set_custompage.zzzzzzzzzzzz", "nothing accounts for it");
  const replace_result result = replace({"new text"});
  ASSERT_EQ(result.failed, replace_step::none);
  ASSERT_EQ(result.set_aside.size(), 1u);
  // The name set aside ends in a random part, so it is taken from the result.
  EXPECT_EQ(read_file(dir_ / result.set_aside[0].name), "nothing accounts for it");
  EXPECT_EQ(entries(), (std::set<std::string>{"f", "f.O", result.set_aside[0].name}));
}

}  // namespace
