// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

// The first occurrence of needle in text at or after from, or npos: an
// exact, case-sensitive search. glibc's memmem, unlike string_view::find,
// does not stop at every byte that matches the needle's first one, and a
// PPD starts almost every line with the '*' that starts every keyword.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0);
