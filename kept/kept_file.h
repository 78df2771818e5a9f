// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "kept/kept_list.h"

// The list of kept lengths on disk, in Debian's place for a package's
// state. Changes are made under the directory's lock and written whole,
// durably, so that runs on different queues at once all land.

inline constexpr std::string_view kept_directory = "/var/lib/zor-set-custompage";
inline constexpr std::string_view kept_file_name = "kept-lengths";

// Creates the directory if it is missing, so that a confined run need not
// create directories in /var/lib.
void prepare_kept_directory();

// "/var/lib/zor-set-custompage/kept-lengths"
std::string kept_file_path();

// The list as it is; none is an empty list. On failure *reason is
// "PATH: REASON".
bool read_kept_lengths(kept_list* list, std::string* reason);

// Keeps the queue's length, creating the directory and the list if need
// be; nothing is written when the list holds it already.
bool record_kept_length(const kept_length& entry, std::string* reason);

enum class forget_status { forgotten, not_kept, failed };

forget_status forget_kept_length(std::string_view queue, kept_length* forgotten,
                                 std::string* reason);
