// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

#include "base/unique_fd.h"

// A directory followed by its path, with inotify: the names that change in
// it, and the directory itself replaced, removed, or reached anew. As
// systemd's path units do, every directory in which a name of the path is
// looked up is watched for that name, symbolic links followed: a link at
// the path re-pointed, or any directory on the way to where it leads
// moved, replaced or removed, is seen.

struct directory_watch {
  std::string path;
  unique_fd events_fd;  // the inotify descriptor, nonblocking
  int directory_wd = -1;
  // Each directory on the way: its watch, and the names looked up in it.
  std::map<int, std::set<std::string>> on_the_way;
  dev_t device = 0;  // the directory watched
  ino_t inode = 0;
  bool ever_watched = false;  // a directory found after it is another, whatever its inode
};

enum class watch_state {
  watching,
  gone,    // nothing is at the path, or no directory
  failed,  // the system refused (EMFILE, ENOSPC for too many watches): error says
};

// Watches the directory at path, and the way to it. *error is errno when
// failed.
watch_state start_watch(const std::string& path, directory_watch* watch, int* error);

struct directory_changes {
  std::set<std::string> names;  // that changed in the directory
  bool lost = false;            // the kernel's queue overflowed: any name may have changed
  bool moved = false;           // the directory, or what its path leads to, may be another
};

// Adds what waits in the queue to *changes; false with errno when it
// cannot be read.
bool read_changes(directory_watch* watch, directory_changes* changes);

enum class follow_result {
  same,
  replaced,  // another directory is at the path now, and watched
  gone,
  failed,  // *error says why it could not be watched
};

// After a move: looks at the path again, and watches what is there now.
follow_result follow_directory(directory_watch* watch, int* error);

// A file of the tool's state, written whole and renamed over its name,
// watched in its directory (which is not followed through a link).
struct file_watch {
  unique_fd events_fd;  // nonblocking
  std::string name;
};

// Watches DIR for NAME renamed into it: gone when there is no directory.
watch_state start_file_watch(const std::string& dir, std::string_view name, file_watch* watch,
                             int* error);

// Reads what waits: whether NAME was replaced since the last look. A watch
// whose directory went is ended (its descriptor closed).
bool file_replaced(file_watch* watch);
