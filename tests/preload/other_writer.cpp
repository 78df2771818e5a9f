// SPDX-License-Identifier: Apache-2.0
// Another program, as the tests play it, preloaded into the tool: just
// before the tool's first swap it renames the file ZOR_OTHER_WRITER_FILE
// names over the PPD, as cupsd does for lpadmin. That is the moment a real
// writer can slip in after the tool's last look: the swap then takes the
// other program's file out. Raw system calls, so that nothing else changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) {
  static bool done = false;
  const char* theirs = std::getenv("ZOR_OTHER_WRITER_FILE");
  if (!done && theirs != nullptr && (flags & RENAME_EXCHANGE) != 0) {
    done = true;
    ::syscall(SYS_renameat, AT_FDCWD, theirs, new_dir, new_path);
  }
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}
