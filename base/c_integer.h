// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads a decimal integer as C's strtol and scanf("%d") do in the C locale:
// leading white space, an optional sign, then digits up to the first other
// character. Gives nullopt when there is no digit. A run of digits too long
// for 32 bits saturates just past that range, so callers can clamp.
std::optional<int64_t> read_c_integer(std::string_view text);
