// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <span>
#include <string_view>

// The durable replacement of one file: the new bytes go to a new file in the
// same directory, which takes the old file's owner, group and mode, is
// synced, and is renamed over the old name; the directory is synced after.
// Readers see the old file or the new one, never a mixture.

struct replace_target {
  int dir_fd = -1;
  std::string_view name;          // the file's name in that directory
  int original_fd = -1;           // the file as it was read
  const struct stat* original{};  // its fstat when it was read
};

// The step that failed; none when the file was replaced.
enum class replace_step {
  none,
  create,  // the new file could not be made
  write,
  owner,  // fchown
  mode,   // fchmod
  sync,   // fsync of the new file
  close,
  rename,
  sync_directory,  // after the rename: the new file is in place
};

struct replace_result {
  replace_step failed = replace_step::none;
  int error = 0;  // errno of the failed step
};

// Prefix of the names of new files; nothing else in the directory has it.
inline constexpr std::string_view new_file_prefix = ".zor_set_custompage.";

replace_result replace_file(const replace_target& target, std::span<const iovec> content);
