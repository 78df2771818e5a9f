// SPDX-License-Identifier: Apache-2.0
#include "app/ppd_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "app/file_replace.h"

namespace {

// Fresh memory is mapped in page by page as it is first touched, and on
// some machines each fault costs tens of microseconds, most of a run on a
// large PPD. So the buffer asks for huge pages, then has the kernel map it
// whole in one call. Both are advice: where the kernel declines (huge pages
// off, a kernel before 5.14), the pages come in one by one as before.
void prepare_buffer(char* data, std::size_t size) {
  constexpr std::uintptr_t page = 4096;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + size;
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

bool read_all(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string store_error(std::string_view ppd_path, int error) {
  std::string message(store_failure);
  message += ppd_path;
  message += ": ";
  message += std::strerror(error);
  message += "\n";
  return message;
}

// Where missing rights show; the administrator needs to hear that, not the
// errno.
bool lacks_rights(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The unchanged spans come straight from the loaded text, the new values in
// between: the file is never held twice.
std::vector<iovec> content_of(std::string_view text, const value_edits& edits) {
  std::vector<iovec> content;
  content.reserve(2 * edits.size() + 1);
  const auto add = [&content](std::string_view span) {
    if (!span.empty()) content.push_back({const_cast<char*>(span.data()), span.size()});
  };
  std::size_t from = 0;
  for (const value_edit& edit : edits) {
    add(text.substr(from, edit.at - from));
    add(edit.text);
    from = edit.at + edit.old_size;
  }
  add(text.substr(from));
  return content;
}

}  // namespace

load_status load_ppd(const std::string& ppd_path, loaded_ppd* ppd) {
  // O_NONBLOCK: a FIFO in the queue's place must not hang the tool.
  ppd->fd = unique_fd(::open(ppd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!ppd->fd || ::fstat(ppd->fd.get(), &ppd->info) != 0 || !S_ISREG(ppd->info.st_mode)) {
    return load_status::missing;
  }
  ppd->size = static_cast<std::size_t>(ppd->info.st_size);
  // Not zero-filled: the read fills it.
  try {
    ppd->bytes = std::make_unique_for_overwrite<char[]>(ppd->size);
  } catch (const std::bad_alloc&) {
    return load_status::no_memory;
  }
  prepare_buffer(ppd->bytes.get(), ppd->size);
  if (!read_all(ppd->fd.get(), ppd->bytes.get(), ppd->size)) return load_status::missing;
  return load_status::loaded;
}

bool store_ppd(const std::string& ppd_path, const loaded_ppd& ppd, const value_edits& edits,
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

  const unique_fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    *err = lacks_rights(errno) ? std::string(rights_error) : store_error(ppd_path, errno);
    return false;
  }
  const std::vector<iovec> content = content_of(ppd.text(), edits);
  const replace_result result =
      replace_file({dir.get(), target.substr(slash + 1), ppd.fd.get(), &ppd.info}, content);
  switch (result.failed) {
    case replace_step::none:
      return true;
    case replace_step::create:
      *err = lacks_rights(result.error) ? std::string(rights_error)
                                        : store_error(ppd_path, result.error);
      return false;
    default:
      *err = store_error(ppd_path, result.error);
      return false;
  }
}
