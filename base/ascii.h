// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

// Whether a and b are the same text but for the letter case of A to Z, as
// CUPS compares queue names; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether names (of any container of strings) holds name, so compared.
template <typename Names>
bool among_ignoring_ascii_case(const Names& names, std::string_view name) {
  return std::any_of(std::begin(names), std::end(names), [name](std::string_view other) {
    return equal_ignoring_ascii_case(other, name);
  });
}

// The text with A to Z as a to z: a key under which names that CUPS takes
// for one queue are one.
std::string lowercase_ascii(std::string_view text);
