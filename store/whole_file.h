// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "store/lock_file.h"

// A small file of the tool's own, written whole, atomically and durably:
// the text goes to ".NAME.new" beside it, is synced, swapped with NAME, and
// the directory synced. Under the runs' lock, so that the one ".NAME.new"
// is its own.
//
// The file swapped out stays as ".NAME.new", a spare, and the next write
// goes into it in place: a write then frees no block and allocates none (on
// a file system mounted with discard, a freed block makes the rename over
// it wait for the disk). A spare is marked ready (mode 0600) only once the
// directory's sync has made its swap durable, so that the file a crash may
// leave at NAME is never written into, and it is written into only while
// no other open file has it, so that no reader of an earlier list sees it
// change; anything else under ".NAME.new" is replaced.

enum class write_status {
  done,
  failed,       // error_number says why; NAME is as it was
  not_durable,  // NAME holds the new text, but its directory could not be synced
};

struct write_result {
  write_status status = write_status::done;
  int error_number = 0;
};

write_result write_whole_file(const held_lock& lock, int dir_fd, std::string_view name,
                              std::string_view text, mode_t mode);

enum class file_read {
  done,
  failed,       // error_number says why
  not_regular,  // something else than a regular file is at NAME
  too_large,    // NAME holds more than the caller takes
};

struct read_result {
  file_read status = file_read::done;
  int error_number = 0;
};

// The whole of the regular file NAME in dir_fd, at most `most` bytes; a
// missing file is empty. Never waits on what is not a regular file.
read_result read_whole_file(int dir_fd, std::string_view name, std::size_t most, std::string* text);

// Removes the ".NAME.new" that a write cut off (a kill, a power cut) left,
// unless it is a ready spare.
void remove_unfinished_write(const held_lock& lock, int dir_fd, std::string_view name);
