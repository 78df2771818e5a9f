// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// A whole file's bytes, for the tests to set up and compare.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
