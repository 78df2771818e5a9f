// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct paper_length {
  int32_t height_mm = 0;
  int32_t height_pts = 0;
};

// Reads the length argument in millimetres and checks it against the
// printer's largest length in points. On failure sets *error to the message.
bool check_paper_length(std::string_view argument, int32_t max_media_height, paper_length* length,
                        std::string* error);

// The longest length in whole millimetres that max_media_height points hold.
int32_t longest_length_mm(int32_t max_media_height);
