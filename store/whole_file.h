// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// A small file of the tool's own, written whole, atomically and durably:
// the text goes to ".NAME.new" beside it, is synced, renamed over NAME, and
// the directory synced. The caller holds the directory's lock, so that the
// one ".NAME.new" is its own. Gives 0, or the errno of the step that failed;
// NAME is then as it was.
int write_whole_file(int dir_fd, std::string_view name, std::string_view text, mode_t mode);

// The whole of the file NAME in dir_fd; a missing file is empty. Gives 0 or
// an errno.
int read_whole_file(int dir_fd, std::string_view name, std::string* text);
