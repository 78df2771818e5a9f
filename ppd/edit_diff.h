// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "ppd/rewriter.h"

// The edits to text as a unified diff of the file at path, as `diff -u`
// prints it (three lines of context, hunks that come close joined, the
// marker for a last line without a line feed), so that `patch` applied to
// text gives the edited text. Empty when no edit changes anything.
std::string unified_diff(std::string_view path, std::string_view text, const value_edits& edits);
