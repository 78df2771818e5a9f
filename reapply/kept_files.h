// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kept/kept_list.h"
#include "lookup/queue_lookup.h"

// A PPD file has one kept length, that of the last entry whose queue's PPD
// it is: two lengths set by turns on one file (a queue and a symbolic link
// to it) would each start the pass that sets the other. A run that keeps a
// length drops the other names of its file; a pass sets each file once.

// An entry that counts (the last of its name), with the file its queue's
// PPD is now.
struct file_entry {
  std::size_t line = 0;          // in the list, from 0
  std::optional<file_key> file;  // none when the queue has no PPD now
  bool linked = false;           // the queue's PPD is a link to the file
  std::size_t last_of_file = 0;  // the line of the file's last entry; line when it has none
};

std::vector<file_entry> file_entries(std::string_view ppd_directory, const kept_list& list);

// The entries of other queues whose PPD is the file of queue's, which a
// run that keeps queue's length drops.
std::vector<kept_length> other_names_of_file(std::string_view ppd_directory, const kept_list& list,
                                             std::string_view queue);
