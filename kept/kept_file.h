// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "kept/kept_list.h"
#include "store/lock_file.h"

// The tool's state on disk, in Debian's place for a package's state: the
// list of kept lengths, and the queues whose scheduler was not told of
// their new PPD. Every change, and every --apply, is made under the runs'
// lock, a file of root's own beside them, and each file is written whole
// and durably, so that runs at once all land and none sets a length back
// that another has just replaced.
//
// The tool reads them as root, so the directory must be its owner's alone
// (root's, for a run): a symbolic link is not followed, and a directory
// that another user owns or may write is refused, as is a file that is not
// a small regular file.

inline constexpr std::string_view system_state_directory = "/var/lib/zor-set-custompage";

// Where the state is, and whose it must be.
struct state_directory {
  std::string path;
  uid_t owner = 0;
};

inline constexpr std::string_view kept_file_name = "kept-lengths";
inline constexpr std::string_view lock_file_name = "lock";
inline constexpr std::string_view untold_file_name = "untold-queues";

// Far beyond any till's queues; a list larger than this is not ours.
inline constexpr std::size_t longest_kept_file = std::size_t{1} << 20;

// "/var/lib/zor-set-custompage/kept-lengths"
std::string kept_file_path(const state_directory& state);

// "; WHAT needs root", when this process is not the state's owner, who
// alone may take its lock; else empty. Said after the reason the state was
// refused.
std::string owner_only(const state_directory& state, std::string_view what);

enum class kept_access {
  ready,
  missing,    // no directory, and none was to be made: nothing is kept
  no_rights,  // this user may not open or make the directory or its lock
  refused,    // the directory, the lock or a file is not as it must be, or cannot be read
  busy,       // another run held the lock for 10 s
  unlocked,   // the lock failed: another run may hold it, or take it meanwhile
};

// The state, with the runs' lock held until released. The lock is held
// when ready, and also when a file of the state could not be read: a run
// may still store under it.
struct opened_kept_lengths {
  state_directory where;
  kept_access access = kept_access::missing;
  std::string error;  // "PATH: REASON", unless ready or missing
  unique_fd dir;      // when ready
  lock_file lock;
  kept_list list;                   // when ready
  std::vector<std::string> untold;  // when ready: queues whose scheduler was not told
};

enum class state_opening {
  existing,  // what a missing directory means is that nothing is kept
  made,      // made when missing, for a run that keeps a length
};

// Opens the directory (making it first, if so asked), checks it, takes the
// lock, removes what a write that was cut off left, and reads both files.
opened_kept_lengths lock_kept_lengths(const state_directory& where, state_opening opening);

// Gives the directory up, for the reason given: what a run does that cannot
// trust the directory it opened. A lock held stays held until released.
void give_up_kept_lengths(opened_kept_lengths* kept, kept_access access, std::string error);

// Lets other runs take the lock: before the scheduler is asked anything.
void release_kept_lengths(opened_kept_lengths* kept);

enum class kept_write {
  written,
  failed,       // the list is as it was
  not_durable,  // the new list is in place, but may not survive a crash
  too_large,    // it would pass longest_kept_file, which no reader takes: not written
};

// Writes the list back whole; *error is "PATH: REASON" unless written.
kept_write write_kept_lengths(const opened_kept_lengths& kept, std::string* error);

// What keeping a run's length changed in the list on disk.
struct kept_change {
  kept_write written = kept_write::written;  // the last write's, when one was made
  bool changed = false;                      // false: the list held it already
  std::vector<kept_length> dropped;          // lengths of the file's other names given up
  std::string error;                         // "PATH: REASON" unless written
  kept_list before;                          // the list before the first change
};

// Keeps entry for its queue and drops the entries of other_names (the
// other names of the queue's PPD file), then writes the list. A list that
// could not be written stays as it was, in memory too. A store that is
// tried again keeps again: *change adds up what each time changed, and
// take_back undoes all of it.
void keep_for_file(opened_kept_lengths* kept, const kept_length& entry,
                   const std::vector<kept_length>& other_names, kept_change* change);

// Puts the list back as it was before change, on disk too: its PPD could
// not be stored. Written, or why not in *error.
kept_write take_back(opened_kept_lengths* kept, const kept_change& change, std::string* error);

enum class telling_record { recorded, failed };

// Records what telling the scheduler came to, after the lock was
// released: told queues leave the record of untold ones, untold queues
// join it. Nothing is done when that changes nothing in known, the record
// as the run read it under the lock. Else the state is opened and locked
// afresh, and read again: another run may have changed the record
// meanwhile. failed, with *error, when it could not be read or written.
telling_record record_telling(const state_directory& where, const std::vector<std::string>& known,
                              const std::vector<std::string>& told,
                              const std::vector<std::string>& untold, std::string* error);

// The list as it is, without the lock (a list is only ever replaced
// whole); none is an empty list. On failure *error is "PATH: REASON".
bool read_kept_lengths(const state_directory& where, kept_list* list, std::string* error);
