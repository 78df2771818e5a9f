// SPDX-License-Identifier: Apache-2.0
#include "confine/landlock.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "base/said_of.h"
#include "base/unique_fd.h"
#include "confine/leak_checked.h"

// Numbers of the unified system call table (the same on every architecture
// since Linux 5.1), for headers older than the kernel.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

namespace {

// The access rights by their bit, from the kernel's ABI; the headers of an
// older kernel lack the later ones.
constexpr uint64_t fs_execute = 1ULL << 0;
constexpr uint64_t fs_write_file = 1ULL << 1;
constexpr uint64_t fs_read_file = 1ULL << 2;
constexpr uint64_t fs_read_dir = 1ULL << 3;
constexpr uint64_t fs_remove_dir = 1ULL << 4;
constexpr uint64_t fs_remove_file = 1ULL << 5;
constexpr uint64_t fs_make_char = 1ULL << 6;
constexpr uint64_t fs_make_dir = 1ULL << 7;
constexpr uint64_t fs_make_reg = 1ULL << 8;
constexpr uint64_t fs_make_sock = 1ULL << 9;
constexpr uint64_t fs_make_fifo = 1ULL << 10;
constexpr uint64_t fs_make_block = 1ULL << 11;
constexpr uint64_t fs_make_sym = 1ULL << 12;
constexpr uint64_t fs_refer = 1ULL << 13;      // ABI 2
constexpr uint64_t fs_truncate = 1ULL << 14;   // ABI 3
constexpr uint64_t fs_ioctl_dev = 1ULL << 15;  // ABI 5
constexpr uint64_t net_bind_tcp = 1ULL << 0;   // ABI 4
constexpr uint64_t net_connect_tcp = 1ULL << 1;
constexpr uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr uint64_t scope_signal = 1ULL << 1;

constexpr uint32_t create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

constexpr uint64_t fs_abi_1 = fs_execute | fs_write_file | fs_read_file | fs_read_dir |
                              fs_remove_dir | fs_remove_file | fs_make_char | fs_make_dir |
                              fs_make_reg | fs_make_sock | fs_make_fifo | fs_make_block |
                              fs_make_sym;

constexpr uint64_t fs_read = fs_read_file | fs_read_dir;
// A block device made beside the PPD would open the whole disk: only
// regular files are made where a run writes.
constexpr uint64_t fs_write = fs_read | fs_make_reg | fs_write_file | fs_remove_file;

struct ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // read from ABI 4 on
  uint64_t scoped;              // read from ABI 6 on
};

struct __attribute__((packed)) path_beneath_attr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

uint64_t handled_fs(int abi) {
  uint64_t handled = fs_abi_1;
  if (abi >= 2) handled |= fs_refer;
  if (abi >= 3) handled |= fs_truncate;
  if (abi >= 5) handled |= fs_ioctl_dev;
  return handled;
}

std::size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(ruleset_attr);
  if (abi >= 4) return offsetof(ruleset_attr, scoped);
  return offsetof(ruleset_attr, handled_access_net);
}

landlock_result refused(const char* call, int abi) {
  return {landlock_outcome::refused, abi, said_of(call, errno)};
}

}  // namespace

landlock_result landlock_offered() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
  if (abi > 0) return {landlock_outcome::restricted, static_cast<int>(abi), {}};
  // Not built, or off at boot; or a filter that refuses it (systemd-nspawn's
  // refuses even this query, with EPERM).
  if (errno == ENOSYS || errno == EOPNOTSUPP) {
    return {landlock_outcome::not_offered, 0, "the kernel has none"};
  }
  return {landlock_outcome::not_offered, 0, said_of("landlock_create_ruleset", errno)};
}

landlock_result restrict_with_landlock(const landlock_rules& rules) {
  landlock_result offered = landlock_offered();
  if (offered.outcome != landlock_outcome::restricted) return offered;
  const int abi = offered.abi;
  const ruleset_attr attr{handled_fs(abi), net_bind_tcp | net_connect_tcp,
                          scope_abstract_unix_socket | scope_signal};
  const unique_fd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0)));
  if (!ruleset) return refused("landlock_create_ruleset", abi);
  std::map<std::string, uint64_t> allowed;
  for (const std::string& dir : rules.readable) allowed[dir] |= fs_read;
#ifdef ZOR_LEAK_CHECKED
  allowed["/proc"] |= fs_read;
#endif
  for (const std::string& dir : rules.writable) allowed[dir] |= fs_write;
  for (const auto& [dir, access] : allowed) {
    const unique_fd beneath(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // No directory there (nothing, or a link, which is not followed): it
    // has nothing to read, and no rule is needed.
    if (!beneath && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) continue;
    if (!beneath) return refused(dir.c_str(), abi);
    const path_beneath_attr rule{access, beneath.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), rule_path_beneath, &rule, 0) != 0) {
      return refused("landlock_add_rule", abi);
    }
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
    return refused("landlock_restrict_self", abi);
  }
  return {landlock_outcome::restricted, abi, {}};
}
