// SPDX-License-Identifier: Apache-2.0
#include "ppd/custom_paper.h"

#include <cstdint>
#include <tuple>
#include <utility>

#include "base/c_integer.h"
#include "paper/length.h"
#include "ppd/keyword_values.h"

// Plans the change of a PPD's custom paper size from a length argument, and reads the size it
// holds now. Each function goes through its stages until one fails, and that stage's message ends
// up in *error. The text must outlive a custom_paper_now, whose views point into it.
plan_outcome plan_custom_paper(std::string_view ppd_text, std::string_view length_argument,
                               custom_paper_plan* plan, std::string* error) {
  int32_t max_media_height = 0;
  paper_length length;
  std::string_view model_name;
  if (!read_max_media_height(ppd_text, &max_media_height, error)) {
    return plan_outcome::ppd_refused;
  }
  // The length is checked against the height just read, so this stage cannot come first.
  if (!check_paper_length(length_argument, max_media_height, &length, error)) {
    return plan_outcome::length_refused;
  }
  // The && chain stops at the first failure, so a later stage cannot overwrite its message.
  // plan->page may already be filled when the rewrite fails.
  const bool planned = read_model_name(ppd_text, &model_name, error) &&
                       lookup_page_geometry(model_name, length, &plan->page, error) &&
                       rewrite_custom_paper(ppd_text, plan->page, &plan->edits, error);
  return planned ? plan_outcome::planned : plan_outcome::ppd_refused;
}

namespace {

// The two numbers of a size text, as "72mm * 120mm" or "204 340" give them.
std::pair<std::optional<int64_t>, std::optional<int64_t>> two_numbers(std::string_view text,
                                                                      char between) {
  // "72mm * 120mm" splits at '*' into "72mm " and " 120mm", which read as 72 and 120. Without the
  // separator the second number stays empty.
  const std::size_t split = text.find(between);
  if (split == std::string_view::npos) return {read_c_integer(text), std::nullopt};
  return {read_c_integer(text.substr(0, split)), read_c_integer(text.substr(split + 1))};
}

}  // namespace

bool read_custom_paper(std::string_view ppd_text, custom_paper_now* now, std::string* error) {
  int32_t max_media_height = 0;
  // Only the success of the lookup matters here; the page it computes is dropped.
  page_geometry unused;
  custom_paper_values values;
  std::string_view model_name;
  std::string no_model;
  // The name is read first but its message is held back, so the model is reported even when the
  // height fails, and the height's message still wins.
  const bool named = read_model_name(ppd_text, &model_name, &no_model);
  if (named) now->model_name = model_name;
  if (!read_max_media_height(ppd_text, &max_media_height, error)) return false;
  if (!named) {
    *error = no_model;
    return false;
  }
  // An unsupported model is refused with the run's message.
  if (!lookup_page_geometry(model_name, {}, &unused, error) ||
      !find_custom_paper_values(ppd_text, &values, error)) {
    return false;
  }
  now->size_mm = ppd_text.substr(values.page_size_mm.at, values.page_size_mm.size);
  now->size_pts = ppd_text.substr(values.paper_dimension.at, values.paper_dimension.size);
  std::tie(now->width_mm, now->length_mm) = two_numbers(now->size_mm, '*');
  std::tie(now->width_pts, now->length_pts) = two_numbers(now->size_pts, ' ');
  now->longest_length_mm = longest_length_mm(max_media_height);
  return true;
}
