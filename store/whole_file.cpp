// SPDX-License-Identifier: Apache-2.0
#include "store/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "store/unique_fd.h"

int write_whole_file(int dir_fd, std::string_view name, std::string_view text, mode_t mode) {
  const std::string final_name(name);
  const std::string new_name = "." + final_name + ".new";
  unique_fd out(::openat(dir_fd, new_name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out) return errno;
  int error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t written = ::write(out.get(), text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) error = errno;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;  // whatever the umask
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && out.close() != 0) error = errno;
  if (error == 0 && ::renameat(dir_fd, new_name.c_str(), dir_fd, final_name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(dir_fd, new_name.c_str(), 0);
    return error;
  }
  return ::fsync(dir_fd) == 0 ? 0 : errno;
}

int read_whole_file(int dir_fd, std::string_view name, std::string* text) {
  text->clear();
  const std::string path(name);
  const unique_fd in(::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return errno == ENOENT ? 0 : errno;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    text->append(buffer.data(), static_cast<std::size_t>(got));
  }
}
