// SPDX-License-Identifier: Apache-2.0
#include "tests/file_text.h"

#include <fstream>
#include <sstream>

// Reads and writes whole files in binary mode, so bytes pass unchanged; a file that cannot be
// opened reads as empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
