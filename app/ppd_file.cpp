#include "app/ppd_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "app/command_line.h"

namespace {

class unique_fd {
 public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, so that an error of close (a late write failure on some
  // file systems) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Ctrl-C, or a TERM from a script, must not leave the new file behind: such
// signals wait until the PPD is replaced or the new file removed.
class termination_deferred {
 public:
  termination_deferred() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, &saved_);
  }
  termination_deferred(const termination_deferred&) = delete;
  termination_deferred& operator=(const termination_deferred&) = delete;
  ~termination_deferred() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};

// Removes the new file unless it was renamed into place.
struct temp_file_guard {
  int dir_fd;
  const std::string& name;
  bool renamed = false;
  temp_file_guard(int dir, const std::string& temp_name) : dir_fd(dir), name(temp_name) {}
  temp_file_guard(const temp_file_guard&) = delete;
  temp_file_guard& operator=(const temp_file_guard&) = delete;
  ~temp_file_guard() {
    if (!renamed) ::unlinkat(dir_fd, name.c_str(), 0);
  }
};

// Fresh memory is mapped in page by page as it is first touched, and on
// some machines each fault costs tens of microseconds, most of a run on a
// large PPD. So a buffer asks for huge pages, then has the kernel map it
// whole in one call. Both are advice: where the kernel declines (huge pages
// off, a kernel before 5.14), the pages come in one by one as before.
void prepare_buffer(const std::string& buffer) {
  constexpr std::uintptr_t page = 4096;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = begin + buffer.capacity();
  const std::uintptr_t first_huge = (begin + huge_page - 1) & ~(huge_page - 1);
  if (end >= first_huge + huge_page) {
    ::madvise(reinterpret_cast<void*>(first_huge), (end - first_huge) & ~(huge_page - 1),
              MADV_HUGEPAGE);
  }
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  if (end >= first + page) {
    ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(page - 1), MADV_POPULATE_WRITE);
  }
}

const std::string_view store_failure = "Failed to create a custom paper.\n";

std::string store_error(std::string_view ppd_path, int error) {
  std::string message(store_failure);
  message += ppd_path;
  message += ": ";
  message += std::strerror(error);
  message += "\n";
  return message;
}

// Creating the new file is where missing rights show; the administrator
// needs to hear that, not the errno.
std::string creation_error(std::string_view ppd_path, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    return std::string(store_failure) + "This setting needs superuser privileges.\n";
  }
  return store_error(ppd_path, error);
}

// A fixed-length name, so it fits in the directory whatever the queue's
// name; no ".ppd" ending, so CUPS never takes a leftover for a queue.
bool make_temp_name(std::string* name) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  if (::getrandom(random, sizeof random, 0) != sizeof random) return false;
  *name = ".zor_set_custompage.";
  for (unsigned char byte : random) *name += alphabet[byte % alphabet.size()];
  return true;
}

// Creates a new file beside the PPD, never through an existing name.
int create_temp_file(int dir_fd, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!make_temp_name(name)) return -1;
    const int fd =
        ::openat(dir_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_all(int fd, std::string* text) {
  std::size_t done = 0;
  while (done < text->size()) {
    const ssize_t got = ::read(fd, text->data() + done, text->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool load_ppd(const std::string& ppd_path, ppd_file* ppd, std::string* err) {
  // O_NONBLOCK: a FIFO in the queue's place must not hang the tool.
  unique_fd fd(::open(ppd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *err = printer_name_error(ppd_path);
    return false;
  }
  // std::string reports a lack of memory only by throwing.
  try {
    ppd->text.reserve(static_cast<std::size_t>(info.st_size));
    prepare_buffer(ppd->text);
    ppd->text.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::exception&) {
    *err = memory_error;
    return false;
  }
  if (!read_all(fd.get(), &ppd->text)) {
    *err = printer_name_error(ppd_path);
    return false;
  }
  ppd->mode = info.st_mode & 07777;
  ppd->owner = info.st_uid;
  ppd->group = info.st_gid;
  return true;
}

bool reserve_output(std::size_t ppd_size, std::string* output_text, std::string* err) {
  try {
    output_text->reserve(ppd_size + 1024);
    prepare_buffer(*output_text);
  } catch (const std::exception&) {
    *err = memory_error;
    return false;
  }
  return true;
}

bool store_ppd(const std::string& ppd_path, const ppd_file& original, std::string_view output_text,
               std::string* err) {
  // Through a symbolic link the file it names is replaced, and the link kept.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(ppd_path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    *err = store_error(ppd_path, errno);
    return false;
  }
  const std::string_view target(resolved.get());
  const std::size_t slash = target.rfind('/');
  const std::string dir_path(slash == 0 ? "/" : target.substr(0, slash));
  const std::string base_name(target.substr(slash + 1));

  const termination_deferred deferred;  // outlives the new file's guard
  const unique_fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    *err = creation_error(ppd_path, errno);
    return false;
  }
  std::string temp_name;
  unique_fd out(create_temp_file(dir.get(), &temp_name));
  if (!out) {
    *err = creation_error(ppd_path, errno);
    return false;
  }
  temp_file_guard guard{dir.get(), temp_name};

  // Owner before mode: a change of owner may clear the set-id bits.
  if (!write_all(out.get(), output_text) ||
      ::fchown(out.get(), original.owner, original.group) != 0 ||
      ::fchmod(out.get(), original.mode) != 0 || ::fsync(out.get()) != 0 || out.close() != 0 ||
      ::renameat(dir.get(), temp_name.c_str(), dir.get(), base_name.c_str()) != 0) {
    *err = store_error(ppd_path, errno);
    return false;
  }
  guard.renamed = true;
  // The rename itself is only durable once the directory is.
  if (::fsync(dir.get()) != 0) {
    *err = store_error(ppd_path, errno);
    return false;
  }
  return true;
}
