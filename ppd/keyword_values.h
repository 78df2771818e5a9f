// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class quoted_value_status { found, absent, malformed };

// A longer value is malformed rather than cut short: the values these
// keywords take never come near it.
inline constexpr std::size_t max_value_length = 255;

// Finds the first occurrence of keyword anywhere in text and takes what lies
// between the next two double quotes after it. *value points into text.
quoted_value_status read_quoted_value(std::string_view text, std::string_view keyword,
                                      std::string_view* value);

// Reads a decimal integer the way strtol does (no digits give 0), but clamps
// to the 32-bit range instead of wrapping.
int32_t parse_points(std::string_view text);

bool read_max_media_height(std::string_view ppd_text, int32_t* max_media_height,
                           std::string* error);
bool read_model_name(std::string_view ppd_text, std::string_view* model_name, std::string* error);
