// SPDX-License-Identifier: Apache-2.0
#include "confine/syscall_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "base/said_of.h"
#include "confine/leak_checked.h"

// Numbers of the unified system call table (the same on every architecture
// since Linux 5.1), for headers older than the kernel the filter meets.
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_io_uring_setup
#define SYS_io_uring_setup 425
#define SYS_io_uring_enter 426
#define SYS_io_uring_register 427
#endif
#ifndef SYS_open_tree
#define SYS_open_tree 428
#define SYS_move_mount 429
#define SYS_fsopen 430
#define SYS_fsconfig 431
#define SYS_fsmount 432
#define SYS_fspick 433
#endif
#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif
#ifndef SYS_process_madvise
#define SYS_process_madvise 440
#endif
#ifndef SYS_mount_setattr
#define SYS_mount_setattr 442
#endif
#ifndef SYS_quotactl_fd
#define SYS_quotactl_fd 443
#endif
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif
#ifndef SYS_removexattrat
#define SYS_removexattrat 466
#endif
#ifndef SYS_open_tree_attr
#define SYS_open_tree_attr 467
#endif
#ifndef SECCOMP_FILTER_FLAG_SPEC_ALLOW
#define SECCOMP_FILTER_FLAG_SPEC_ALLOW (1UL << 2)
#endif

// The architecture the filter is written for: its calls' numbers are this
// build's.
#if defined(__x86_64__)
#define ZOR_FILTER_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ZOR_FILTER_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARMEL__)
#define ZOR_FILTER_ARCH AUDIT_ARCH_ARM
#endif

namespace {

#ifdef ZOR_FILTER_ARCH

constexpr long denied[] = {
// Sockets: the scheduler's connection is made before the filter.
#ifdef SYS_socket
    SYS_socket,
#endif
#ifdef SYS_socketpair
    SYS_socketpair,
#endif
#ifdef SYS_connect
    SYS_connect,
#endif
#ifdef SYS_bind
    SYS_bind,
#endif
#ifdef SYS_listen
    SYS_listen,
#endif
#ifdef SYS_accept
    SYS_accept,
#endif
#ifdef SYS_accept4
    SYS_accept4,
#endif
#ifdef SYS_socketcall
    SYS_socketcall,
#endif
// Kernel interfaces no action uses, each a way around the rest.
#ifdef SYS_io_uring_setup
    SYS_io_uring_setup,
#endif
#ifdef SYS_io_uring_enter
    SYS_io_uring_enter,
#endif
#ifdef SYS_io_uring_register
    SYS_io_uring_register,
#endif
#ifdef SYS_bpf
    SYS_bpf,
#endif
#ifdef SYS_perf_event_open
    SYS_perf_event_open,
#endif
#ifdef SYS_userfaultfd
    SYS_userfaultfd,
#endif
#ifdef SYS_keyctl
    SYS_keyctl,
#endif
#ifdef SYS_add_key
    SYS_add_key,
#endif
#ifdef SYS_request_key
    SYS_request_key,
#endif
#ifdef SYS_modify_ldt
    SYS_modify_ldt,
#endif
// Other processes: their memory, their descriptors, tracing.
#ifdef SYS_process_vm_readv
    SYS_process_vm_readv,
#endif
#ifdef SYS_process_vm_writev
    SYS_process_vm_writev,
#endif
#ifdef SYS_process_madvise
    SYS_process_madvise,
#endif
#ifdef SYS_kcmp
    SYS_kcmp,
#endif
#ifdef SYS_pidfd_getfd
    SYS_pidfd_getfd,
#endif
#ifdef SYS_pidfd_send_signal
    SYS_pidfd_send_signal,
#endif
// Programs, kernels, modules.
#ifdef SYS_execve
    SYS_execve,
#endif
#ifdef SYS_execveat
    SYS_execveat,
#endif
#ifdef SYS_kexec_load
    SYS_kexec_load,
#endif
#ifdef SYS_kexec_file_load
    SYS_kexec_file_load,
#endif
#ifdef SYS_reboot
    SYS_reboot,
#endif
#ifdef SYS_init_module
    SYS_init_module,
#endif
#ifdef SYS_finit_module
    SYS_finit_module,
#endif
#ifdef SYS_delete_module
    SYS_delete_module,
#endif
// Mounts, namespaces, the root, handles.
#ifdef SYS_mount
    SYS_mount,
#endif
#ifdef SYS_umount
    SYS_umount,
#endif
#ifdef SYS_umount2
    SYS_umount2,
#endif
#ifdef SYS_pivot_root
    SYS_pivot_root,
#endif
#ifdef SYS_move_mount
    SYS_move_mount,
#endif
#ifdef SYS_open_tree
    SYS_open_tree,
#endif
#ifdef SYS_open_tree_attr
    SYS_open_tree_attr,
#endif
#ifdef SYS_fsopen
    SYS_fsopen,
#endif
#ifdef SYS_fsconfig
    SYS_fsconfig,
#endif
#ifdef SYS_fsmount
    SYS_fsmount,
#endif
#ifdef SYS_fspick
    SYS_fspick,
#endif
#ifdef SYS_mount_setattr
    SYS_mount_setattr,
#endif
#ifdef SYS_unshare
    SYS_unshare,
#endif
#ifdef SYS_setns
    SYS_setns,
#endif
#ifdef SYS_chroot
    SYS_chroot,
#endif
#ifdef SYS_name_to_handle_at
    SYS_name_to_handle_at,
#endif
#ifdef SYS_open_by_handle_at
    SYS_open_by_handle_at,
#endif
// Metadata and contents by path: a run changes them through a descriptor of its new file.
#ifdef SYS_chmod
    SYS_chmod,
#endif
#ifdef SYS_fchmodat
    SYS_fchmodat,
#endif
#ifdef SYS_fchmodat2
    SYS_fchmodat2,
#endif
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_chown32
    SYS_chown32,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
#ifdef SYS_lchown32
    SYS_lchown32,
#endif
#ifdef SYS_fchownat
    SYS_fchownat,
#endif
#ifdef SYS_setxattr
    SYS_setxattr,
#endif
#ifdef SYS_lsetxattr
    SYS_lsetxattr,
#endif
#ifdef SYS_removexattr
    SYS_removexattr,
#endif
#ifdef SYS_lremovexattr
    SYS_lremovexattr,
#endif
#ifdef SYS_setxattrat
    SYS_setxattrat,
#endif
#ifdef SYS_removexattrat
    SYS_removexattrat,
#endif
#ifdef SYS_utime
    SYS_utime,
#endif
#ifdef SYS_utimes
    SYS_utimes,
#endif
#ifdef SYS_futimesat
    SYS_futimesat,
#endif
#ifdef SYS_truncate
    SYS_truncate,
#endif
#ifdef SYS_truncate64
    SYS_truncate64,
#endif
#ifdef SYS_mknod
    SYS_mknod,
#endif
#ifdef SYS_mknodat
    SYS_mknodat,
#endif
#ifndef ZOR_LEAK_CHECKED
    SYS_ptrace,
#endif
};

// Calls refused unless their first argument is the run's own process: a
// signal, to the run alone (raise and abort send themselves one).
constexpr long to_itself[] = {
    SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo,
};

// Calls refused when their second argument, a path, is given: futimens is
// utimensat with none.
constexpr long without_path[] = {
    SYS_utimensat,
#ifdef SYS_utimensat_time64
    SYS_utimensat_time64,
#endif
};

constexpr uint32_t deny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// Where each half of an argument is, little-endian as every architecture
// here is.
constexpr uint32_t argument_low(std::size_t index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * index);
}
constexpr uint32_t argument_high(std::size_t index) { return argument_low(index) + 4; }

constexpr sock_filter load(uint32_t offset) {
  return {static_cast<uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, offset};
}
constexpr sock_filter give(uint32_t action) {
  return {static_cast<uint16_t>(BPF_RET | BPF_K), 0, 0, action};
}
constexpr sock_filter jump(uint16_t test, uint32_t value, std::size_t if_true,
                           std::size_t if_false) {
  return {static_cast<uint16_t>(BPF_JMP | test | BPF_K), static_cast<uint8_t>(if_true),
          static_cast<uint8_t>(if_false), value};
}
// An instruction with no jump: a register move, an operation on the
// accumulator, a load of a constant or of scratch memory, a store to it.
constexpr sock_filter step(uint16_t code, uint32_t value = 0) { return {code, 0, 0, value}; }

constexpr std::size_t check_count =
    std::size(denied) + std::size(to_itself) + std::size(without_path) + 1;

constexpr std::array<filter_check, check_count> sorted_checks() {
  std::array<filter_check, check_count> named{};
  std::size_t at = 0;
  const auto add = [&](long call, filter_rule rule) {
    named[at++] = {static_cast<uint32_t>(call), rule};
  };
  for (const long call : denied) add(call, filter_rule::refused);
  for (const long call : to_itself) add(call, filter_rule::to_itself);
  for (const long call : without_path) add(call, filter_rule::without_path);
  add(SYS_ioctl, filter_rule::ioctl);
  std::sort(named.begin(), named.end(),
            [](const filter_check& a, const filter_check& b) { return a.call < b.call; });
  return named;
}

constexpr std::array<filter_check, check_count> checks = sorted_checks();

static_assert(std::adjacent_find(checks.begin(), checks.end(),
                                 [](const filter_check& a, const filter_check& b) {
                                   return a.call == b.call;
                                 }) == checks.end(),
              "a call named twice would be decided by one check only");

// The refused calls as a bitmap, a word for each 32 call numbers: a call
// is looked up with a few shifts and one test of its word, so the program
// stays short. The kernel translates and compiles a filter when it takes
// it, at a cost that grows with its length, and runs it over every call
// number to learn which calls it may allow without running it; that stops
// at the first instruction it cannot follow, which this program reaches
// at once (TAX), so every call runs the compiled filter instead: a few
// dozen instructions, less than what learning would cost a short run.
constexpr uint32_t word_shift = 5;
constexpr uint32_t word_bits = 1U << word_shift;

constexpr bool is_refused(const filter_check& each) { return each.rule == filter_rule::refused; }

// The checks are by call number: the last refused is the highest.
constexpr uint32_t last_refused() {
  uint32_t last = 0;
  for (const filter_check& each : checks) {
    if (is_refused(each)) last = each.call;
  }
  return last;
}

// A call past the last word has no word to match: allowed.
constexpr std::size_t word_count = last_refused() / word_bits + 1;

constexpr std::array<uint32_t, word_count> refused_words() {
  std::array<uint32_t, word_count> words{};
  for (const filter_check& each : checks) {
    if (is_refused(each)) words[each.call / word_bits] |= 1U << (each.call % word_bits);
  }
  return words;
}

constexpr std::array<uint32_t, word_count> words = refused_words();
constexpr auto words_used = static_cast<std::size_t>(
    std::count_if(words.begin(), words.end(), [](uint32_t word) { return word != 0; }));
// The calls whose arguments decide, each checked by itself first.
constexpr auto argument_checks = static_cast<std::size_t>(std::count_if(
    checks.begin(), checks.end(), [](const filter_check& each) { return !is_refused(each); }));

#if defined(__x86_64__)
constexpr std::size_t head_size = 7;
#else
constexpr std::size_t head_size = 5;
#endif
constexpr std::size_t lookup_size = 9;  // the call's word and bit
constexpr std::size_t words_at = head_size + argument_checks + lookup_size;
constexpr std::size_t allowed_at = words_at + 3 * words_used;
constexpr std::size_t signal_at = allowed_at + 1;
constexpr std::size_t path_at = signal_at + 6;
constexpr std::size_t ioctl_at = path_at + 6;
constexpr std::size_t refused_at = ioctl_at + 5;
constexpr std::size_t program_size = refused_at + 1;
constexpr std::size_t own_pid_at = signal_at + 1;  // the pid, known only when it runs

using program = std::array<sock_filter, program_size>;

constexpr std::size_t block_at(filter_rule rule) {
  switch (rule) {
    case filter_rule::refused:
      return refused_at;
    case filter_rule::to_itself:
      return signal_at;
    case filter_rule::without_path:
      return path_at;
    case filter_rule::ioctl:
      return ioctl_at;
  }
  return refused_at;
}

// A jump goes at most 255 instructions ahead; the first checks' go furthest.
static_assert(refused_at - head_size <= 255, "the filter's jumps no longer reach");

constexpr program filter_program() {
  program code{};
  std::size_t at = 0;
  const auto add = [&](std::initializer_list<sock_filter> steps) {
    for (const sock_filter& each : steps) code[at++] = each;
  };
  const auto to = [&](std::size_t target) { return target - at - 1; };
  add({load(offsetof(seccomp_data, arch)), jump(BPF_JEQ, ZOR_FILTER_ARCH, 1, 0), give(deny),
       load(offsetof(seccomp_data, nr)), step(BPF_MISC | BPF_TAX)});
#if defined(__x86_64__)
  // The x32 ABI shares the architecture's mark; its calls have this bit.
  add({jump(BPF_JGE, 0x40000000, 0, 1), give(deny)});
#endif
  for (const filter_check& each : checks) {
    if (!is_refused(each)) add({jump(BPF_JEQ, each.call, to(block_at(each.rule)), 0)});
  }
  // The call's word in scratch memory, its bit in X.
  add({step(BPF_ALU | BPF_RSH | BPF_K, word_shift), step(BPF_ST, 0), step(BPF_MISC | BPF_TXA),
       step(BPF_ALU | BPF_AND | BPF_K, word_bits - 1), step(BPF_MISC | BPF_TAX),
       step(BPF_LD | BPF_IMM, 1), step(BPF_ALU | BPF_LSH | BPF_X), step(BPF_MISC | BPF_TAX),
       step(BPF_LD | BPF_MEM, 0)});
  for (std::size_t word = 0; word < word_count; ++word) {
    if (words[word] == 0) continue;
    add({jump(BPF_JEQ, static_cast<uint32_t>(word), 0, 2), step(BPF_MISC | BPF_TXA)});
    add({jump(BPF_JSET, words[word], to(refused_at), to(allowed_at))});
  }
  add({give(SECCOMP_RET_ALLOW)});
  // A signal to the run's own process alone, the high half of its number none.
  add({load(argument_low(0)), jump(BPF_JEQ, 0, 0, 3), load(argument_high(0)),
       jump(BPF_JEQ, 0, 0, 1), give(SECCOMP_RET_ALLOW), give(deny)});
  // A descriptor's times alone (futimens), with no path.
  add({load(argument_low(1)), jump(BPF_JEQ, 0, 0, 3), load(argument_high(1)),
       jump(BPF_JEQ, 0, 0, 1), give(SECCOMP_RET_ALLOW), give(deny)});
  // No input pushed into a terminal.
  add({load(argument_low(1)), jump(BPF_JEQ, TIOCSTI, 2, 0), jump(BPF_JEQ, TIOCLINUX, 1, 0),
       give(SECCOMP_RET_ALLOW), give(deny)});
  add({give(deny)});
  return code;
}

constexpr program built = filter_program();

constexpr bool laid_out_as_counted() {
  return built[words_at - 1].code == (BPF_LD | BPF_MEM) &&
         built[allowed_at].code == (BPF_RET | BPF_K) && built[allowed_at].k == SECCOMP_RET_ALLOW &&
         built[refused_at].code == (BPF_RET | BPF_K) && built[refused_at].k == deny &&
         built[own_pid_at].code == (BPF_JMP | BPF_JEQ | BPF_K) &&
         built[path_at].k == argument_low(1) && built[ioctl_at].k == argument_low(1);
}
static_assert(laid_out_as_counted());

#endif

}  // namespace

filter_table filter_checks() {
#ifdef ZOR_FILTER_ARCH
  return {ZOR_FILTER_ARCH, checks};
#else
  return {};
#endif
}

std::vector<sock_filter> filter_program_for(pid_t own) {
#ifdef ZOR_FILTER_ARCH
  std::vector<sock_filter> code(built.begin(), built.end());
  code[own_pid_at].k = static_cast<uint32_t>(own);
  return code;
#else
  return {};
#endif
}

filter_result filter_offered() {
#ifndef ZOR_FILTER_ARCH
  return {filter_outcome::not_offered, "no filter for this architecture"};
#else
  uint32_t action = SECCOMP_RET_ERRNO;
  if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0) {
    return {filter_outcome::installed, {}};
  }
  if (errno == ENOSYS) return {filter_outcome::not_offered, "the kernel has none"};
  return {filter_outcome::not_offered, said_of("seccomp", errno)};
#endif
}

filter_result install_syscall_filter() {
  filter_result offered = filter_offered();
  if (offered.outcome != filter_outcome::installed) return offered;
#ifdef ZOR_FILTER_ARCH
  std::vector<sock_filter> code = filter_program_for(::getpid());
  const sock_fprog whole{static_cast<unsigned short>(code.size()), code.data()};
  // Not the speculative store bypass mitigation that a filter turns on by
  // default: it slows every store of the run, and the run runs no code
  // that it must keep from reading its own memory.
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, &whole) !=
          0 &&
      (errno != EINVAL || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &whole) != 0)) {
    return {filter_outcome::refused, said_of("seccomp", errno)};
  }
#endif
  return {filter_outcome::installed, {}};
}
