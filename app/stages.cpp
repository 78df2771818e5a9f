// SPDX-License-Identifier: Apache-2.0
#include "app/stages.h"

#include <cstdint>

#include "paper/length.h"
#include "ppd/keyword_values.h"

// Chains the PPD readers, the page lookup and the rewriter so that the first failure stops the
// rest and leaves its own message in *err. Each stage feeds a later one: the maximum height bounds
// the length, and the model name and length choose the page to write. The second function runs the
// chain without a length argument, to report the present values.
bool plan_custom_paper(std::string_view ppd_text, std::string_view length_argument,
                       custom_paper_plan* plan, std::string* err) {
  int32_t max_media_height = 0;
  paper_length length;
  std::string_view model_name;
  return read_max_media_height(ppd_text, &max_media_height, err) &&
         check_paper_length(length_argument, max_media_height, &length, err) &&
         read_model_name(ppd_text, &model_name, err) &&
         lookup_page_geometry(model_name, length, &plan->page, err) &&
         rewrite_custom_paper(ppd_text, plan->page, &plan->edits, err);
}

bool read_custom_paper(std::string_view ppd_text, custom_paper_now* now, std::string* err) {
  int32_t max_media_height = 0;
  page_geometry page;
  value_edits edits;
  // Any length finds the entries; the old values are what is wanted.
  if (!read_max_media_height(ppd_text, &max_media_height, err) ||
      !read_model_name(ppd_text, &now->model_name, err) ||
      !lookup_page_geometry(now->model_name, {}, &page, err) ||
      !rewrite_custom_paper(ppd_text, page, &edits, err)) {
    // now->model_name may already be set here, though the sizes are not.
    return false;
  }
  const auto old_value = [ppd_text](const value_edit& edit) {
    return ppd_text.substr(edit.at, edit.old_size);
  };
  // Relies on the rewriter listing the millimetre size first and the point size last.
  now->size_mm = old_value(edits.front());
  now->size_pts = old_value(edits.back());
  now->largest_length_mm = largest_length_mm(max_media_height);
  return true;
}
