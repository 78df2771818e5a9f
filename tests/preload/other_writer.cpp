// SPDX-License-Identifier: Apache-2.0
// Another program, as the tests play it, preloaded into the tool: just
// before the tool's first swap of a PPD (a name that ends in .ppd; the
// tool's own lists are swapped too) it renames the file ZOR_OTHER_WRITER_FILE
// names over the PPD, as cupsd does for lpadmin. That is the moment a real
// writer can slip in after the tool's last look: the swap then takes the
// other program's file out. With ZOR_OTHER_WRITER_TIMES=N it does so before
// each of the tool's first N swaps (not before the swaps back that follow
// them), each time with a new copy of that file, so that a run that keeps
// trying meets a new file every time. Raw system calls, so that nothing
// else changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A new file with the bytes of from, named to; false if it could not be made.
bool copy_file(const char* from, const std::string& to) {
  const long in = ::syscall(SYS_openat, AT_FDCWD, from, O_RDONLY | O_CLOEXEC);
  const long out =
      ::syscall(SYS_openat, AT_FDCWD, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  std::array<char, 4096> buffer{};
  long got = in < 0 || out < 0 ? -1 : 0;
  while (got >= 0 && (got = ::syscall(SYS_read, in, buffer.data(), buffer.size())) > 0) {
    if (::syscall(SYS_write, out, buffer.data(), got) != got) got = -1;
  }
  // A careful writer: its file is whole on disk before it is renamed in.
  if (got == 0 && ::syscall(SYS_fsync, out) != 0) got = -1;
  ::syscall(SYS_close, in);
  ::syscall(SYS_close, out);
  return got == 0;
}

}  // namespace

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) {
  static int exchanges = 0;
  static int swaps = 0;
  const char* theirs = std::getenv("ZOR_OTHER_WRITER_FILE");
  const char* times = std::getenv("ZOR_OTHER_WRITER_TIMES");
  const int wanted = times != nullptr ? std::atoi(times) : 1;
  // Each swap that meets this program's file is swapped back: every other
  // exchange of a PPD is a swap.
  const std::string_view target = new_path;
  const bool swap =
      (flags & RENAME_EXCHANGE) != 0 && target.ends_with(".ppd") && exchanges++ % 2 == 0;
  if (swap && swaps++ < wanted && theirs != nullptr) {
    if (times == nullptr) {
      ::syscall(SYS_renameat, AT_FDCWD, theirs, new_dir, new_path);
    } else {
      const std::string copy = std::string(theirs) + ".copy";
      if (copy_file(theirs, copy))
        ::syscall(SYS_renameat, AT_FDCWD, copy.c_str(), new_dir, new_path);
    }
  }
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}
