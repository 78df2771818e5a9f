// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <string>

// Whole reads and writes of a descriptor, going on after short counts and
// interruptions.

// Writes every byte of the pieces; false, with errno, when a write fails.
bool write_all(int fd, std::span<const iovec> pieces);

// Reads until the buffer is full or the file ends: the count read, or -1
// with errno.
ssize_t read_up_to(int fd, std::span<char> buffer);

enum class read_status { done, failed, too_large };

// Appends what fd holds from where it stands to its end, at most `most`
// bytes; errno is set when it failed.
read_status read_all(int fd, std::size_t most, std::string* text);
