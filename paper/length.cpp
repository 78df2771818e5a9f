// SPDX-License-Identifier: Apache-2.0
#include "paper/length.h"

#include <optional>

#include "base/c_integer.h"
#include "paper/points.h"

namespace {

// Turns a length argument into millimetres and points, and refuses it with a message that names
// the longest length allowed. An argument over this many characters is refused before it is read,
// which keeps the later cast to 32 bits within range.
constexpr std::size_t max_argument_length = 8;

}  // namespace

int32_t longest_length_mm(int32_t max_media_height) {
  // The cast drops the fraction, towards zero: 852 points give 300, and -100 give -35.
  return static_cast<int32_t>(max_media_height / points_per_mm);
}

namespace {

void report_paper_length_error(int32_t max_media_height, std::string* error) {
  *error = "Paper length error (0 < height_value <= " +
           std::to_string(longest_length_mm(max_media_height)) + ")";
}

}  // namespace

bool check_paper_length(std::string_view argument, int32_t max_media_height, paper_length* length,
                        std::string* error) {
  // Eight characters keep the value well inside 32 bits.
  std::optional<int64_t> scanned;
  if (argument.size() <= max_argument_length) scanned = read_c_integer(argument);
  if (!scanned) {
    report_paper_length_error(max_media_height, error);
    return false;
  }
  const auto height_mm = static_cast<int32_t>(*scanned);
  const int32_t height_pts = mm_to_points(height_mm);
  // The limit is compared in points, after rounding up.
  if (max_media_height < height_pts || height_mm < 1) {
    report_paper_length_error(max_media_height, error);
    return false;
  }
  length->height_mm = height_mm;
  length->height_pts = height_pts;
  return true;
}
