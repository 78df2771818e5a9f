// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/lock_file.h"

// The names of a replace's new files, and what a later replace makes of a
// file it finds under such a name. A new file is named for what it is (its
// own inode, size and mtime once written) and for the file it is to replace
// as that was read, so that whatever a stopped run left under the name can
// be told apart: the run's own files are removed, anything else is set
// aside, never removed. doc/RELIABILITY.md ("Why a later run can tell its
// own leftovers from another program's file") goes through each case.

// Every name of ours begins with this; no ".ppd" ending, so that no one
// takes one for a queue's PPD.
inline constexpr std::string_view leftover_prefix = ".zor_set_custompage.";

// What a file was, as the tool saw it: inode, size, mtime. A file written
// in place changes its mtime; a rename changes none of the three.
struct file_identity {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

file_identity identity_of(const struct stat& info);
bool same_identity(const file_identity& a, const file_identity& b);

// Twelve random letters and digits; false when the system gives no random
// bytes.
bool random_part(std::string* part);

// Makes something under a new name of ours: name_for(random) gives the name
// for a random part, and make(name) makes it, false with errno set when it
// could not; a name taken meanwhile (EEXIST) is tried again with another.
// *name is the name made. Never over an existing file.
template <typename NameFor, typename Make>
bool make_under_free_name(NameFor name_for, Make make, std::string* name) {
  std::string random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!random_part(&random)) return false;
    *name = name_for(random);
    if (make(*name)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// A new file's name while its inode is not yet known: such a file was never
// swapped with anything.
std::string pending_name(std::string_view random);

// A new file's name once it is written, just before it is swapped in.
std::string placed_name(std::string_view random, const file_identity& new_file,
                        const file_identity& replaced);

// Why a file is set aside, for the words that say so.
enum class set_aside_cause {
  stopped_run,  // another program's file that a stopped run had swapped out
  written,      // a stopped run's new file, written since it stood at the target's name
  unaccounted,  // under a name of an earlier version, which says nothing
  this_run,     // another program's, met by this run as it replaced the file
};

// A file set aside, never removed: where it is now, and the file of the
// directory it is a version of, when that is known for sure.
struct set_aside_file {
  std::string name;
  std::string version_of;
  set_aside_cause cause = set_aside_cause::stopped_run;
};

enum class leftover_fate {
  not_ours,  // no name of ours, or not a regular file: never touched
  remove,    // the new file, as it was named, or the file that was read
  set_aside,
};

struct leftover {
  leftover_fate fate = leftover_fate::not_ours;
  set_aside_cause cause = set_aside_cause::stopped_run;
  // The new file the name was made for, when the name gives all of it.
  std::optional<file_identity> new_file;
};

// What becomes of the file called name in dir_fd.
leftover fate_of(int dir_fd, std::string_view name);

// Renames the file called name to "VERSION_OF.other-RANDOM" (or
// "zor_set_custompage.other-RANDOM" when version_of is empty or too long),
// never over an existing file. When that fails the file stays where it is,
// and the result names it there.
set_aside_file set_file_aside(int dir_fd, const std::string& name, std::string_view version_of,
                              set_aside_cause cause);

// Under the runs' lock, where no replace is under way: removes what
// replaces left of their own and sets everything else aside. A file is
// named a version of the PPD that now is the stopped run's new file, as
// that was named, and of no other.
void settle_leftovers(const held_lock& lock, int dir_fd, std::vector<set_aside_file>* set_aside);
