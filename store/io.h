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

// Past this many bytes, a new file's writing to the disk is started a
// chunk at a time, as it is copied.
inline constexpr std::size_t writeback_chunk = std::size_t{4} << 20;

// As write_all, to a new file of fd's own that is synced after: after each
// whole chunk, the kernel is asked to start writing it out, so that the disk
// works on a large file while the rest is copied and the sync waits less.
// chunk is not 0.
bool write_all_streamed(int fd, std::span<const iovec> pieces, std::size_t chunk = writeback_chunk);

// Reads until the buffer is full or the file ends: the count read, or -1
// with errno.
ssize_t read_up_to(int fd, std::span<char> buffer);

enum class read_status { done, failed, too_large };

// Appends what fd holds from where it stands to its end, at most `most`
// bytes; errno is set when it failed.
read_status read_all(int fd, std::size_t most, std::string* text);
