// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// The printers' firmware and their PPDs were laid out with this rounded
// factor, not 72/25.4; using the exact one would shift lengths by a point.
inline constexpr double points_per_mm = 2.83333;

// Any fraction of a point from one ten-millionth upward counts as a whole
// point, so a page is never shorter than asked for.
inline constexpr double points_round_up = 0.9999999;

constexpr int32_t mm_to_points(double mm) {
  return static_cast<int32_t>(mm * points_per_mm + points_round_up);
}
