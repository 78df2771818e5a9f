// SPDX-License-Identifier: Apache-2.0
// What each wall a storing run puts up costs, timed apart: no_new_privs,
// Landlock, the capabilities and the system-call filter, each step timed
// inside a child that this program starts anew (a run's pages are faulted
// in as a new process's are, not copied from a parent's), and the child's
// whole life (started to reaped, so that what the kernel frees at exit
// counts) against a child that puts up none. As root: capabilities are
// given up only there.
//   walls ROUNDS

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "confine/capabilities.h"
#include "confine/landlock.h"
#include "confine/syscall_filter.h"

namespace {

int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

enum step : std::size_t {
  privileges_step,
  landlock_step,
  capabilities_step,
  filter_step,
  step_count
};
constexpr std::array<const char*, step_count> step_names = {"no_new_privs", "Landlock",
                                                            "capabilities", "system-call filter"};

struct child_times {
  std::array<int64_t, step_count> step_ns{};
  int64_t life_ns = 0;  // fork to reaped, as the parent sees it
};

// Each step as a storing run takes it; the child exits with 1 if one
// was not taken, so that a figure is never of a wall that was not put up.
[[noreturn]] void put_up_walls(int out, const landlock_rules& rules) {
  std::array<int64_t, step_count> ns{};
  int64_t start = now_ns();
  const bool privileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  ns[privileges_step] = now_ns() - start;
  start = now_ns();
  const landlock_result landlock = restrict_with_landlock(rules);
  ns[landlock_step] = now_ns() - start;
  start = now_ns();
  const capabilities_result capabilities = drop_capabilities(kept_capabilities::store);
  ns[capabilities_step] = now_ns() - start;
  start = now_ns();
  const filter_result filter = install_syscall_filter();
  ns[filter_step] = now_ns() - start;
  const bool taken = privileges && landlock.outcome == landlock_outcome::restricted &&
                     capabilities.outcome == capabilities_outcome::dropped &&
                     filter.outcome == filter_outcome::installed;
  const bool written = ::write(out, ns.data(), sizeof ns) == static_cast<ssize_t>(sizeof ns);
  ::_exit(taken && written ? 0 : 1);
}

// The child's end of the pipe, as the child finds it.
constexpr int child_out = 3;

bool run_child(const char* self, bool walls, const std::string& base, child_times* times) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return false;
  const int64_t start = now_ns();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::dup2(pipe_ends[1], child_out) != child_out) ::_exit(1);
    const char* mode = walls ? "--walls" : "--none";
    ::execl(self, self, mode, base.c_str(), static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  times->life_ns = now_ns() - start;
  const ssize_t got = ::read(pipe_ends[0], times->step_ns.data(), sizeof times->step_ns);
  ::close(pipe_ends[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return !walls || got == static_cast<ssize_t>(sizeof times->step_ns);
}

double median_us(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[values.size() / 2]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--none") return 0;
  if (argc == 3 && std::string(argv[1]) == "--walls") {
    const std::string base = argv[2];
    put_up_walls(child_out, {{base + "/ppd", base + "/state"}, {base}});
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds < 1 || ::geteuid() != 0) {
    std::fprintf(stderr, "usage: walls ROUNDS (as root)\n");
    return 2;
  }
  // A set's rules (in the child): the PPDs' directory and the state's,
  // written; the rest of what a run reads stands in one directory read.
  char writable[] = "/tmp/walls-XXXXXX";
  if (::mkdtemp(writable) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string base = writable;
  const std::string ppd_dir = base + "/ppd";
  const std::string state_dir = base + "/state";
  if (::mkdir(ppd_dir.c_str(), 0755) != 0 || ::mkdir(state_dir.c_str(), 0755) != 0) {
    std::perror("mkdir");
    return 1;
  }

  std::array<std::vector<int64_t>, step_count> steps;
  std::vector<int64_t> walled_life;
  std::vector<int64_t> bare_life;
  bool failed = false;
  // In turn, so that a drift of the machine touches both alike.
  for (int round = 0; round < rounds && !failed; ++round) {
    child_times walled;
    child_times bare;
    if (!run_child("/proc/self/exe", true, base, &walled) ||
        !run_child("/proc/self/exe", false, base, &bare)) {
      failed = true;
      break;
    }
    for (std::size_t s = 0; s < step_count; ++s) steps[s].push_back(walled.step_ns[s]);
    walled_life.push_back(walled.life_ns);
    bare_life.push_back(bare.life_ns);
  }
  ::rmdir(ppd_dir.c_str());
  ::rmdir(state_dir.c_str());
  ::rmdir(base.c_str());
  if (failed) {
    std::fprintf(stderr, "walls: a child did not put up every wall (Landlock and seccomp?)\n");
    return 1;
  }
  std::printf("medians of %d children, in microseconds\n", rounds);
  for (std::size_t s = 0; s < step_count; ++s) {
    std::printf("%-20s %8.1f\n", step_names[s], median_us(steps[s]));
  }
  std::printf("%-20s %8.1f\n", "child with walls", median_us(walled_life));
  std::printf("%-20s %8.1f\n", "child without", median_us(bare_life));
  return 0;
}
