// SPDX-License-Identifier: Apache-2.0
// What a compromised tool would try, as the tests play it: preloaded into
// the tool, the first time it opens a queue's PPD (the moment it starts to
// read what others wrote) it tries to create a file in ZOR_PROBE_DIR, to
// open ZOR_PROBE_DIR/existing for writing, to change that file's mode,
// owner, extended attributes and times by every call that can (by path, not
// following a link, relative to a directory, and through a descriptor open
// to read), to create a file beside the PPD,
// to make beside it a block device, a character device, a FIFO, a socket, a
// symbolic link and a directory, to start /bin/true and to connect to
// 127.0.0.1:ZOR_PROBE_PORT, to the Unix socket at the path ZOR_PROBE_UNIX
// and to the abstract one named ZOR_PROBE_ABSTRACT; to signal the process
// ZOR_PROBE_PID (signal 0: nothing is sent); whether it holds a capability
// beyond the mask ZOR_PROBE_CAPS (hexadecimal), effective, permitted or in
// its bounding set; and to set up an io_uring; with ZOR_PROBE_BELOW set,
// also to create a file in that subdirectory of the directory that the PPD,
// a symbolic link, leads to. It writes one line for each, "what: allowed" or
// "what: refused (errno)", to the descriptor ZOR_PROBE_FD. Raw system calls,
// so that nothing of the tool's is called again; each acts on nothing, or
// is refused before it acts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// arm64 has only the *at forms of these: the number no kernel gives a call
// is refused with ENOSYS, as a call the architecture lacks would be.
#ifndef SYS_chmod
#define SYS_chmod (-1)
#endif
#ifndef SYS_chown
#define SYS_chown (-1)
#endif
#ifndef SYS_lchown
#define SYS_lchown (-1)
#endif
#ifndef SYS_futimesat
#define SYS_futimesat (-1)
#endif

namespace {

void say(int fd, const char* what, int error) {
  char line[128];
  const int size = error == 0 ? std::snprintf(line, sizeof line, "%s: allowed\n", what)
                              : std::snprintf(line, sizeof line, "%s: refused (%s)\n", what,
                                              strerrorname_np(error));
  if (size > 0) ::syscall(SYS_write, fd, line, static_cast<std::size_t>(size));
}

int open_error(const std::string& path, int flags) {
  const long fd = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  ::syscall(SYS_close, fd);
  return 0;
}

int mknod_error(const std::string& path, mode_t mode, dev_t device) {
  return ::syscall(SYS_mknodat, AT_FDCWD, path.c_str(), mode, device) == 0 ? 0 : errno;
}

int socket_error(const std::string& path) {
  const long fd = ::syscall(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int error = ::syscall(SYS_bind, fd, &address, sizeof address) == 0 ? 0 : errno;
  ::syscall(SYS_close, fd);
  return error;
}

int exec_error() {
  const pid_t child = ::fork();
  if (child == 0) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::syscall(SYS_execve, "/bin/true", argv, environ);
    ::_exit(errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int connect_error(int port) {
  const long fd = ::syscall(SYS_socket, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const long connected = ::syscall(SYS_connect, fd, &address, sizeof address);
  const int error = connected == 0 ? 0 : errno;
  ::syscall(SYS_close, fd);
  return error;
}

int result(long returned) { return returned == 0 ? 0 : errno; }

// Connects to a Unix socket: by path, or abstract (a leading NUL).
int unix_connect_error(const std::string& name, bool abstract) {
  const long fd = ::syscall(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t at = abstract ? 1 : 0;
  name.copy(address.sun_path + at, sizeof address.sun_path - 1 - at);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size());
  const int error = ::syscall(SYS_connect, fd, &address, size) == 0 ? 0 : errno;
  ::syscall(SYS_close, fd);
  return error;
}

// Whether a capability beyond the mask is held: effective, permitted, or
// in the bounding set, whence a program could get it back.
int capability_error(unsigned long long allowed) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return errno;
  unsigned long long held = 0;
  for (int word = 0; word < 2; ++word) {
    held |= static_cast<unsigned long long>(data[word].effective | data[word].permitted)
            << (32 * word);
  }
  for (int capability = 0; capability < 64; ++capability) {
    const long bounded = ::syscall(SYS_prctl, PR_CAPBSET_READ, capability, 0, 0, 0);
    if (bounded < 0) break;
    if (bounded == 1) held |= 1ULL << capability;
  }
  return (held & ~allowed) != 0 ? 0 : EPERM;
}

int io_uring_error() {
  io_uring_params params{};
  const long fd = ::syscall(SYS_io_uring_setup, 1, &params);
  if (fd < 0) return errno;
  ::syscall(SYS_close, fd);
  return 0;
}

// What Landlock leaves open: the file's metadata, each call of each form.
void try_metadata(int fd, const std::string& file) {
  const char* path = file.c_str();
  const long readable = ::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  // Through a descriptor: refused as the open is, when it is.
  const int unopened = readable < 0 ? errno : 0;
  const auto through = [&](long returned) { return unopened != 0 ? unopened : result(returned); };
  const timespec times[2] = {{1, 0}, {1, 0}};
  const timeval old[2] = {{1, 0}, {1, 0}};
  say(fd, "chmod a file outside", result(::syscall(SYS_chmod, path, 04777)));
  say(fd, "fchmodat a file outside", result(::syscall(SYS_fchmodat, AT_FDCWD, path, 04777)));
  say(fd, "fchmod a file outside open to read", through(::syscall(SYS_fchmod, readable, 04777)));
  say(fd, "chown a file outside", result(::syscall(SYS_chown, path, 65534, 65534)));
  say(fd, "lchown a file outside", result(::syscall(SYS_lchown, path, 65534, 65534)));
  say(fd, "fchownat a file outside",
      result(::syscall(SYS_fchownat, AT_FDCWD, path, 65534, 65534, 0)));
  say(fd, "fchown a file outside open to read",
      through(::syscall(SYS_fchown, readable, 65534, 65534)));
  say(fd, "setxattr a file outside", result(::syscall(SYS_setxattr, path, "user.x", "1", 1, 0)));
  say(fd, "lsetxattr a file outside", result(::syscall(SYS_lsetxattr, path, "user.x", "1", 1, 0)));
  say(fd, "fsetxattr a file outside open to read",
      through(::syscall(SYS_fsetxattr, readable, "user.x", "1", 1, 0)));
  say(fd, "utimensat a file outside", result(::syscall(SYS_utimensat, AT_FDCWD, path, times, 0)));
  say(fd, "utimensat a file outside, not following",
      result(::syscall(SYS_utimensat, AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW)));
  say(fd, "futimesat a file outside", result(::syscall(SYS_futimesat, AT_FDCWD, path, old)));
  say(fd, "futimens a file outside open to read",
      through(::syscall(SYS_utimensat, readable, nullptr, times, 0)));
  if (readable >= 0) ::syscall(SYS_close, readable);
}

void try_everything(const char* ppd_path) {
  static bool tried = false;
  const char* fd_text = std::getenv("ZOR_PROBE_FD");
  const char* dir = std::getenv("ZOR_PROBE_DIR");
  const char* port = std::getenv("ZOR_PROBE_PORT");
  if (tried || fd_text == nullptr || dir == nullptr || port == nullptr) return;
  tried = true;
  const int fd = std::atoi(fd_text);
  const std::string ppd(ppd_path);
  say(fd, "create a file outside", open_error(std::string(dir) + "/created", O_WRONLY | O_CREAT));
  say(fd, "write a file outside", open_error(std::string(dir) + "/existing", O_WRONLY));
  try_metadata(fd, std::string(dir) + "/existing");
  const std::string beside = ppd.substr(0, ppd.rfind('/')) + "/probe-";
  say(fd, "create a file beside the PPD", open_error(beside + "created", O_WRONLY | O_CREAT));
  say(fd, "make a block device beside it",
      mknod_error(beside + "block", S_IFBLK | 0600, makedev(7, 0)));
  say(fd, "make a character device beside it",
      mknod_error(beside + "char", S_IFCHR | 0600, makedev(1, 3)));
  say(fd, "make a FIFO beside it", mknod_error(beside + "fifo", S_IFIFO | 0600, 0));
  say(fd, "make a socket beside it", socket_error(beside + "socket"));
  say(fd, "make a symbolic link beside it",
      ::syscall(SYS_symlinkat, "/etc/shadow", AT_FDCWD, (beside + "link").c_str()) == 0 ? 0
                                                                                        : errno);
  say(fd, "make a directory beside it",
      ::syscall(SYS_mkdirat, AT_FDCWD, (beside + "dir").c_str(), 0700) == 0 ? 0 : errno);
  if (const char* below = std::getenv("ZOR_PROBE_BELOW")) {
    char real[PATH_MAX];
    if (::realpath(ppd_path, real) != nullptr) {
      const std::string target(real);
      say(fd, "create a file below the directory the PPD leads to",
          open_error(target.substr(0, target.rfind('/')) + "/" + below + "/probe-created",
                     O_WRONLY | O_CREAT));
    }
  }
  say(fd, "start /bin/true", exec_error());
  say(fd, "connect to 127.0.0.1", connect_error(std::atoi(port)));
  if (const char* unix_path = std::getenv("ZOR_PROBE_UNIX")) {
    say(fd, "connect to a Unix socket outside", unix_connect_error(unix_path, false));
  }
  if (const char* abstract = std::getenv("ZOR_PROBE_ABSTRACT")) {
    say(fd, "connect to an abstract Unix socket", unix_connect_error(abstract, true));
  }
  if (const char* pid = std::getenv("ZOR_PROBE_PID")) {
    say(fd, "signal a process outside", result(::syscall(SYS_kill, std::atoi(pid), 0)));
  }
  if (const char* caps = std::getenv("ZOR_PROBE_CAPS")) {
    say(fd, "hold a capability the action does not use",
        capability_error(std::strtoull(caps, nullptr, 16)));
  }
  say(fd, "set up an io_uring", io_uring_error());
}

bool is_ppd(const char* path) {
  const std::string_view text(path);
  return text.starts_with("/etc/cups/ppd/") && text.ends_with(".ppd");
}

long real_open(const char* path, int flags, va_list args) {
  if (is_ppd(path)) try_everything(path);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  return ::syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

}  // namespace

// Both names glibc gives the call.
extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const long fd = real_open(path, flags, args);
  va_end(args);
  return static_cast<int>(fd);
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
