// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/unique_fd.h"
#include "ppd/rewriter.h"

// The PPD as loaded: its bytes, its descriptor, and what fstat said of it,
// whose owner, group and mode the rewritten file keeps for the filters
// (user lp) to read it.
struct loaded_ppd {
  unique_fd fd;
  struct stat info {};
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;

  std::string_view text() const { return {bytes.get(), size}; }
};

enum class load_status {
  loaded,
  missing,  // no regular file that can be read at the path
  no_memory,
};

// Loads the whole regular file at ppd_path.
load_status load_ppd(const std::string& ppd_path, loaded_ppd* ppd);

inline constexpr std::string_view memory_error = "Memory allocate error\n";
inline constexpr std::string_view store_failure = "Failed to create a custom paper.\n";
inline constexpr std::string_view rights_error =
    "Failed to create a custom paper.\nThis setting needs superuser privileges.\n";

// Replaces the file at ppd_path (the file a symbolic link points to, if it
// is one) with ppd's text with the edits applied, atomically and durably,
// keeping the original's mode, owner and group. On failure the file is as
// it was and *err is set.
bool store_ppd(const std::string& ppd_path, const loaded_ppd& ppd, const value_edits& edits,
               std::string* err);
