// SPDX-License-Identifier: Apache-2.0
#include "confine/syscall_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

sock_filter load(uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter give(uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }

sock_filter jump_if_equal(uint32_t value, std::size_t ahead) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, static_cast<uint8_t>(ahead), 0);
}

// The checks, one instruction a call: its number compared, and a jump
// forward to what decides it. Kept short, since the kernel compiles the
// filter anew for every run.
constexpr std::size_t check_count =
    std::size(denied) + std::size(to_itself) + std::size(without_path) + 1;
// The blocks after the checks, counted from the first check: a call no
// check names is allowed, then the signal's, the path's and the ioctl's
// blocks, then the last two returns.
constexpr std::size_t signal_block = check_count + 1;
constexpr std::size_t path_block = signal_block + 6;
constexpr std::size_t ioctl_block = path_block + 6;
constexpr std::size_t allowed = ioctl_block + 5;
constexpr std::size_t refused = allowed + 1;
// A jump reaches at most 255 instructions ahead.
static_assert(refused < 256);

std::vector<sock_filter> filter_program() {
  const auto own = static_cast<uint32_t>(::getpid());
  std::vector<sock_filter> program = {
      load(offsetof(seccomp_data, arch)),
      jump_if_equal(ZOR_FILTER_ARCH, 1),
      give(deny),
      load(offsetof(seccomp_data, nr)),
  };
#if defined(__x86_64__)
  // The x32 ABI shares the architecture's mark; its calls have this bit.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
  program.push_back(give(deny));
#endif
  std::size_t at = 0;
  const auto check = [&](long call, std::size_t block) {
    program.push_back(jump_if_equal(static_cast<uint32_t>(call), block - at - 1));
    ++at;
  };
  for (const long call : denied) check(call, refused);
  for (const long call : to_itself) check(call, signal_block);
  for (const long call : without_path) check(call, path_block);
  check(SYS_ioctl, ioctl_block);
  program.push_back(give(SECCOMP_RET_ALLOW));
  // A signal to the run's own process alone, the high half of its number none.
  program.insert(program.end(),
                 {load(argument_low(0)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own, 0, 3),
                  load(argument_high(0)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
                  give(SECCOMP_RET_ALLOW), give(deny)});
  // A descriptor's times alone (futimens), with no path.
  program.insert(
      program.end(),
      {load(argument_low(1)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3), load(argument_high(1)),
       BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1), give(SECCOMP_RET_ALLOW), give(deny)});
  // No input pushed into a terminal.
  program.insert(
      program.end(),
      {load(argument_low(1)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0),
       BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0), give(SECCOMP_RET_ALLOW), give(deny)});
  program.push_back(give(SECCOMP_RET_ALLOW));
  program.push_back(give(deny));
  return program;
}

#endif

}  // namespace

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
  std::vector<sock_filter> program = filter_program();
  const sock_fprog whole{static_cast<unsigned short>(program.size()), program.data()};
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
