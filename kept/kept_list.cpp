// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_list.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/ascii.h"

namespace {

// Turns the text of a kept list into lines and back, and queries and edits the entries in between.
// parse_kept_list stores each line's text beside what read_line made of it, and format_kept_list
// writes from the text alone, so an edit must set both text and entry, as keep_length does. Queues
// are matched without regard to ASCII case, and of several entries for one queue the last counts.
// The record of queue names shares the line splitting but not the reading of lengths.
constexpr int32_t longest_kept_mm = 99'999'999;

kept_line read_line(std::string_view text) {
  kept_line line;
  line.text = text;
  if (text.empty() || text.front() == '#') return line;
  // Stays unreadable until every check below has passed, so an early return keeps the text and
  // sets no entry.
  line.kind = line_kind::unreadable;
  // The last space splits the line, so "Label 58 80" gives the queue "Label 58" and the length 80;
  // a space at 0 would leave the queue empty.
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos || space == 0) return line;
  const std::string_view digits = text.substr(space + 1);
  int32_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // from_chars stops at the first character it can't use: "12x" gives 12 without an error, and
  // only the test of end refuses it. The error test must come first, since digits is empty after a
  // trailing space and front() needs a character.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '+' ||
      length < 1 || length > longest_kept_mm) {
    return line;
  }
  line.kind = line_kind::entry;
  line.entry = {std::string(text.substr(0, space)), length};
  return line;
}

std::string entry_text(const kept_length& entry) {
  return entry.queue + " " + std::to_string(entry.length_mm);
}

}  // namespace

kept_list parse_kept_list(std::string_view text) {
  kept_list list;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    list.lines.push_back(read_line(text.substr(0, end)));
    // Steps over the line feed as well, so a final one adds no empty line to the list.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return list;
}

std::string format_kept_list(const kept_list& list) {
  std::string text;
  for (const kept_line& line : list.lines) {
    text += line.text;
    text += '\n';
  }
  return text;
}

bool can_keep_queue(std::string_view queue) {
  return !queue.empty() && queue.front() != '#' && queue.find('\n') == std::string_view::npos;
}

namespace {

bool names_queue(const kept_line& line, std::string_view queue) {
  return line.kind == line_kind::entry && equal_ignoring_ascii_case(line.entry.queue, queue);
}

}  // namespace

const kept_length* find_kept(const kept_list& list, std::string_view queue) {
  const kept_length* counted = nullptr;
  for (const kept_line& line : list.lines) {
    // No break here: a later match replaces an earlier one. The pointer leads into list.lines and
    // holds only until they change.
    if (names_queue(line, queue)) counted = &line.entry;
  }
  return counted;
}

std::vector<bool> counted_lines(const kept_list& list) {
  std::vector<bool> counted(list.lines.size(), false);
  std::set<std::string> later;  // queues of the lines after, by lowercase_ascii
  // Walking backwards, the first insert of a name succeeds at its last line: for "receipt 120", "B
  // 200", "Receipt 150" the result is false, true, true.
  for (std::size_t i = list.lines.size(); i-- > 0;) {
    const kept_line& line = list.lines[i];
    counted[i] =
        line.kind == line_kind::entry && later.insert(lowercase_ascii(line.entry.queue)).second;
  }
  return counted;
}

std::vector<kept_length> counted_entries(const kept_list& list) {
  const std::vector<bool> counted = counted_lines(list);
  std::vector<kept_length> entries;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (counted[i]) entries.push_back(list.lines[i].entry);
  }
  return entries;
}

bool keep_length(kept_list* list, const kept_length& entry) {
  const std::string text = entry_text(entry);
  bool changed = false;
  bool placed = false;
  std::erase_if(list->lines, [&](kept_line& line) {
    if (!names_queue(line, entry.queue)) return false;
    if (placed) {
      changed = true;
      return true;
    }
    placed = true;
    // Compares texts, not lengths, so a new spelling of the same queue counts as a change.
    changed = changed || line.text != text;
    line = {line_kind::entry, text, entry};
    return false;
  });
  if (!placed) list->lines.push_back({line_kind::entry, text, entry});
  return changed || !placed;
}

bool forget_length(kept_list* list, std::string_view queue, kept_length* forgotten) {
  const kept_length* counted = find_kept(*list, queue);
  if (counted == nullptr) return false;
  *forgotten = *counted;
  std::erase_if(list->lines, [queue](const kept_line& line) { return names_queue(line, queue); });
  return true;
}

std::vector<std::string> parse_queue_names(std::string_view text) {
  std::vector<std::string> names;
  // The kind is ignored on purpose of the format: "Receipt" alone is unreadable as an entry and
  // "Label 58" would read as queue "Label", yet both are whole names here.
  for (const kept_line& line : parse_kept_list(text).lines) {
    if (!line.text.empty() && line.text.front() != '#') names.push_back(line.text);
  }
  return names;
}

std::string format_queue_names(const std::vector<std::string>& names) {
  std::string text(untold_header);
  for (const std::string& name : names) text += name + "\n";
  return text;
}

bool update_queue_names(std::vector<std::string>* names, const std::vector<std::string>& removed,
                        const std::vector<std::string>& added) {
  bool changed = false;
  for (const std::string& name : removed) {
    // The erase stands left of the ||, so it runs even when changed is already true.
    changed = std::erase_if(*names,
                            [&name](const std::string& other) {
                              return equal_ignoring_ascii_case(other, name);
                            }) > 0 ||
              changed;
  }
  for (const std::string& name : added) {
    // Names added earlier in this loop are in *names by now, so a repeat within added is skipped
    // too.
    if (!can_keep_queue(name) || among_ignoring_ascii_case(*names, name)) continue;
    names->push_back(name);
    changed = true;
  }
  return changed;
}

bool changes_queue_names(const std::vector<std::string>& names,
                         const std::vector<std::string>& removed,
                         const std::vector<std::string>& added) {
  std::vector<std::string> changed = names;
  return update_queue_names(&changed, removed, added);
}
