// SPDX-License-Identifier: Apache-2.0
#include "confine/read_only_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/said_of.h"
#include "base/unique_fd.h"

namespace {

mounts_result refused(const char* call) {
  // A kernel without the call, or a system that keeps the right to it.
  const bool unshare_kept =
      std::string_view(call) == "unshare" && (errno == EPERM || errno == EINVAL);
  const bool offered = errno != ENOSYS && !unshare_kept;
  return {offered ? mounts_state::refused : mounts_state::not_offered, said_of(call, errno)};
}

bool root_read_only() {
  struct statvfs root {};
  return ::statvfs("/", &root) == 0 && (root.f_flag & ST_RDONLY) != 0;
}

int clone_tree(const char* path, unsigned flags) {
  return ::open_tree(AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | flags);
}

}  // namespace

mounts_result make_mounts_read_only(const std::vector<std::string>& writable_dirs) {
  if (::geteuid() != 0) return {mounts_state::not_root, {}};
  for (const std::string& dir : writable_dirs) {
    if (dir.size() < 2 || dir[0] != '/') {
      errno = EINVAL;
      return refused(dir.c_str());
    }
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    if (root_read_only()) return {mounts_state::given, {}};
    return refused("unshare");
  }
  // Nothing of this view reaches the system's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return refused("mount");
  // The writable directories first, from the tree as it is; then the whole
  // tree, cloned: mounts of the clone have no writer yet, so a file open
  // for writing (standard output, say) cannot keep them writable.
  std::vector<unique_fd> writable;
  for (const std::string& dir : writable_dirs) {
    writable.emplace_back(clone_tree(dir.c_str(), AT_SYMLINK_NOFOLLOW));
    if (!writable.back()) return refused("open_tree");
  }
  const unique_fd tree(clone_tree("/", AT_RECURSIVE));
  if (!tree) return refused("open_tree");
  mount_attr read_only{};
  read_only.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(tree.get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &read_only, sizeof read_only) !=
      0) {
    return refused("mount_setattr");
  }
  if (::move_mount(tree.get(), "", AT_FDCWD, "/", MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    return refused("move_mount");
  }
  // Until the chroot, the run still sees the tree it had: a failure up to
  // there leaves it as it was.
  for (std::size_t i = 0; i < writable.size(); ++i) {
    const std::string below_root = writable_dirs[i].substr(1);
    if (::move_mount(writable[i].get(), "", tree.get(), below_root.c_str(),
                     MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      return refused("move_mount");
    }
  }
  // Where the tree's root is both the root and the working directory.
  if (::fchdir(tree.get()) != 0) return refused("fchdir");
  if (::chroot(".") != 0) return refused("chroot");
  return {mounts_state::read_only, {}};
}

mounts_result mounts_offered() {
  if (::geteuid() != 0) return {mounts_state::not_root, {}};
  const pid_t child = ::fork();
  if (child < 0) return refused("fork");
  if (child == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : errno);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return refused("waitpid");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {mounts_state::read_only, {}};
  if (root_read_only()) return {mounts_state::given, {}};
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
  return refused("unshare");
}
