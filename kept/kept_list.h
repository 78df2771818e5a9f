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
};

enum class line_kind { note, entry, unreadable };

struct kept_line {
  line_kind kind = line_kind::note;
  std::string text;   // the line as read, without its line feed
  kept_length entry;  // for an entry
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

// The entry of exactly this queue, or nullptr.
const kept_length* find_kept(const kept_list& list, std::string_view queue);

// Sets the queue's entry, in its place or at the end; false when the list
// held it already.
bool keep_length(kept_list* list, const kept_length& entry);

// The queue named as CUPS names queues: exactly, else the one entry that
// differs only in letter case. Removes it; false when there is none.
bool forget_length(kept_list* list, std::string_view queue, kept_length* forgotten);
