// SPDX-License-Identifier: Apache-2.0
#include "ppd/edit_diff.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t context_lines = 3;

// Whole lines [first, last] of the old text that edits change.
struct changed_lines {
  std::size_t first;
  std::size_t last;
  value_edits edits;  // those inside, their positions in the old text
};

class line_index {
 public:
  explicit line_index(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n' && at + 1 < text.size()) starts_.push_back(at + 1);
    }
  }
  std::size_t count() const { return starts_.size(); }
  std::size_t start(std::size_t line) const { return starts_[line]; }
  std::size_t end(std::size_t line) const {
    return line + 1 < starts_.size() ? starts_[line + 1] : text_.size();
  }
  std::size_t line_of(std::size_t at) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                    starts_.begin()) -
           1;
  }
  std::string_view line(std::size_t line) const {
    return text_.substr(start(line), end(line) - start(line));
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Lines changed by the edits that change something; lines that touch are
// one change, as diff shows them.
std::vector<changed_lines> changes_of(std::string_view text, const line_index& lines,
                                      const value_edits& edits) {
  std::vector<changed_lines> changes;
  for (const value_edit& edit : edits) {
    if (!changes_value(text, edit)) continue;
    // To the line of the closing delimiter, which follows the old value.
    const std::size_t first = lines.line_of(edit.at);
    const std::size_t last = lines.line_of(std::min(edit.at + edit.old_size, text.size() - 1));
    if (!changes.empty() && first <= changes.back().last + 1) {
      changes.back().last = std::max(changes.back().last, last);
    } else {
      changes.push_back({first, last, {}});
    }
    changes.back().edits.push_back(edit);
  }
  return changes;
}

// One line of the diff; a last line without a line feed gets diff's marker.
void add_line(std::string* diff, char mark, std::string_view line) {
  *diff += mark;
  *diff += line;
  if (!line.ends_with('\n')) *diff += "\n\\ No newline at end of file\n";
}

void add_lines(std::string* diff, char mark, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    add_line(diff, mark, text.substr(0, size));
    text.remove_prefix(size);
  }
}

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
         (text.ends_with('\n') ? 0 : 1);
}

// "start,count", or "start" alone for one line, as diff writes a range.
std::string range(std::size_t start, std::size_t count) {
  std::string text = std::to_string(start);
  if (count != 1) text.append(",").append(std::to_string(count));
  return text;
}

}  // namespace

std::string unified_diff(std::string_view path, std::string_view text, const value_edits& edits) {
  const line_index lines(text);
  const std::vector<changed_lines> changes = changes_of(text, lines, edits);
  if (changes.empty()) return {};

  std::string diff;
  diff.append("--- ").append(path).append("\n+++ ").append(path).append("\n");
  // Line numbers in the new text run ahead of the old by this many.
  long long shift = 0;
  for (std::size_t first = 0; first < changes.size();) {
    // Changes whose contexts meet or overlap make one hunk.
    std::size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].first - changes[last].last - 1 <= 2 * context_lines) {
      ++last;
    }
    const std::size_t from = changes[first].first - std::min(changes[first].first, context_lines);
    const std::size_t to = std::min(changes[last].last + context_lines, lines.count() - 1);

    std::string body;
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    std::size_t line = from;
    for (std::size_t c = first; c <= last; ++c) {
      const changed_lines& change = changes[c];
      for (; line < change.first; ++line, ++old_count, ++new_count) {
        add_line(&body, ' ', lines.line(line));
      }
      const std::size_t start = lines.start(change.first);
      const std::string_view old_text = text.substr(start, lines.end(change.last) - start);
      value_edits local = change.edits;
      for (value_edit& edit : local) edit.at -= start;
      const std::string new_text = apply_edits(old_text, local);
      add_lines(&body, '-', old_text);
      add_lines(&body, '+', new_text);
      old_count += change.last - change.first + 1;
      new_count += line_count(new_text);
      line = change.last + 1;
    }
    for (; line <= to; ++line, ++old_count, ++new_count) add_line(&body, ' ', lines.line(line));

    const auto new_from = static_cast<std::size_t>(static_cast<long long>(from) + shift);
    diff.append("@@ -").append(range(from + 1, old_count)).append(" +");
    diff.append(range(new_from + 1, new_count)).append(" @@\n");
    diff += body;
    shift += static_cast<long long>(new_count) - static_cast<long long>(old_count);
    first = last + 1;
  }
  return diff;
}
