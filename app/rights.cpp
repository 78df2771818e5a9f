// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "base/said_of.h"
#include "base/unique_fd.h"
#include "confine/confinement.h"
#include "queue/queue_file.h"

opened_kept_lengths take_state_for(const site& where, action what) {
  switch (what) {
    case action::set_length:
      return lock_kept_lengths(where.state, state_opening::made);
    case action::apply:
    case action::forget:
      return lock_kept_lengths(where.state, state_opening::existing);
    case action::dry_run:
    case action::show:
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  return opened_kept_lengths();
}

confinement give_up_rights(const site& where, action what, opened_kept_lengths* kept) {
  std::vector<std::string> writable;
  if (what == action::set_length || what == action::apply) {
    writable.push_back(real_directory(where.ppd_directory));
  }
  const std::string& state = where.state.path;
  if ((what == action::set_length || what == action::apply || what == action::forget) &&
      kept->access == kept_access::ready) {
    writable.push_back(state);
  }
  std::erase(writable, std::string());
  confinement confined = confine(writable);
  if (confined.mounts.state == mounts_state::read_only && kept->dir) {
    // The old descriptor is on the system's own tree, which the view no
    // longer shows: a path walked from it ("..") would lead out of the view.
    // Replaced by the same directory seen in the view, or given up.
    unique_fd again(::open(state.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat before {};
    struct stat after {};
    const bool looked =
        again && ::fstat(kept->dir.get(), &before) == 0 && ::fstat(again.get(), &after) == 0;
    if (looked && before.st_dev == after.st_dev && before.st_ino == after.st_ino) {
      kept->dir = std::move(again);
    } else {
      const int error = errno;
      give_up_kept_lengths(
          kept, kept_access::refused,
          looked ? said_of(state, "replaced as this run started") : said_of(state, error));
    }
  }
  return confined;
}
