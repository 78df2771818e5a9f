// SPDX-License-Identifier: Apache-2.0
#include "confine/syscall_filter.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace {

struct probe {
  const char* name;
  std::function<long()> call;
  int error;  // expected errno; 0: allowed
};

// Runs the probes in a child that installed the filter (a filter is for
// good): each one's errno, or 0, in order; empty when it was not installed.
std::vector<int> filtered(const std::vector<probe>& probes) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        install_syscall_filter().outcome != filter_outcome::installed) {
      ::_exit(1);
    }
    for (const probe& each : probes) {
      const int error = each.call() < 0 ? errno : 0;
      if (::write(ends[1], &error, sizeof error) != sizeof error) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::vector<int> errors;
  int error = 0;
  while (::read(ends[0], &error, sizeof error) == sizeof error) errors.push_back(error);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return errors;
}

TEST(SyscallFilter, RefusesWhatNoActionNeedsAndNothingAStoreUses) {
  if (filter_offered().outcome != filter_outcome::installed) {
    GTEST_SKIP() << "no system-call filter here: " << filter_offered().error;
  }
  const scratch_directory scratch{"zor-filter"};
  const std::string file = (scratch.path / "file").string();
  write_file(file, "text");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const timespec times[2] = {{1, 0}, {1, 0}};
  const pid_t parent = ::getpid();
  const std::vector<probe> probes = {
      {"a socket", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0); }, EPERM},
      {"chmod by path", [&] { return ::chmod(file.c_str(), 0600); }, EPERM},
      {"fchownat by path", [&] { return ::fchownat(AT_FDCWD, file.c_str(), 0, 0, 0); }, EPERM},
      {"utimensat by path", [&] { return ::utimensat(AT_FDCWD, file.c_str(), times, 0); }, EPERM},
      {"truncate by path", [&] { return ::truncate(file.c_str(), 0); }, EPERM},
      {"io_uring_setup", [] { return ::syscall(SYS_io_uring_setup, 0, nullptr); }, EPERM},
      {"execve", [] { return ::syscall(SYS_execve, "/bin/true", nullptr, nullptr); }, EPERM},
      {"unshare", [] { return ::syscall(SYS_unshare, 0); }, EPERM},
      {"a signal to another process", [&] { return ::kill(parent, 0); }, EPERM},
      {"TIOCSTI", [&] { return ::ioctl(fd, TIOCSTI, "x"); }, EPERM},
      // What a store uses, through its own descriptor.
      {"fchmod", [&] { return ::fchmod(fd, 0640); }, 0},
      {"fchown", [&] { return ::fchown(fd, ::geteuid(), ::getegid()); }, 0},
      {"futimens", [&] { return ::futimens(fd, times); }, 0},
      {"a signal to itself", [] { return ::kill(::getpid(), 0); }, 0},
      {"another ioctl, for the file's own answer", [&] { return ::ioctl(fd, TIOCGWINSZ, nullptr); },
       ENOTTY},
  };
  const std::vector<int> errors = filtered(probes);
  ::close(fd);
  ASSERT_EQ(errors.size(), probes.size()) << "the filter was not installed";
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(errors[i], probes[i].error) << probes[i].name;
  }
}

}  // namespace
