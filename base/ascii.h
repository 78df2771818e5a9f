// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

// Whether a and b are the same text but for the letter case of A to Z, as
// CUPS compares queue names; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
