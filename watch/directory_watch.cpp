// SPDX-License-Identifier: Apache-2.0
#include "watch/directory_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// Every way a name in the directory comes to change: written in place,
// renamed or linked in, removed, its mode changed; and the directory
// itself going.
constexpr uint32_t directory_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                      IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR;
// Of the parent: its entries made, renamed and removed (the directory's own
// name, or a link at it), and the parent going.
constexpr uint32_t parent_events = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view leaf_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

// Watches what is at the path now; the parent first, so that nothing done
// to the path between the two goes unseen.
follow_result watch_path(directory_watch* watch, int* error) {
  const int parent =
      ::inotify_add_watch(watch->events.get(), parent_of(watch->path).c_str(), parent_events);
  if (parent < 0 && errno != ENOENT && errno != ENOTDIR) {
    *error = errno;
    return follow_result::failed;
  }
  if (parent >= 0 && watch->parent >= 0 && parent != watch->parent) {
    ::inotify_rm_watch(watch->events.get(), watch->parent);
  }
  watch->parent = parent;
  struct stat info {};
  if (::stat(watch->path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return follow_result::gone;
  }
  if (watch->directory >= 0 && info.st_dev == watch->device && info.st_ino == watch->inode) {
    return follow_result::same;
  }
  const int directory =
      ::inotify_add_watch(watch->events.get(), watch->path.c_str(), directory_events);
  if (directory < 0) {
    *error = errno;
    return errno == ENOENT || errno == ENOTDIR ? follow_result::gone : follow_result::failed;
  }
  if (watch->directory >= 0 && directory != watch->directory) {
    ::inotify_rm_watch(watch->events.get(), watch->directory);
  }
  // The inode of what was watched, which may have changed since the stat.
  struct stat watched {};
  if (::stat(watch->path.c_str(), &watched) != 0) return follow_result::gone;
  const bool first = watch->directory < 0;
  watch->directory = directory;
  watch->device = watched.st_dev;
  watch->inode = watched.st_ino;
  return first ? follow_result::same : follow_result::replaced;
}

}  // namespace

watch_state start_watch(const std::string& path, directory_watch* watch, int* error) {
  *watch = directory_watch();
  watch->path = path;
  watch->events = unique_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->events) {
    *error = errno;
    return watch_state::failed;
  }
  switch (watch_path(watch, error)) {
    case follow_result::same:
    case follow_result::replaced:
      return watch_state::watching;
    case follow_result::gone:
      return watch_state::gone;
    case follow_result::failed:
      break;
  }
  watch->events.reset();
  return watch_state::failed;
}

bool read_changes(directory_watch* watch, directory_changes* changes) {
  alignas(inotify_event) std::array<char, std::size_t{64} * 1024> buffer{};
  const std::string_view leaf = leaf_of(watch->path);
  for (;;) {
    const ssize_t got = ::read(watch->events.get(), buffer.data(), buffer.size());
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    std::string_view events(buffer.data(), static_cast<std::size_t>(got));
    while (events.size() >= sizeof(inotify_event)) {
      inotify_event event{};
      std::memcpy(&event, events.data(), sizeof event);
      // The name, padded with NULs to its length.
      std::string_view name(events.data() + sizeof event,
                            std::min<std::size_t>(event.len, events.size() - sizeof event));
      name = name.substr(0, name.find('\0'));
      events.remove_prefix(std::min(events.size(), sizeof event + event.len));
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        changes->lost = true;
      } else if (event.wd == watch->directory) {
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          changes->moved = true;
        } else if (!name.empty()) {
          changes->names.emplace(name);
        }
      } else if (event.wd == watch->parent) {
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || name == leaf) {
          changes->moved = true;
        }
      }
    }
  }
}

follow_result follow_directory(directory_watch* watch, int* error) {
  return watch_path(watch, error);
}
