// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "paper/length.h"

struct paper_model {
  std::string_view name;  // compared whole with the PPD's *ModelName
  double width_mm;
  double left_margin;  // margins in points
  double bottom_margin;
  double right_margin;
  double top_margin;
};

inline constexpr std::array<paper_model, 9> paper_models{{
    {"VQ-K40_K50 (80mm)", 72.0, 0.0, 0.0, 0.0, 0.0},
    {"VQ-K40_K50 (58mm)", 54.0, 0.0, 0.0, 0.0, 0.0},
    {"HMT9-512", 72.0, 0.0, 0.0, 0.0, 0.0},
    {"HMT9-412", 54.0, 0.0, 0.0, 0.0, 0.0},
    {"HMT9-410", 48.0, 0.0, 0.0, 0.0, 0.0},
    {"VQ-K20 (80mm)", 72.0, 0.0, 0.0, 0.0, 0.0},
    {"VQ-K20 (58mm)", 54.0, 0.0, 0.0, 0.0, 0.0},
    {"VQ-K30 (80mm)", 72.0, 0.0, 0.0, 0.0, 0.0},
    {"VQ-K30 (58mm)", 54.0, 0.0, 0.0, 0.0, 0.0},
}};

// The custom page as the PPD states it: sizes in whole points and whole
// millimetres, the imageable area in points.
struct page_geometry {
  int32_t width_pts = 0;
  int32_t height_pts = 0;
  int32_t width_mm = 0;
  int32_t height_mm = 0;
  double imageable_left = 0;
  double imageable_bottom = 0;
  double imageable_right = 0;
  double imageable_top = 0;
};

// Returns nullptr when the model is not in the table.
const paper_model* find_paper_model(std::string_view model_name);

page_geometry compute_page_geometry(const paper_model& model, paper_length length);

// Looks the model up and computes its page; on failure sets *error.
bool lookup_page_geometry(std::string_view model_name, paper_length length, page_geometry* geometry,
                          std::string* error);
