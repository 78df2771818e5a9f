// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "lookup/queue_lookup.h"
#include "store/file_mapping.h"

// The queue's PPD as a run finds it (lookup/, in this directory) and loads
// it, and why a run refuses a queue.

inline constexpr std::string_view ppd_directory = "/etc/cups/ppd/";
// The same directory, named without the slash.
inline constexpr std::string_view ppd_directory_path =
    ppd_directory.substr(0, ppd_directory.size() - 1);

// Why a queue name found no PPD: the printer name error, which a run
// follows with the usage text.
enum class name_fault {
  none,
  malformed,  // a '/' in it, or a path too long to keep whole
  no_file,    // no regular file that can be read at its path
};

// Why a run refuses a queue: its message, and whether the name is at fault.
struct refusal {
  std::string message;
  name_fault fault = name_fault::none;
  bool length_refused = false;  // the PPD refuses this length, not every one
};

// The PPD as loaded: its bytes, its descriptor, and what fstat said of it,
// whose owner, group and mode the rewritten file keeps for the filters
// (user lp) to read it.
struct loaded_ppd {
  unique_fd fd;
  struct stat info {};
  file_mapping bytes;            // as a run loads it
  std::unique_ptr<char[]> copy;  // as --show loads it
  std::size_t copy_size = 0;

  std::string_view text() const {
    return copy ? std::string_view(copy.get(), copy_size) : bytes.text();
  }
};

enum class load_mode {
  // The file's own pages, for a run: when another program cuts the file
  // short meanwhile, the run ends with the store's message.
  map,
  // Read into memory, for --show, which goes on to the other PPDs.
  copy,
};

// What --show, which any user may run, reads of one PPD: far beyond any
// real PPD, and a bound on what a member of lpadmin can make it take.
inline constexpr std::size_t longest_shown_ppd = std::size_t{8} << 20;
inline constexpr std::string_view too_large_to_show =
    "The PPD is larger than 8 MiB, more than --show reads\n";

enum class load_status {
  loaded,
  too_large,  // for --show: larger than longest_shown_ppd
  missing,    // no regular file that can be read at the path
  no_rights,  // one is there, but this user may not open it
  no_memory,
};

// Loads the whole regular file at ppd_path.
load_status load_ppd(const std::string& ppd_path, load_mode mode, loaded_ppd* ppd);
