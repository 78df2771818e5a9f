// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/uio.h>

#include <span>

// Writes every byte of the pieces to fd, going on after short writes and
// interruptions; false, with errno, when a write fails.
bool write_all(int fd, std::span<const iovec> pieces);
