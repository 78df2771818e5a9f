// SPDX-License-Identifier: Apache-2.0
#include "confine/landlock.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Opens path with flags in a child restricted by the rules: errno, or 0.
int opened_under(const landlock_rules& rules, const std::string& path, int flags) {
  // A Landlock restriction cannot be lifted, so each case gets a child of its own and the test
  // process stays free to make and open files.
  const pid_t child = ::fork();
  if (child == 0) {
    // Without CAP_SYS_ADMIN the kernel restricts only a process that has no_new_privs set. 255
    // marks a failed setup and matches no expected error.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        restrict_with_landlock(rules).outcome != landlock_outcome::restricted) {
      ::_exit(255);
    }
    // The exit status carries errno back; it holds 8 bits, enough for the EACCES and ENOENT
    // expected here.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    ::_exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST(Landlock, FilesOnlyWhereTheActionWorks) {
  if (landlock_offered().outcome != landlock_outcome::restricted) {
    GTEST_SKIP() << "no Landlock here: " << landlock_offered().error;
  }
  const scratch_directory scratch{"zor-landlock"};
  const fs::path writes = scratch.path / "writes";
  const fs::path reads = scratch.path / "reads";
  fs::create_directories(writes);
  fs::create_directories(reads);
  // These files must exist beforehand: a missing one would give ENOENT, not the EACCES that shows
  // Landlock at work.
  write_file(reads / "file", "");
  write_file(writes / "file", "");
  write_file(scratch.path / "outside", "");
  // "none" is never made: its open fails with ENOENT, and restrict_with_landlock skips the rule
  // instead of refusing them all.
  const landlock_rules rules{{writes.string()}, {reads.string(), (scratch.path / "none").string()}};
  const struct {
    fs::path path;
    int flags;
    int error;
  } cases[] = {
      {writes / "file", O_RDONLY, 0},
      {writes / "file", O_WRONLY, 0},
      {writes / "new", O_WRONLY | O_CREAT, 0},
      {writes, O_RDONLY | O_DIRECTORY, 0},
      {reads / "file", O_RDONLY, 0},
      {reads / "file", O_WRONLY, EACCES},
      {reads / "new", O_WRONLY | O_CREAT, EACCES},
      {scratch.path / "outside", O_RDONLY, EACCES},
      {scratch.path, O_RDONLY | O_DIRECTORY, EACCES},
      // No rule, and no need of one: what is not there.
      {scratch.path / "none" / "file", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opened_under(rules, c.path.string(), c.flags), c.error)
        << c.path << " with flags " << c.flags;
  }
}

}  // namespace
