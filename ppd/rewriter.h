#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "paper/models.h"

// Where one value was replaced: its old bytes in the input, its new ones
// in the output.
struct replaced_value {
  std::size_t input_at = 0;
  std::size_t input_size = 0;
  std::size_t output_at = 0;
  std::size_t output_size = 0;
};
using replaced_values = std::array<replaced_value, 6>;

// One forward pass over the PPD: the cursors only move ahead, so the four
// custom paper entries are found in file order.
struct rewrite_context {
  std::string_view ppd_text;
  std::size_t search_cursor = 0;       // where the next search starts
  std::size_t copy_cursor = 0;         // first byte not yet copied
  std::string* output_text = nullptr;  // the output cursor is its end
  page_geometry page;
  std::string_view key = {};
  std::string_view open_delimiter = {};
  std::string_view replacement = {};
  std::string_view close_delimiter = {};
  replaced_values replaced = {};  // the edits so far, in file order
  std::size_t replaced_count = 0;
};

// Finds key, then the open and close delimiters after it, and puts the
// replacement between them. Returns 0, or -1 when any of the three is
// missing or the key lies inside the value the previous edit replaced.
int rewrite_delimited_value(rewrite_context& context);

// Replaces the size pair in brackets after the next "<</PageSize".
int rewrite_page_size_code(rewrite_context& context);

// Writes ppd_text into the empty *output_text with the six values of the
// four SELECTPAPERXXMM entries replaced; reserve room for the text plus a
// little first. On failure sets *err to the entry's message and leaves
// *output_text empty.
// *replaced, if given, receives where the six values were.
bool rewrite_custom_paper(std::string_view ppd_text, const page_geometry& page,
                          std::string* output_text, std::string* err,
                          replaced_values* replaced = nullptr);
