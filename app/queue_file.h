// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "store/file_mapping.h"

inline constexpr std::string_view ppd_directory = "/etc/cups/ppd/";
// The same directory, named without the slash.
inline constexpr std::string_view ppd_directory_path =
    ppd_directory.substr(0, ppd_directory.size() - 1);

// A path longer than this is refused, and shown cut to this length: it is
// the bound that queue names have always been held to here.
inline constexpr std::size_t max_ppd_path_length = 268;

// "Printer name error(PATH)"
std::string printer_name_error(std::string_view ppd_path);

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

// Forms /etc/cups/ppd/NAME.ppd. A name that could reach another file, by a
// '/' or by a path too long to keep whole, is refused.
bool form_ppd_path(std::string_view printer_name, std::string* ppd_path, std::string* err);

// The directory a run replaces PPDs in, its symbolic links resolved; empty
// when there is none.
std::string real_ppd_directory();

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

// The PPD of a queue, as found: its path, the queue's name as the file
// spells it, and the file itself, which is what a run reads and replaces (a
// symbolic link is kept, and its target rewritten).
struct queue_ppd {
  std::string path;
  std::string queue;
  std::string dir_path;  // the file's real directory; empty when there is no file
  std::string name;      // its name there
};

// Finds the PPD of the queue printer_name in /etc/cups/ppd. CUPS takes
// queue names without regard to letter case, so when NAME.ppd is not there,
// the one file whose name differs from it only in case is the queue's; with
// several, none is. The name is checked first (form_ppd_path); when no file
// is found, the path as formed is given, for loading to report. A symbolic
// link that leads out of the PPD directory's tree is refused: a run may
// write nowhere else.
bool find_queue_ppd(std::string_view printer_name, queue_ppd* found, refusal* why);

// Which file a PPD is: two queues whose PPDs are one file (one a symbolic
// link to the other) have the same key.
struct file_key {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_key&) const = default;
};

// The file the queue's PPD is now, found as find_queue_ppd finds it and
// followed through a symbolic link (*linked then); false when there is none.
bool identify_queue_ppd(std::string_view printer_name, file_key* key, bool* linked);

// Where the file is read and replaced: the link's target, resolved once.
std::string file_to_load(const queue_ppd& file);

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
