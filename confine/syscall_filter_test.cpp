// SPDX-License-Identifier: Apache-2.0
#include "confine/syscall_filter.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace {

// Tests the filter in two ways. One test installs it in a forked child, makes real calls there and
// sends each errno back over a pipe, so the expectations are checked in a parent that stays
// unfiltered. The other installs nothing: it takes the program as data, runs it in a small
// interpreter over call numbers 0 to 1023, and compares each verdict with the table from
// filter_checks().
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
  // A failed fork takes the parent's path: with the only write end closed, the read meets the end
  // at once and the result is empty.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // Without CAP_SYS_ADMIN the kernel takes a filter only once no_new_privs is set, so the order
    // matters. Neither can be undone, hence the child.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        install_syscall_filter().outcome != filter_outcome::installed) {
      ::_exit(1);
    }
    for (const probe& each : probes) {
      // errno is taken before the write below, which could change it.
      const int error = each.call() < 0 ? errno : 0;
      if (::write(ends[1], &error, sizeof error) != sizeof error) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  // The read ends only when no write end is left open, so the parent had to close its own first or
  // it would wait forever. A child that stops early gives a shorter vector, not an error.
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
  // Opened before the fork, so the child inherits it and the descriptor probes work on this same
  // file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const timespec times[2] = {{1, 0}, {1, 0}};
  // Taken before the fork: in the child getpid() gives the child's number, which is the one the
  // installed filter lets through.
  const pid_t parent = ::getpid();
  // unshare with no flags and kill with signal 0 change nothing even if let through. TIOCGWINSZ on
  // a regular file gives ENOTTY, which shows that the call reached the file and was not stopped by
  // the filter.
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
  // Must stop the test here: the loop indexes errors by the probes' count.
  ASSERT_EQ(errors.size(), probes.size()) << "the filter was not installed";
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(errors[i], probes[i].error) << probes[i].name;
  }
}

// A classic BPF machine of the instructions the filter uses: what it
// decides of one call.
uint32_t run_filter(const std::vector<sock_filter>& code, const seccomp_data& call) {
  uint32_t accumulator = 0;
  uint32_t index = 0;
  uint32_t memory[BPF_MEMWORDS] = {};
  // Jumps count from the next instruction, and the loop's own increment supplies that one. The
  // architecture test at 1 with jt 1 goes to 2, then 3, past the refusal at 2.
  for (std::size_t at = 0; at < code.size(); ++at) {
    const sock_filter& step = code[at];
    switch (step.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&call) + step.k, 4);
        break;
      case BPF_LD | BPF_IMM:
        accumulator = step.k;
        break;
      case BPF_LD | BPF_MEM:
        accumulator = memory[step.k];
        break;
      case BPF_ST:
        memory[step.k] = accumulator;
        break;
      case BPF_MISC | BPF_TAX:
        index = accumulator;
        break;
      case BPF_MISC | BPF_TXA:
        accumulator = index;
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        accumulator &= step.k;
        break;
      case BPF_ALU | BPF_RSH | BPF_K:
        accumulator >>= step.k;
        break;
      case BPF_ALU | BPF_LSH | BPF_X:
        // 0xdead equals neither verdict the tests expect, so a program that strays fails its
        // comparison.
        if (index >= 32) return 0xdead;  // a shift the kernel leaves undefined
        accumulator <<= index;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        at += accumulator == step.k ? step.jt : step.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        at += accumulator >= step.k ? step.jt : step.jf;
        break;
      // Tests the call's single bit against its word's mask: call 41 is word 41 >> 5 = 1, bit 41 &
      // 31 = 9, so the accumulator holds 0x200.
      case BPF_JMP | BPF_JSET | BPF_K:
        at += (accumulator & step.k) != 0 ? step.jt : step.jf;
        break;
      case BPF_RET | BPF_K:
        return step.k;
      default:
        return 0xdead;  // an instruction this machine does not know
    }
  }
  return 0xdead;  // ran off the end, which the kernel refuses
}

// Every call number, as its rule says: the bitmap and the checks of
// arguments reach each, and nothing else is refused.
TEST(SyscallFilter, DecidesEveryCallAsItsTableSays) {
  const filter_table table = filter_checks();
  if (table.arch == 0) GTEST_SKIP() << "no filter for this architecture";
  // Only a number written into the program; no such process need exist. It must differ from the 1
  // used below as another process.
  const pid_t own = 4242;
  const std::vector<sock_filter> code = filter_program_for(own);
  constexpr uint32_t allowed = SECCOMP_RET_ALLOW;
  constexpr uint32_t refused = SECCOMP_RET_ERRNO | EPERM;
  const auto decision = [&](uint32_t nr, uint64_t first, uint64_t second) {
    seccomp_data call{};
    call.nr = static_cast<int>(nr);
    call.arch = table.arch;
    call.args[0] = first;
    call.args[1] = second;
    return run_filter(code, call);
  };
  // The highest refused call is 467, in word 14, so numbers from 480 up match no word and must
  // come out allowed.
  for (uint32_t nr = 0; nr < 1024; ++nr) {
    const auto named = std::find_if(table.checks.begin(), table.checks.end(),
                                    [nr](const filter_check& each) { return each.call == nr; });
    SCOPED_TRACE("call " + std::to_string(nr));
    if (named == table.checks.end()) {
      EXPECT_EQ(decision(nr, 0, 0), allowed);
      continue;
    }
    switch (named->rule) {
      case filter_rule::refused:
        EXPECT_EQ(decision(nr, 0, 0), refused);
        break;
      case filter_rule::to_itself:
        EXPECT_EQ(decision(nr, own, 0), allowed);
        // The low half is still 4242; only the high half differs, so this fails if the filter
        // compares 32 bits alone.
        EXPECT_EQ(decision(nr, own + (uint64_t{1} << 32), 0), refused);
        EXPECT_EQ(decision(nr, 1, 0), refused);
        break;
      case filter_rule::without_path:
        EXPECT_EQ(decision(nr, 0, 0), allowed);
        EXPECT_EQ(decision(nr, 0, 0x1000), refused);
        // A path pointer whose low half is zero must still count as given.
        EXPECT_EQ(decision(nr, 0, uint64_t{1} << 32), refused);
        break;
      case filter_rule::ioctl:
        EXPECT_EQ(decision(nr, 0, TIOCGWINSZ), allowed);
        EXPECT_EQ(decision(nr, 0, TIOCSTI), refused);
        EXPECT_EQ(decision(nr, 0, TIOCLINUX), refused);
        break;
    }
  }
  // One below the x32 bit, so the bitmap lookup decides it and not that check.
  EXPECT_EQ(decision(0x3fffffff, 0, 0), allowed) << "a call far past every word";
  seccomp_data foreign{};
  // The call number stays 0, which is allowed on the right architecture, so the refusal comes from
  // the mark alone.
  foreign.arch = table.arch ^ 1;
  EXPECT_EQ(run_filter(code, foreign), refused) << "another architecture's call";
#if defined(__x86_64__)
  EXPECT_EQ(decision(0x40000000 | 1, 0, 0), refused) << "an x32 call";
#endif
}

}  // namespace
