// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "kept/kept_list.h"

// The list of kept lengths on disk, in Debian's place for a package's
// state. Every change, and every --apply, is made under the directory's
// lock, and the list is written whole and durably, so that runs at once
// all land and none sets a length back that another has just replaced.
//
// The tool reads the list as root, so the directory must be root's own: a
// symbolic link is not followed, and a directory that another user owns or
// may write is refused, as is a list that is not a small regular file.

inline constexpr std::string_view kept_directory = "/var/lib/zor-set-custompage";
inline constexpr std::string_view kept_file_name = "kept-lengths";

// "/var/lib/zor-set-custompage/kept-lengths"
std::string kept_file_path();

enum class kept_access {
  ready,
  missing,  // no directory, and none was to be made: nothing is kept
  refused,  // the directory or the list is not as it must be, or cannot be read
  busy,     // another run kept the directory locked for 10 s
};

// The list, with its directory locked while this lives.
struct opened_kept_lengths {
  kept_access access = kept_access::missing;
  std::string reason;  // "PATH: REASON", when refused or busy
  unique_fd dir;       // when ready
  kept_list list;      // when ready
};

// Opens the directory (making it first when create), checks it, locks it,
// removes what a write that was cut off left, and reads the list.
opened_kept_lengths lock_kept_lengths(bool create);

enum class kept_write {
  written,
  failed,       // the list is as it was
  not_durable,  // the new list is in place, but may not survive a crash
};

// Writes the list back whole; *reason is "PATH: REASON" unless written.
kept_write write_kept_lengths(const opened_kept_lengths& kept, std::string* reason);

// The list as it is, without the lock (a list is only ever replaced
// whole); none is an empty list. On failure *reason is "PATH: REASON".
bool read_kept_lengths(kept_list* list, std::string* reason);
