// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/leftovers.h"
#include "store/lock_file.h"

// The durable replacement of one file: the new bytes go to a new file in the
// same directory, which takes the old file's owner, group, mode and extended
// attributes (ACLs among them), is synced, and is renamed over the old name;
// the directory is synced after. Readers see the old file or the new one,
// never a mixture.
//
// Another program may replace the file meanwhile (cupsd does, for lpadmin).
// The new file is swapped with whatever is at the name, atomically, and
// swapped back if that is not the file that was read: a replace never
// undoes another writer's work; it reports `changed`, and the file at the
// name is the other writer's again (the two swaps touched the directory,
// not the file).
//
// It runs under the runs' lock (store/lock_file.h), so that no other
// replace is under way in the directory: only then can what earlier ones
// left be told from a live file. The new file has no name until just before
// the swap, where the file system allows; a run killed with a name given
// leaves a file that the next run settles (store/leftovers.h): its own files
// removed, another program's set aside.

// A rename's RENAME_EXCHANGE refused because the kernel or the file system
// has none: the caller renames instead.
bool exchange_unsupported(int error);

struct replace_target {
  int dir_fd = -1;
  std::string_view name;            // the file's name in that directory
  int original_fd = -1;             // the file as it was read
  const struct stat* original{};    // its fstat when it was read
  const timespec* modified_time{};  // for the new file; now, to the nanosecond, when null
  // What must be durable before the new file takes the name (a run's kept
  // length), made so once the new file is written and its writeback
  // started, before it is synced: the two syncs overlap, and one journal
  // commit may serve both. False: the replace stops, the new file dropped.
  std::function<bool()> durable_first;
};

// The step that failed; none when the file was replaced.
enum class replace_step {
  none,
  create,  // the new file could not be made
  write,
  owner,       // fchown
  mode,        // fchmod
  time,        // futimens
  attributes,  // an extended attribute that must be kept
  declined,    // durable_first refused: the new file is dropped
  sync,        // fsync of the new file
  rename,
  changed,         // the file at the name is no longer the one read
  swap_back,       // another program's file, swapped out, could not be put back:
                   // the new file is in place, that file at other_file
  sync_directory,  // after the rename: the new file is in place
};

struct replace_result {
  replace_step failed = replace_step::none;
  int error_number = 0;  // errno of the failed step
  // Files of other programs found under names of ours; each set aside,
  // never removed.
  std::vector<set_aside_file> set_aside;
  // On swap_back: the name of the other program's file, set aside; or, when
  // it is no regular file or could not be looked at, left under the new
  // file's name.
  std::string other_file;
  // After the swap, the old file could not be removed: it is left under
  // this name (the next replace removes it), for this errno.
  std::string old_file_left;
  int old_file_error_number = 0;
};

replace_result replace_file(const held_lock& lock, const replace_target& target,
                            std::span<const iovec> content);
