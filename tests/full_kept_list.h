// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "kept/kept_file.h"

// A list of kept lengths at its largest: head, then a note that fills it
// to longest_kept_file, so that one more entry cannot be written.
inline std::string full_kept_list(std::string_view head) {
  std::string list(head);
  list += '#';
  list.append(longest_kept_file - list.size() - 1, 'x');
  list += '\n';
  return list;
}
