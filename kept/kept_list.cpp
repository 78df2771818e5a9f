// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_list.h"

#include <charconv>

#include "base/ascii.h"

namespace {

constexpr int32_t longest_kept_mm = 99'999'999;

kept_line read_line(std::string_view text) {
  kept_line line;
  line.text = text;
  if (text.empty() || text.front() == '#') return line;
  line.kind = line_kind::unreadable;
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos || space == 0) return line;
  const std::string_view digits = text.substr(space + 1);
  int32_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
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

const kept_length* find_kept(const kept_list& list, std::string_view queue) {
  for (const kept_line& line : list.lines) {
    if (line.kind == line_kind::entry && line.entry.queue == queue) return &line.entry;
  }
  return nullptr;
}

bool keep_length(kept_list* list, const kept_length& entry) {
  for (kept_line& line : list->lines) {
    if (line.kind != line_kind::entry || line.entry.queue != entry.queue) continue;
    if (line.entry.length_mm == entry.length_mm) return false;
    line.entry = entry;
    line.text = entry_text(entry);
    return true;
  }
  list->lines.push_back({line_kind::entry, entry_text(entry), entry});
  return true;
}

bool forget_length(kept_list* list, std::string_view queue, kept_length* forgotten) {
  auto chosen = list->lines.end();
  int case_blind = 0;
  for (auto line = list->lines.begin(); line != list->lines.end(); ++line) {
    if (line->kind != line_kind::entry) continue;
    if (line->entry.queue == queue) {
      chosen = line;
      case_blind = 1;
      break;
    }
    if (equal_ignoring_ascii_case(line->entry.queue, queue)) {
      chosen = line;
      ++case_blind;
    }
  }
  if (chosen == list->lines.end() || case_blind != 1) return false;
  *forgotten = chosen->entry;
  list->lines.erase(chosen);
  return true;
}
