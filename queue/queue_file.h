// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "lookup/queue_lookup.h"
#include "store/file_mapping.h"

// The queue's PPD as a run finds it (lookup/, in the PPD directory it is
// given) and loads it, and why a run refuses a queue.

// Why a run does not set a queue, as its caller acts on it.
enum class refusal_cause {
  malformed_name,  // a '/' in it, or a path too long to keep whole
  no_ppd,          // no regular file at its path
  ppd,             // the PPD refuses every length (its model, its entries)
  length,          // the PPD refuses this length: another may do
  no_rights,       // this user may not read or write it
  failed,          // the system failed to read, keep or store: another try may pass
  unread,          // --show reads no PPD this large
};

// A printer name error, which a run follows with the usage text.
bool name_at_fault(refusal_cause cause);

// Why a run does not set a queue: its message and its cause. The message
// is one line or several, joined by line feeds, with none after the last
// (what prints it ends it).
struct refusal {
  std::string message;
  refusal_cause cause = refusal_cause::failed;
};

// The first line of a refusal, then its reason on a line of its own.
std::string refused_lines(std::string_view first, std::string_view reason);

// The refusal as one line, for a pass's report and --show: its lines after
// the run's "Failed to create a custom paper.", joined by "; ".
std::string refusal_line(const refusal& why);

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
    "The PPD is larger than 8 MiB, more than --show reads";

enum class load_status {
  loaded,
  too_large,  // for --show: larger than longest_shown_ppd
  missing,    // no regular file at the path: the queue has no PPD
  no_rights,  // one is there, but this user may not open it
  no_memory,
  failed,  // the system failed to open or read it: error says why
};

struct load_result {
  load_status status = load_status::loaded;
  int error_number = 0;  // failed, no_rights: errno
};

// Loads the whole regular file at ppd_path.
load_result load_ppd(const std::string& ppd_path, load_mode mode, loaded_ppd* ppd);
