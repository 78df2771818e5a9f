// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The list of kept lengths as text: one queue a line, "QUEUE LENGTH_MM",
// the queue being all before the last space; lines that begin with '#',
// and empty ones, say nothing. A person may read and edit it, so a line
// that cannot be read is kept as it is, never dropped.

struct kept_length {
  std::string queue;  // the name of the queue's PPD, without ".ppd"
  int32_t length_mm = 0;
  bool operator==(const kept_length&) const = default;
};

enum class line_kind { note, entry, unreadable };

struct kept_line {
  line_kind kind = line_kind::note;
  std::string text;   // the line as read, without its line feed
  kept_length entry;  // for an entry
  bool operator==(const kept_line&) const = default;
};

struct kept_list {
  std::vector<kept_line> lines;  // in file order
};

// The first lines of a new list.
inline constexpr std::string_view kept_list_header =
    "# Lengths set with zor_set_custompage, set again by zor_set_custompage --apply when a\n"
    "# PPD is replaced; one queue a line: QUEUE LENGTH_MM. zor_set_custompage --forget QUEUE\n"
    "# drops one.\n";

kept_list parse_kept_list(std::string_view text);
std::string format_kept_list(const kept_list& list);

// Whether a queue's name can stand on a line of its own and be read back.
bool can_keep_queue(std::string_view queue);

// A queue has one entry, its name matched as base/ascii.h says CUPS
// matches them. Earlier versions could write several; of those, the last
// one counts.

// The entry that counts for the queue, or nullptr.
const kept_length* find_kept(const kept_list& list, std::string_view queue);

// For each line, whether it is the entry that counts for its queue.
std::vector<bool> counted_lines(const kept_list& list);

// The entries that count, in the order of their lines.
std::vector<kept_length> counted_entries(const kept_list& list);

// Sets the queue's entry, under the name given, in the place of its first
// entry or at the end, and drops any other entry of the queue; false when
// the list held it already.
bool keep_length(kept_list* list, const kept_length& entry);

// Removes every entry of the queue; *forgotten is the one that counted.
// False when there is none.
bool forget_length(kept_list* list, std::string_view queue, kept_length* forgotten);

// The record of queues whose scheduler was not told of their new PPD: one
// name a line, notes as in the list.
inline constexpr std::string_view untold_header =
    "# Queues whose new PPD the CUPS scheduler was not told of; zor_set_custompage --apply,\n"
    "# and the watch, tell it and drop them. One queue a line.\n";

std::vector<std::string> parse_queue_names(std::string_view text);
std::string format_queue_names(const std::vector<std::string>& names);

// Drops the names of removed and adds those of added, each once, names
// matched as CUPS matches queue names; whether the record changed.
bool update_queue_names(std::vector<std::string>* names, const std::vector<std::string>& removed,
                        const std::vector<std::string>& added);

// Whether update_queue_names would change names.
bool changes_queue_names(const std::vector<std::string>& names,
                         const std::vector<std::string>& removed,
                         const std::vector<std::string>& added);
