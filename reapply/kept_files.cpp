// SPDX-License-Identifier: Apache-2.0
#include "reapply/kept_files.h"

#include <map>
#include <utility>

#include "base/ascii.h"

// Pairs the kept entries that count with the files their queues' PPDs are now, told apart by
// device and inode, so that several names of one file are recognized. apply_kept_lengths uses the
// pairs to set each file once, and other_names_of_file uses them to find the entries that share a
// queue's file.
std::vector<file_entry> file_entries(std::string_view ppd_directory, const kept_list& list) {
  std::vector<file_entry> entries;
  const std::vector<bool> counted = counted_lines(list);
  std::map<std::pair<dev_t, ino_t>, std::size_t> last_of_file;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!counted[i]) continue;
    file_entry entry;
    entry.line = i;
    entry.last_of_file = i;
    ppd_identity identity;
    if (identify_queue_ppd(ppd_directory, list.lines[i].entry.queue, &identity)) {
      entry.file = identity.file;
      entry.linked = identity.linked;
      last_of_file[{identity.file.device, identity.file.inode}] = i;
    }
    entries.push_back(entry);
  }
  // A second walk, because the last line of a file is known only after the first.
  for (file_entry& entry : entries) {
    if (entry.file) entry.last_of_file = last_of_file[{entry.file->device, entry.file->inode}];
  }
  return entries;
}

std::vector<kept_length> other_names_of_file(std::string_view ppd_directory, const kept_list& list,
                                             std::string_view queue) {
  std::vector<kept_length> others;
  ppd_identity own;
  if (!identify_queue_ppd(ppd_directory, queue, &own)) return others;
  for (const file_entry& entry : file_entries(ppd_directory, list)) {
    const kept_length& kept = list.lines[entry.line].entry;
    // An entry without a PPD has no file and so never equals own.file.
    if (entry.file == own.file && !equal_ignoring_ascii_case(kept.queue, queue)) {
      others.push_back(kept);
    }
  }
  return others;
}
