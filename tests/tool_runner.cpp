// SPDX-License-Identifier: Apache-2.0
#include "tests/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Reads until end of file, which comes only once no process holds the write end open, so run_tool
// closes its own copies of the write ends first. A read error other than EINTR ends the loop just
// as end of file does, and the text gathered so far is returned. The descriptor is closed here, so
// the caller must not use it again.
std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

tool_result run_tool(const std::vector<std::string>& args, const run_options& options) {
  std::vector<char*> argv;
  std::string program = ZOR_SET_CUSTOMPAGE;
  argv.push_back(program.data());
  // execv wants pointers to writable characters, so argv points into these copies and into
  // program; neither may be resized or destroyed before the exec.
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  // The close-on-exec flag drops the pipe ends at execv, while the duplicates dup2 makes on
  // descriptors 1 and 2 lack the flag and stay open in the tool.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  // Closed before the fork, so the child inherits no reader either and its writes to standard
  // output find the pipe broken.
  if (options.out == run_options::output::broken_pipe) ::close(out_pipe[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.out == run_options::output::to_file) {
      // Without O_CREAT the file must already exist, and it is opened before the user changes
      // below, so with the caller's rights.
      const int fd = ::open(options.out_path, O_WRONLY | O_CLOEXEC);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, STDOUT_FILENO);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    // The user goes last: once root is given up, changing the groups would be refused. With uid 0
    // the gid is ignored.
    if (options.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0 ||
                             ::setuid(options.uid) != 0)) {
      ::_exit(127);
    }
    // Never the machine's own scheduler, which the namespace hides.
    ::unsetenv("CUPS_SERVER");
    ::unsetenv("CUPS_STATEDIR");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  tool_result result;
  // The tool writes a few lines at most, far below a pipe's capacity.
  if (options.out != run_options::output::broken_pipe) result.out = drain(out_pipe[0]);
  result.error = drain(err_pipe[0]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // A status of 127 can also come from the child itself, when its setup or execv failed.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

bool enter_private_mount_namespace(const std::string& scratch, std::string* error) {
  // A new namespace inherits shared propagation, so without MS_PRIVATE on the whole tree later
  // mounts could spread back to the machine.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    return false;
  }
  // The machine's own scheduler is hidden: nothing listens at its socket.
  if (std::filesystem::is_directory("/run/cups") &&
      ::mount("tmpfs", "/run/cups", "tmpfs", 0, "mode=0755,size=64k") != 0) {
    *error = std::string("cannot hide /run/cups: ") + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories("/etc/cups/ppd", ec);
  if (ec) {
    *error = "cannot create /etc/cups/ppd: " + ec.message();
    return false;
  }
  // The list of kept lengths: a scratch directory. With no directory on the
  // machine to bind over, /var/lib is overlaid first, so that making one
  // writes nothing of the machine's.
  const std::string kept = scratch + "/kept";
  const std::string upper = scratch + "/upper";
  const std::string work = scratch + "/work";
  for (const std::string& dir : {kept, upper, work}) std::filesystem::create_directories(dir, ec);
  const std::string layers = "lowerdir=/var/lib,upperdir=" + upper + ",workdir=" + work;
  if (ec ||
      (!std::filesystem::is_directory(kept_lengths_dir) &&
       (::mount("overlay", "/var/lib", "overlay", 0, layers.c_str()) != 0 ||
        ::mkdir(kept_lengths_dir, 0755) != 0)) ||
      ::mount(kept.c_str(), kept_lengths_dir, nullptr, MS_BIND, nullptr) != 0) {
    *error = std::string("cannot make a private ") + kept_lengths_dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
