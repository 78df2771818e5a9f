// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>

// A directory of the test's own under the system's temporary directory,
// removed with all it holds when it goes. Made by mkdtemp, so that tests
// run side by side never share one; path is empty if it could not be made.
struct scratch_directory {
  explicit scratch_directory(const std::string& stem);
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  std::filesystem::path path;
};
