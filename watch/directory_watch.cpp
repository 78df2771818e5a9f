// SPDX-License-Identifier: Apache-2.0
#include "watch/directory_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace {

// Every way a name in the directory comes to change: written in place,
// renamed or linked in, removed, its mode changed; and the directory
// itself going.
constexpr uint32_t directory_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                      IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR;
// Of a directory on the way: its entries made, renamed and removed (the
// name looked up in it, or a link at it), and the directory going. Added
// to what is watched already: the directory itself may be on the way too.
constexpr uint32_t on_the_way_events = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// Far beyond any real chain; the kernel's own bound.
constexpr int most_links = 40;

struct lookup_step {
  std::string directory;
  std::string name;
};

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.ends_with('/')) path += '/';
  path.append(name);
  return path;
}

// Where each name of the path is looked up, as the kernel resolves it,
// through every symbolic link; as far as the path leads.
std::vector<lookup_step> lookups_of(const std::string& path) {
  std::vector<lookup_step> steps;
  std::deque<std::string> names;
  const auto push_front_names = [&names](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      parts.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  push_front_names(path);
  std::string resolved = path.starts_with('/') ? "/" : ".";
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      const std::size_t slash = resolved.find_last_of('/');
      resolved.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
      continue;
    }
    steps.push_back({resolved, name});
    const std::string next = joined(resolved, name);
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) break;
    if (S_ISLNK(info.st_mode) && links < most_links) {
      ++links;
      std::array<char, 4096> target{};
      const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) == target.size()) break;
      const std::string_view text(target.data(), static_cast<std::size_t>(length));
      if (text.starts_with('/')) resolved.assign(1, '/');
      push_front_names(text);
      continue;
    }
    resolved = next;
  }
  return steps;
}

}  // namespace

// Watches what is at the path now; the way first, so that nothing done to
// the path between the two goes unseen.
follow_result follow_directory(directory_watch* watch, int* error) {
  std::map<int, std::set<std::string>> on_the_way;
  for (const lookup_step& step : lookups_of(watch->path)) {
    const int wd =
        ::inotify_add_watch(watch->events_fd.get(), step.directory.c_str(), on_the_way_events);
    if (wd < 0) {
      // Gone meanwhile: the lookup of its parent sees it come back.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      *error = errno;
      return follow_result::failed;
    }
    on_the_way[wd].insert(step.name);
  }
  for (const auto& [wd, names] : watch->on_the_way) {
    if (!on_the_way.contains(wd) && wd != watch->directory_wd) {
      ::inotify_rm_watch(watch->events_fd.get(), wd);
    }
  }
  watch->on_the_way = std::move(on_the_way);
  struct stat info {};
  if (::stat(watch->path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return follow_result::gone;
  }
  if (watch->directory_wd >= 0 && info.st_dev == watch->device && info.st_ino == watch->inode) {
    return follow_result::same;
  }
  const int directory = ::inotify_add_watch(watch->events_fd.get(), watch->path.c_str(),
                                            directory_events | IN_MASK_ADD);
  if (directory < 0) {
    *error = errno;
    return errno == ENOENT || errno == ENOTDIR ? follow_result::gone : follow_result::failed;
  }
  if (watch->directory_wd >= 0 && directory != watch->directory_wd &&
      !watch->on_the_way.contains(watch->directory_wd)) {
    ::inotify_rm_watch(watch->events_fd.get(), watch->directory_wd);
  }
  // The inode of what was watched, which may have changed since the stat.
  struct stat watched {};
  if (::stat(watch->path.c_str(), &watched) != 0) return follow_result::gone;
  const bool first = !watch->ever_watched;
  watch->ever_watched = true;
  watch->directory_wd = directory;
  watch->device = watched.st_dev;
  watch->inode = watched.st_ino;
  return first ? follow_result::same : follow_result::replaced;
}

namespace {

// Reads every event that waits on fd, each with its name (empty for the
// watched directory itself); false, with errno, when fd cannot be read.
template <typename OnEvent>
bool read_events(int fd, OnEvent on_event) {
  alignas(inotify_event) std::array<char, std::size_t{64} * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return true;
    std::string_view events(buffer.data(), static_cast<std::size_t>(got));
    while (events.size() >= sizeof(inotify_event)) {
      inotify_event event{};
      std::memcpy(&event, events.data(), sizeof event);
      // The name, padded with NULs to its length.
      std::string_view name(events.data() + sizeof event,
                            std::min<std::size_t>(event.len, events.size() - sizeof event));
      name = name.substr(0, name.find('\0'));
      events.remove_prefix(std::min(events.size(), sizeof event + event.len));
      on_event(event, name);
    }
  }
}

}  // namespace

watch_state start_watch(const std::string& path, directory_watch* watch, int* error) {
  *watch = directory_watch();
  watch->path = path;
  watch->events_fd = unique_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->events_fd) {
    *error = errno;
    return watch_state::failed;
  }
  switch (follow_directory(watch, error)) {
    case follow_result::same:
    case follow_result::replaced:
      return watch_state::watching;
    case follow_result::gone:
      return watch_state::gone;
    case follow_result::failed:
      break;
  }
  watch->events_fd.reset();
  return watch_state::failed;
}

bool read_changes(directory_watch* watch, directory_changes* changes) {
  return read_events(
      watch->events_fd.get(), [&](const inotify_event& event, std::string_view name) {
        const bool self = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          changes->lost = true;
          return;
        }
        if (event.wd == watch->directory_wd) {
          if (self) {
            changes->moved = true;
          } else if (!name.empty()) {
            changes->names.emplace(name);
          }
          // Removed, it is watched no more: one made again, even with the same
          // inode number, is another.
          if ((event.mask & IN_IGNORED) != 0) watch->directory_wd = -1;
        }
        const auto way = watch->on_the_way.find(event.wd);
        if (way != watch->on_the_way.end() && (self || way->second.contains(std::string(name)))) {
          changes->moved = true;
        }
      });
}

watch_state start_file_watch(const std::string& dir, std::string_view name, file_watch* watch,
                             int* error) {
  *watch = file_watch();
  watch->name = name;
  unique_fd events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!events) {
    *error = errno;
    return watch_state::failed;
  }
  if (::inotify_add_watch(events.get(), dir.c_str(),
                          IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
    *error = errno;
    return errno == ENOENT || errno == ENOTDIR ? watch_state::gone : watch_state::failed;
  }
  watch->events_fd = std::move(events);
  return watch_state::watching;
}

bool file_replaced(file_watch* watch) {
  bool replaced = false;
  bool ended = false;
  const bool read =
      read_events(watch->events_fd.get(), [&](const inotify_event& event, std::string_view name) {
        // Lost events may have held it; a directory gone ends the watch.
        if ((event.mask & IN_Q_OVERFLOW) != 0 || name == watch->name) replaced = true;
        if ((event.mask & IN_IGNORED) != 0) ended = true;
      });
  if (!read || ended) watch->events_fd.reset();
  return replaced;
}
