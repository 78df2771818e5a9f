// SPDX-License-Identifier: Apache-2.0
#include "confine/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/said_of.h"
#include "base/unique_fd.h"

namespace {

// The access rights by their bit, from the kernel's ABI; the headers of an
// older kernel lack the later ones.
constexpr uint64_t fs_execute = 1ULL << 0;
constexpr uint64_t fs_write_file = 1ULL << 1;
constexpr uint64_t fs_remove_dir = 1ULL << 4;
constexpr uint64_t fs_remove_file = 1ULL << 5;
constexpr uint64_t fs_make_char = 1ULL << 6;
constexpr uint64_t fs_make_dir = 1ULL << 7;
constexpr uint64_t fs_make_reg = 1ULL << 8;
constexpr uint64_t fs_make_sock = 1ULL << 9;
constexpr uint64_t fs_make_fifo = 1ULL << 10;
constexpr uint64_t fs_make_block = 1ULL << 11;
constexpr uint64_t fs_make_sym = 1ULL << 12;
constexpr uint64_t fs_refer = 1ULL << 13;     // ABI 2
constexpr uint64_t fs_truncate = 1ULL << 14;  // ABI 3
constexpr uint64_t net_bind_tcp = 1ULL << 0;  // ABI 4
constexpr uint64_t net_connect_tcp = 1ULL << 1;

constexpr uint64_t fs_writes = fs_write_file | fs_remove_dir | fs_remove_file | fs_make_char |
                               fs_make_dir | fs_make_reg | fs_make_sock | fs_make_fifo |
                               fs_make_block | fs_make_sym;

// What a run does where it may write: regular files made (by name, or
// linked from an unnamed one), written, renamed within the directory and
// removed. Never a device node, a FIFO, a socket, a link or a directory: a
// block device made beside the PPD would open the whole disk.
constexpr uint64_t fs_granted = fs_make_reg | fs_write_file | fs_remove_file;

struct ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // read from ABI 4 on
};

struct __attribute__((packed)) path_beneath_attr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// The ABI the system offers; 0, with why not in *not_offered: a kernel
// without it (not built, or off at boot), or a system-call filter that
// refuses it (systemd-nspawn's refuses it with EPERM).
int landlock_abi(std::string* not_offered) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi > 0) return static_cast<int>(abi);
  *not_offered = errno == ENOSYS || errno == EOPNOTSUPP ? std::string("the kernel has none")
                                                        : said_of("landlock_create_ruleset", errno);
  return 0;
}

std::string refusal(const char* call) { return said_of(call, errno); }

// The writes that this ABI knows; each one it knows is denied unless a rule
// allows it.
uint64_t handled_writes(int abi) {
  uint64_t writes = fs_writes;
  if (abi >= 2) writes |= fs_refer;
  if (abi >= 3) writes |= fs_truncate;
  return writes;
}

}  // namespace

confinement confinement_available(const mounts_result& mounts) {
  confinement available;
  available.mounts = mounts;
  available.landlock_abi = landlock_abi(&available.landlock_not_offered);
  available.network = available.landlock_abi >= 4;
  available.no_new_privs = true;
  return available;
}

confinement confine(const std::vector<std::string>& writable_dirs) {
  confinement confined;
  confined.mounts = make_mounts_read_only(writable_dirs);
  confined.no_new_privs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (!confined.no_new_privs) {
    confined.landlock_refused = refusal("prctl");
    return confined;
  }
  const int abi = landlock_abi(&confined.landlock_not_offered);
  if (abi == 0) return confined;

  const uint64_t writes = handled_writes(abi);
  const ruleset_attr attr{writes | fs_execute, net_bind_tcp | net_connect_tcp};
  const std::size_t attr_size = abi >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
  const unique_fd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0)));
  if (!ruleset) {
    confined.landlock_refused = refusal("landlock_create_ruleset");
    return confined;
  }
  // All or nothing: a rule that could not be added would fail the run
  // where it writes, for want of confinement rather than of rights.
  for (const std::string& dir : writable_dirs) {
    const unique_fd beneath(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!beneath) {
      confined.landlock_refused = said_of(dir, errno);
      return confined;
    }
    const path_beneath_attr rule{fs_granted, beneath.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) !=
        0) {
      confined.landlock_refused = refusal("landlock_add_rule");
      return confined;
    }
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    confined.landlock_refused = refusal("landlock_restrict_self");
    return confined;
  }
  confined.landlock_abi = abi;
  confined.network = abi >= 4;
  return confined;
}

std::string describe(const confinement& confined) {
  std::string text;
  if (confined.landlock_abi == 0) {
    text = "no Landlock (" + confined.landlock_not_offered + ")";
  } else {
    text = "Landlock ABI " + std::to_string(confined.landlock_abi) +
           ": writes only where a run writes, no program started";
    text += confined.network ? ", no TCP" : ", TCP not limited";
  }
  switch (confined.mounts.state) {
    case mounts_state::read_only:
    case mounts_state::given:
      text += "; metadata changes only where a run writes";
      break;
    case mounts_state::not_root:
      break;
    case mounts_state::not_offered:
    case mounts_state::refused:
      text += "; metadata changes not limited (" + confined.mounts.error + ")";
      break;
  }
  text += confined.no_new_privs ? "; no new privileges" : "";
  return text;
}

std::string unconfined_warning(const confinement& confined) {
  std::string said;
  if (!confined.landlock_refused.empty()) {
    said = "This run could not confine itself with Landlock (" + confined.landlock_refused +
           "); it goes on without";
  }
  if (confined.mounts.state == mounts_state::refused) {
    said += said.empty() ? "" : "\n";
    said +=
        "This run could not keep its changes of mode, owner, attributes and times to where "
        "it writes (" +
        confined.mounts.error + "); it goes on without";
  }
  return said;
}

std::string not_offered(const confinement& available) {
  std::string lacking;
  if (available.landlock_abi == 0) lacking = "Landlock (" + available.landlock_not_offered + ")";
  if (available.mounts.state == mounts_state::not_offered) {
    lacking += lacking.empty() ? "" : "; ";
    lacking += "a view of the mounts of its own (" + available.mounts.error + ")";
  }
  return lacking;
}
