// SPDX-License-Identifier: Apache-2.0
#include "tests/scratch_directory.h"

#include <stdlib.h>

#include <system_error>

// Creates a uniquely named temporary directory: mkdtemp writes the chosen name into pattern, and
// on failure path stays empty, so nothing is removed later.
scratch_directory::scratch_directory(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

scratch_directory::~scratch_directory() {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}
