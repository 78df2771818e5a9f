// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "paper/models.h"

// One replaced value: the bytes [at, at + old_size) of the PPD give way to
// text. The rest of the file is never copied here; the store writes it
// straight from the loaded text.
struct value_edit {
  std::size_t at = 0;
  std::size_t old_size = 0;
  std::string text;
};
using value_edits = std::vector<value_edit>;  // in file order

// Bytes [at, at + size) of a text.
struct text_span {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Where the six values of the four SELECTPAPERXXMM entries lie, by name:
// the size in the translation and the size pair of *PageSize and of
// *PageRegion, and the quoted values of *ImageableArea and *PaperDimension.
struct custom_paper_values {
  text_span page_size_mm;   // "72mm * 100mm"
  text_span page_size_pts;  // "204 284"
  text_span page_region_mm;
  text_span page_region_pts;
  text_span imageable_area;
  text_span paper_dimension;  // "204 284"
};

// Finds the six values in one forward pass. On failure sets *error to the
// message of the entry that could not be found whole.
bool find_custom_paper_values(std::string_view ppd_text, custom_paper_values* values,
                              std::string* error);

// The six edits, in file order, that give the values the texts of page.
value_edits custom_paper_edits(const custom_paper_values& values, const page_geometry& page);

// Both steps: the edits for page, or the message of the entry at fault.
bool rewrite_custom_paper(std::string_view ppd_text, const page_geometry& page, value_edits* edits,
                          std::string* error);

// The edited text as its pieces in order: the unchanged spans of text and
// the new values between them, views into text and edits. Empty pieces are
// left out.
std::vector<std::string_view> edited_pieces(std::string_view text, const value_edits& edits);

// Whether the edit gives its value another text than text holds there.
bool changes_value(std::string_view text, const value_edit& edit);

// Whether no edit changes its value.
bool changes_nothing(std::string_view text, const value_edits& edits);

// The text with the edits applied.
std::string apply_edits(std::string_view text, const value_edits& edits);
