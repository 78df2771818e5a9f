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

// Finds the six values of the four SELECTPAPERXXMM entries in one forward
// pass and gives their new texts for page. On failure sets *err to the
// message of the entry that could not be rewritten.
bool rewrite_custom_paper(std::string_view ppd_text, const page_geometry& page, value_edits* edits,
                          std::string* err);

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
