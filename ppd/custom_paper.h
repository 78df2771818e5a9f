// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "paper/models.h"
#include "ppd/rewriter.h"

struct custom_paper_plan {
  page_geometry page;
  value_edits edits;
};

enum class plan_outcome {
  planned,
  length_refused,  // the length argument is what failed: another may do
  ppd_refused,     // the PPD fails whatever the length
};

// The run's stages between loading the PPD and storing it, in the order
// that decides which message wins when several things are wrong: the
// maximum media height, the length argument, the model name, the model's
// page, the rewrite. Unless planned, sets *error to the first stage's
// message.
plan_outcome plan_custom_paper(std::string_view ppd_text, std::string_view length_argument,
                               custom_paper_plan* plan, std::string* error);

// What a PPD holds now, as --show tells it.
struct custom_paper_now {
  // Read whatever else the PPD lacks, so that --show names the model.
  std::optional<std::string_view> model_name;
  std::string_view size_mm;   // the translation's text, as "72mm * 100mm"
  std::string_view size_pts;  // the paper dimension, as "204 284"
  // The numbers of those two texts, where the texts hold them.
  std::optional<int64_t> width_mm;
  std::optional<int64_t> length_mm;
  std::optional<int64_t> width_pts;
  std::optional<int64_t> length_pts;
  int32_t longest_length_mm = 0;
};

// The same stages but the length's, and the same messages: the maximum
// media height, the model name and its lookup, and the four entries found
// where the rewrite finds them.
bool read_custom_paper(std::string_view ppd_text, custom_paper_now* now, std::string* error);
