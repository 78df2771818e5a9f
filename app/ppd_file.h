#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The PPD as loaded: its bytes, and the permissions cupsd gave it, which the
// rewritten file must keep for the filters (user lp) to read it.
struct ppd_file {
  std::string text;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

inline constexpr std::string_view memory_error = "Memory allocate error\n";

// Loads the whole regular file at ppd_path. On failure sets *err.
bool load_ppd(const std::string& ppd_path, ppd_file* ppd, std::string* err);

// Reserves the output's room up front, so the rewrite itself never fails
// for memory: the new values take far less than the spare kilobyte.
bool reserve_output(std::size_t ppd_size, std::string* output_text, std::string* err);

// Replaces the file at ppd_path (the file a symbolic link points to, if it
// is one) with output_text atomically and durably, keeping the original's
// mode, owner and group. On failure the file is as it was and *err is set.
bool store_ppd(const std::string& ppd_path, const ppd_file& original, std::string_view output_text,
               std::string* err);
