// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <span>
#include <string_view>

// The durable replacement of one file: the new bytes go to a new file in the
// same directory, which takes the old file's owner, group, mode and extended
// attributes (ACLs among them), is synced, and is renamed over the old name;
// the directory is synced after. Readers see the old file or the new one,
// never a mixture.
//
// Another program may replace the file meanwhile (cupsd does, for lpadmin).
// The new file is swapped with whatever is at the name, atomically, and
// swapped back if that is not the file that was read: a replace never
// undoes another writer's work; it reports `changed` and touches nothing.
//
// Runs serialize on a lock of the directory. The new file has no name until
// just before the swap, where the file system allows; a run killed with a
// name given leaves a file that the next run removes.

struct replace_target {
  int dir_fd = -1;
  std::string_view name;            // the file's name in that directory
  int original_fd = -1;             // the file as it was read
  const struct stat* original{};    // its fstat when it was read
  const timespec* modified_time{};  // for the new file; now when null
};

// The step that failed; none when the file was replaced.
enum class replace_step {
  none,
  lock,    // another run kept the directory locked (EWOULDBLOCK)
  create,  // the new file could not be made
  write,
  owner,       // fchown
  mode,        // fchmod
  time,        // futimens
  attributes,  // an extended attribute that must be kept
  sync,        // fsync of the new file
  close,
  rename,
  changed,         // the file at the name is no longer the one read
  sync_directory,  // after the rename: the new file is in place
};

struct replace_result {
  replace_step failed = replace_step::none;
  int error = 0;  // errno of the failed step
};

// Prefix of the names of new files; nothing else in the directory has it.
inline constexpr std::string_view new_file_prefix = ".zor_set_custompage.";

replace_result replace_file(const replace_target& target, std::span<const iovec> content);
