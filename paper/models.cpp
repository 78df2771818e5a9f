// SPDX-License-Identifier: Apache-2.0
#include "paper/models.h"

#include "paper/points.h"

// Finds a printer model by name and works out the page it prints on. lookup_page_geometry passes
// the row it finds to compute_page_geometry, so that step cannot fail. The pointer returned here
// refers to a row of paper_models and must not be freed.
const paper_model* find_paper_model(std::string_view model_name) {
  for (const paper_model& model : paper_models) {
    if (model.name == model_name) return &model;
  }
  return nullptr;
}

page_geometry compute_page_geometry(const paper_model& model, paper_length length) {
  page_geometry page;
  page.width_mm = static_cast<int32_t>(model.width_mm);
  page.width_pts = mm_to_points(model.width_mm);
  page.height_mm = length.height_mm;
  page.height_pts = length.height_pts;
  page.imageable_left = model.left_margin;
  page.imageable_bottom = model.bottom_margin;
  // Edges are positions from the bottom left corner, so these margins are subtracted: a width of
  // 204 with a right margin of 3 gives 201.
  page.imageable_right = page.width_pts - model.right_margin;
  page.imageable_top = page.height_pts - model.top_margin;
  return page;
}

bool lookup_page_geometry(std::string_view model_name, paper_length length, page_geometry* geometry,
                          std::string* error) {
  const paper_model* model = find_paper_model(model_name);
  if (model == nullptr) {
    *error = "This ModelName(";
    *error += model_name;
    *error += ") is not supported";
    return false;
  }
  *geometry = compute_page_geometry(*model, length);
  return true;
}
