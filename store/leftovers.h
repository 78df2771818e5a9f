// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The names of a replace's new files, and what a later replace makes of a
// file it finds under such a name.
//
// A new file is named for what it is: its own inode, and the file it is
// to replace as that was read (inode, size, mtime). The swap with the
// target is atomic and leaves whatever was at the target under the new
// file's name; so under such a name there can be the new file itself (a run
// stopped before the swap, or one that swapped back), the file that was
// read (a run stopped after the swap, or one whose removal of it failed),
// or, when another program replaced the target meanwhile, that program's
// file (a run stopped between the swap and the swap back, or one whose swap
// back failed). The name tells the first two from the third: only they
// match it. They are removed; anything else is kept under a name that says
// whose it is, never removed.

// Every name of ours begins with this; no ".ppd" ending, so that no one
// takes one for a queue's PPD.
inline constexpr std::string_view leftover_prefix = ".zor_set_custompage.";

// What a replace knew of the file it was to replace.
struct file_identity {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

file_identity identity_of(const struct stat& info);

// Twelve random letters and digits; false when the system gives no random
// bytes.
bool random_part(std::string* part);

// A new file's name while its inode is not yet known: such a file was never
// swapped with anything.
std::string pending_name(std::string_view random);

// A new file's name once its inode is known, just before it is swapped in.
std::string placed_name(std::string_view random, ino_t new_inode, const file_identity& replaced);

enum class leftover_fate {
  not_ours,  // no name of ours, or not a regular file: never touched
  remove,    // the new file, or the file that was read
  keep,      // another program's file, or one nothing accounts for
};

// What becomes of the file called name in dir_fd; *new_inode is the inode
// of the new file that the name was made for, or 0 when it does not say.
leftover_fate fate_of(int dir_fd, std::string_view name, ino_t* new_inode);

struct kept_file {
  std::string name;        // where it is kept now, in the directory
  std::string version_of;  // the file of the directory it is a version of; empty if unknown
};

// Renames the file called name to "VERSION_OF.other-RANDOM" (or
// "zor_set_custompage.other-RANDOM" when version_of is empty or too long),
// never over an existing file. When that fails the file stays where it is,
// and *kept names it there.
void keep_file(int dir_fd, const std::string& name, std::string_view version_of, kept_file* kept);

// Under the directory's lock, where no replace is under way: removes what
// replaces left of their own and keeps everything else. The file now at
// the name a new file was to replace, if its inode is the new file's, is
// what the kept file is a version of.
void settle_leftovers(int dir_fd, std::vector<kept_file>* kept);
