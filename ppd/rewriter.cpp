// SPDX-License-Identifier: Apache-2.0
#include "ppd/rewriter.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/decimal.h"
#include "base/find_text.h"

namespace {

// Rewrites the custom paper entries of a PPD as a list of edits, leaving the text itself
// unchanged. find_custom_paper_values locates the old values in one forward pass,
// custom_paper_edits pairs each with its new text, and edited_pieces joins the new texts with the
// parts kept. The table entry_values drives both the search and the edits. As the pass only moves
// ahead, the edits come out in ascending order without overlap, which the joining relies on.
std::string size_in_mm(const page_geometry& page) {
  return std::to_string(page.width_mm) + "mm * " + std::to_string(page.height_mm) + "mm";
}

// Serves both *PaperDimension and the page size codes, so the two always state the same size.
std::string size_in_points(const page_geometry& page) {
  return std::to_string(page.width_pts) + " " + std::to_string(page.height_pts);
}

// A PPD gives the area as its lower left corner, then its upper right one, hence the order left,
// bottom, right, top.
std::string imageable_area(const page_geometry& page) {
  return fixed_one_decimal(page.imageable_left) + " " + fixed_one_decimal(page.imageable_bottom) +
         " " + fixed_one_decimal(page.imageable_right) + " " +
         fixed_one_decimal(page.imageable_top);
}

// How to find one entry's value, where to keep its position and what to write in its place. The
// member pointers let one loop fill the different fields of custom_paper_values. page_size_code is
// null for an entry that has no such pair.
struct entry_value {
  std::string_view key;
  std::string_view open_delimiter;
  std::string_view close_delimiter;
  text_span custom_paper_values::*text;
  text_span custom_paper_values::*page_size_code;  // the pair after the next "<</PageSize"
  std::string (*replacement)(const page_geometry&);
  std::string_view failure;
};

// The rows must follow the order of the entries in the PPD: an entry that stands before the one
// listed above it is not found, and its failure message is reported.
constexpr std::array<entry_value, 4> entry_values{{
    {"*PageSize SELECTPAPERXXMM/Custom Paper Size", "(", ")", &custom_paper_values::page_size_mm,
     &custom_paper_values::page_size_pts, size_in_mm, "The format of *PageSize is different"},
    {"*PageRegion SELECTPAPERXXMM/Custom Paper Size", "(", ")",
     &custom_paper_values::page_region_mm, &custom_paper_values::page_region_pts, size_in_mm,
     "The format of *PageRegion is different"},
    {"*ImageableArea SELECTPAPERXXMM:", "\"", "\"", &custom_paper_values::imageable_area, nullptr,
     imageable_area, "The format of *ImageableArea is different"},
    {"*PaperDimension SELECTPAPERXXMM:", "\"", "\"", &custom_paper_values::paper_dimension, nullptr,
     size_in_points, "The format of *PaperDimension is different"},
}};

// Two entries with a page size code and two without make 2 + 2 + 1 + 1 = 6 values.
constexpr std::size_t value_count = [] {
  std::size_t count = 0;
  for (const entry_value& entry : entry_values) count += entry.page_size_code != nullptr ? 2 : 1;
  return count;
}();

// One forward pass: both cursors only move ahead, so the entries are found
// in file order.
struct pass {
  std::string_view text;
  std::size_t search_cursor = 0;  // where the next search starts
  std::size_t copy_cursor = 0;    // first byte that no value found so far covers
};

bool find_delimited_value(pass& p, std::string_view key, std::string_view open_delimiter,
                          std::string_view close_delimiter, text_span* value) {
  const std::size_t key_at = find_text(p.text, key, p.search_cursor);
  // A key inside the value just found would be replaced with it: taking it
  // would edit backwards or drop the bytes in between.
  if (key_at == std::string_view::npos || key_at < p.copy_cursor) return false;
  const std::size_t open_at = find_text(p.text, open_delimiter, key_at + key.size());
  if (open_at == std::string_view::npos) return false;
  const std::size_t value_at = open_at + open_delimiter.size();
  const std::size_t close_at = find_text(p.text, close_delimiter, value_at);
  if (close_at == std::string_view::npos) return false;

  *value = {value_at, close_at - value_at};
  // The next search starts inside the old value, just after the opening
  // delimiter: the page size code may follow with no bytes in between.
  p.search_cursor = value_at;
  // The closing delimiter is not part of the value and is kept. With an opening quote at 10 and
  // "204 567" after it, the value starts at 11, the closing quote is at 18 and the size is 7.
  p.copy_cursor = close_at;
  return true;
}

}  // namespace

bool find_custom_paper_values(std::string_view ppd_text, custom_paper_values* values,
                              std::string* error) {
  pass p{.text = ppd_text};
  // A missing page size code is reported with the message of its entry. On failure *values keeps
  // the positions found up to then.
  for (const entry_value& entry : entry_values) {
    if (!find_delimited_value(p, entry.key, entry.open_delimiter, entry.close_delimiter,
                              &(values->*entry.text)) ||
        (entry.page_size_code != nullptr &&
         !find_delimited_value(p, "<</PageSize", "[", "]", &(values->*entry.page_size_code)))) {
      *error = entry.failure;
      return false;
    }
  }
  return true;
}

value_edits custom_paper_edits(const custom_paper_values& values, const page_geometry& page) {
  value_edits edits;
  edits.reserve(value_count);
  for (const entry_value& entry : entry_values) {
    const text_span text = values.*entry.text;
    // Positions and sizes are those of the old text and are not adjusted for earlier replacements
    // of another length.
    edits.push_back({text.at, text.size, entry.replacement(page)});
    if (entry.page_size_code != nullptr) {
      const text_span code = values.*entry.page_size_code;
      edits.push_back({code.at, code.size, size_in_points(page)});
    }
  }
  return edits;
}

bool rewrite_custom_paper(std::string_view ppd_text, const page_geometry& page, value_edits* edits,
                          std::string* error) {
  // Cleared first, so that a failure does not leave the edits of an earlier call behind.
  edits->clear();
  custom_paper_values values;
  if (!find_custom_paper_values(ppd_text, &values, error)) return false;
  *edits = custom_paper_edits(values, page);
  return true;
}

// The pieces are views into both text and edits, so both must outlive them. The edits must be in
// ascending order, must not overlap and must lie within text; otherwise edit.at - from would wrap
// around or substr would throw.
std::vector<std::string_view> edited_pieces(std::string_view text, const value_edits& edits) {
  std::vector<std::string_view> pieces;
  // At most one kept piece and one new text for each edit, plus the rest after the last.
  pieces.reserve(2 * edits.size() + 1);
  const auto add = [&pieces](std::string_view piece) {
    if (!piece.empty()) pieces.push_back(piece);
  };
  std::size_t from = 0;
  for (const value_edit& edit : edits) {
    add(text.substr(from, edit.at - from));
    add(edit.text);
    // Skips the old value. For the text a"x"b and an edit at 2 of size 1 to yz, the pieces are a",
    // yz and "b.
    from = edit.at + edit.old_size;
  }
  add(text.substr(from));
  return pieces;
}

std::string apply_edits(std::string_view text, const value_edits& edits) {
  std::string result;
  for (const std::string_view piece : edited_pieces(text, edits)) result.append(piece);
  return result;
}

bool changes_value(std::string_view text, const value_edit& edit) {
  return text.substr(edit.at, edit.old_size) != edit.text;
}

// True for an empty list as well.
bool changes_nothing(std::string_view text, const value_edits& edits) {
  return std::ranges::none_of(edits,
                              [text](const value_edit& edit) { return changes_value(text, edit); });
}
