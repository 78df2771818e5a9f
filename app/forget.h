// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "kept/kept_file.h"

// --forget QUEUE, on the list as the run took it: one line on standard
// output; 255 when the list cannot be written. A list in place that may not
// survive a crash is forgotten all the same, and said.
int forget_action(opened_kept_lengths* kept, std::string_view queue);
