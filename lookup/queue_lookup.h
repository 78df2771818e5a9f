// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// A queue's PPD in a directory of PPDs (for a run, /etc/cups/ppd, named
// without the final slash): its path formed from the queue's name, the file
// found as CUPS finds it, a symbolic link followed only within the
// directory's tree.

// A path longer than this is refused, and shown cut to this length: it is
// the bound that queue names have always been held to here.
inline constexpr std::size_t max_ppd_path_length = 268;

// "Printer name error(PATH)"
std::string printer_name_error(std::string_view ppd_path);

// Forms DIR/NAME.ppd. A name that could reach another file, by a '/' or by
// a path too long to keep whole, is refused.
bool form_ppd_path(std::string_view dir, std::string_view queue, std::string* ppd_path,
                   std::string* error);

// The queue whose PPD a file of the directory is, by the file's name
// (NAME.ppd); empty when it is no queue's.
std::string_view queue_of_ppd_name(std::string_view file_name);

// The directory, its symbolic links resolved; empty when there is none.
std::string real_directory(std::string_view dir);

// The PPD of a queue, as found: its path, the queue's name as the file
// spells it, and the file itself, which is what a run reads and replaces (a
// symbolic link is kept, and its target rewritten).
struct queue_ppd {
  std::string path;
  std::string queue;
  std::string dir_path;  // the file's real directory; empty when there is no file
  std::string name;      // its name there
};

// Where the file is read and replaced: the link's target, resolved once.
std::string file_to_load(const queue_ppd& file);

enum class lookup_fault {
  none,
  malformed,  // the name: a '/' in it, or a path too long to keep whole
  outside,    // a symbolic link that leads out of the directory's tree
};

struct lookup_refusal {
  lookup_fault fault = lookup_fault::none;
  // The printer name error; or "PATH: a symbolic link to TARGET, outside
  // DIR, the one directory a run may write in".
  std::string message;
};

// Finds the PPD of the queue in dir, its name matched as CUPS
// matches queue names (base/ascii.h): when NAME.ppd is not there, the one
// file whose name differs from it only in case is the queue's; with
// several, none is. When no file is found, the path as formed is given, for
// loading to report.
bool find_queue_ppd(std::string_view dir, std::string_view queue, queue_ppd* found,
                    lookup_refusal* why);

// Which file a PPD is: two queues whose PPDs are one file (one a symbolic
// link to the other) have the same key.
struct file_key {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_key&) const = default;
};

// The file the queue's PPD is now, found as find_queue_ppd finds it and
// followed through a symbolic link.
struct ppd_identity {
  file_key file;
  bool linked = false;  // the queue's PPD is a symbolic link to the file
};

// False when there is none.
bool identify_queue_ppd(std::string_view dir, std::string_view queue, ppd_identity* identity);
