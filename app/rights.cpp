// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "app/queue_file.h"
#include "base/said_of.h"
#include "base/unique_fd.h"
#include "confine/confinement.h"

opened_kept_lengths take_state_for(action what) {
  switch (what) {
    case action::set_length:
      return lock_kept_lengths(true);
    case action::apply:
    case action::forget:
      return lock_kept_lengths(false);
    case action::dry_run:
    case action::show:
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  return opened_kept_lengths();
}

confinement give_up_rights(action what, opened_kept_lengths* kept) {
  std::vector<std::string> writable;
  if (what == action::set_length || what == action::apply) {
    writable.push_back(real_directory(ppd_directory_path));
  }
  if ((what == action::set_length || what == action::apply || what == action::forget) &&
      kept->access == kept_access::ready) {
    writable.emplace_back(kept_directory);
  }
  std::erase(writable, std::string());
  confinement confined = confine(writable);
  if (confined.mounts.state == mounts_state::read_only && kept->dir) {
    // The old descriptor is on the system's own tree, which the view no
    // longer shows: a path walked from it ("..") would lead out of the view.
    // Replaced by the same directory seen in the view, or given up.
    unique_fd again(
        ::open(std::string(kept_directory).c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat before {};
    struct stat after {};
    const bool looked =
        again && ::fstat(kept->dir.get(), &before) == 0 && ::fstat(again.get(), &after) == 0;
    if (looked && before.st_dev == after.st_dev && before.st_ino == after.st_ino) {
      kept->dir = std::move(again);
    } else {
      const int error = errno;
      kept->dir.reset();
      kept->access = kept_access::refused;
      kept->reason = looked ? said_of(kept_directory, "replaced as this run started")
                            : said_of(kept_directory, error);
    }
  }
  return confined;
}
