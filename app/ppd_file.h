// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "ppd/rewriter.h"
#include "store/file_mapping.h"
#include "store/unique_fd.h"

// The PPD as loaded: its bytes, its descriptor, and what fstat said of it,
// whose owner, group and mode the rewritten file keeps for the filters
// (user lp) to read it.
struct loaded_ppd {
  unique_fd fd;
  struct stat info {};
  file_mapping bytes;

  std::string_view text() const { return bytes.text(); }
};

// The PPD of a queue, as found: its path, and the queue's name as the file
// spells it.
struct queue_ppd {
  std::string path;
  std::string queue;
};

// Finds the PPD of the queue printer_name in /etc/cups/ppd. CUPS takes
// queue names without regard to letter case, so when NAME.ppd is not there,
// the one file whose name differs from it only in case is the queue's; with
// several, none is. The name is checked first (form_ppd_path); when no file
// is found, the path as formed is given, for loading to report.
bool find_queue_ppd(std::string_view printer_name, queue_ppd* found, std::string* err);

enum class load_status {
  loaded,
  missing,    // no regular file that can be read at the path
  no_rights,  // one is there, but this user may not open it
  no_memory,
};

// Loads the whole regular file at ppd_path.
load_status load_ppd(const std::string& ppd_path, loaded_ppd* ppd);

inline constexpr std::string_view memory_error = "Memory allocate error\n";
inline constexpr std::string_view store_failure = "Failed to create a custom paper.\n";
inline constexpr std::string_view changed_reason =
    "changed by another program while it was being rewritten";
inline constexpr std::string_view busy_reason =
    "another zor_set_custompage run kept this directory locked";
// The one failure after which the file is not as it was.
inline constexpr std::string_view not_durable =
    "The new PPD is in place, but it may not survive a crash:\n";
// Another program's file was swapped out and could not be put back.
inline constexpr std::string_view swap_back_failure =
    "Another program replaced the PPD while it was being rewritten, and its file could not be "
    "put back:\n";
inline constexpr std::string_view rights_error =
    "Failed to create a custom paper.\nThis setting needs superuser privileges.\n";

enum class store_status {
  stored,
  changed,  // another program replaced the file since it was loaded
  failed,
};

// Replaces the file at ppd_path (the file a symbolic link points to, if it
// is one) with ppd's text with the edits applied, atomically and durably,
// keeping the original's mode, owner, group and extended attributes. When
// the file is no longer the one loaded, nothing is stored and *err says so
// (changed); the caller may load it again. On failure *err is set. The new
// file gets modified_time, when one is given. Whatever the outcome, *notes
// gets the lines that say what the replace left beside the PPD: files of
// other programs it kept, an old file it could not remove.
store_status store_ppd(const std::string& ppd_path, const loaded_ppd& ppd, const value_edits& edits,
                       const timespec* modified_time, std::string* err, std::string* notes);
