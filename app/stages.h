// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "paper/models.h"
#include "ppd/rewriter.h"

struct custom_paper_plan {
  page_geometry page;
  value_edits edits;
};

// The run's stages between loading the PPD and storing it, in the order
// that decides which message wins when several things are wrong: the
// maximum media height, the length argument, the model name, the model's
// page, the rewrite. On failure sets *err to the first stage's message.
bool plan_custom_paper(std::string_view ppd_text, std::string_view length_argument,
                       custom_paper_plan* plan, std::string* err);
