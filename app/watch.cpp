// SPDX-License-Identifier: Apache-2.0
#include "app/watch.h"

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/exit_status.h"
#include "app/output.h"
#include "app/queue_file.h"
#include "base/unique_fd.h"

namespace {

// Every way a PPD comes to change: written in place, renamed or linked in,
// removed, its mode changed; and the directory itself going away.
constexpr uint32_t watched = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int failure(std::string_view what, int error) {
  return fail("zor_set_custompage --watch: " + std::string(what) + ": " + std::strerror(error) +
              "\n");
}

// In a child, so that the rights it gives up are its own.
void run_pass(int (*pass)()) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = pass();
    std::fflush(nullptr);
    ::_exit(status);
  }
  if (child < 0) {
    failure("a pass could not be started", errno);
    return;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class news { none, ppd_changed, directory_gone };

// What the events read say. Names of ours never end in ".ppd", so a pass
// that removes what it left starts no other.
news read_news(std::string_view events) {
  news found = news::none;
  while (events.size() >= sizeof(inotify_event)) {
    inotify_event event{};
    std::memcpy(&event, events.data(), sizeof event);
    // The name, padded with NULs to its length.
    std::string_view name(events.data() + sizeof event,
                          std::min<std::size_t>(event.len, events.size() - sizeof event));
    name = name.substr(0, name.find('\0'));
    events.remove_prefix(std::min(events.size(), sizeof event + event.len));
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      return news::directory_gone;
    }
    // A full queue lost events: any of them may have been a PPD's.
    if ((event.mask & IN_Q_OVERFLOW) != 0 || name.ends_with(".ppd")) {
      found = news::ppd_changed;
    }
  }
  return found;
}

}  // namespace

int watch_ppd_directory(int (*pass)()) {
  const std::string directory(ppd_directory_path);
  const unique_fd events(::inotify_init1(IN_CLOEXEC));
  if (!events) return failure("cannot watch files", errno);
  // Watched before the first pass, so that a change made during it is seen.
  if (::inotify_add_watch(events.get(), directory.c_str(), watched) < 0) {
    return failure(directory, errno);
  }
  alignas(inotify_event) std::array<char, std::size_t{64} * 1024> buffer{};
  run_pass(pass);
  for (;;) {
    const ssize_t got = ::read(events.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("cannot read what changed", errno);
    switch (read_news({buffer.data(), static_cast<std::size_t>(got)})) {
      case news::none:
        break;
      case news::ppd_changed:
        run_pass(pass);
        break;
      case news::directory_gone:
        return fail("zor_set_custompage --watch: " + directory + " went away\n");
    }
  }
}
