// SPDX-License-Identifier: Apache-2.0
#include "store/write_all.h"

#include <climits>

#include <algorithm>
#include <cerrno>
#include <vector>

// Offers writev up to IOV_MAX pieces at a time from its own copy of the list, trimmed by what each
// call took until none is left.
bool write_all(int fd, std::span<const iovec> pieces) {
  std::vector<iovec> left(pieces.begin(), pieces.end());
  std::size_t first = 0;
  while (first < left.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, &left[first], count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // With pieces of 5, 0 and 7 bytes, 8 written passes the first two and leaves 4 bytes of the
    // third.
    auto done = static_cast<std::size_t>(written);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}
