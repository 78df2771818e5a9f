// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// Whether a and b are the same text but for the letter case of A to Z, as
// CUPS compares queue names; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with A to Z as a to z: a key under which names that CUPS takes
// for one queue are one.
std::string lowercase_ascii(std::string_view text);
