// SPDX-License-Identifier: Apache-2.0
#include "store/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>

// Makes writev and read, which may stop short, either finish or fail. write_all trims its own copy
// of the iovecs as bytes go out; write_all_streamed hands it batches of chunk bytes; read_all
// calls read_up_to until a block comes back short. What was written or appended before a failure
// stays.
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
    // With pieces of 3, 0 and 5 bytes and 4 written, the first two are dropped and the third goes
    // on at its second byte. The >= drops empty pieces even when done is 0; otherwise they would
    // keep the loop going forever.
    auto done = static_cast<std::size_t>(written);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}

bool write_all_streamed(int fd, std::span<const iovec> pieces, std::size_t chunk) {
  std::vector<iovec> part;
  std::size_t in_part = 0;
  // Counts from 0, so fd must stand at the start of its file.
  off_t written = 0;
  for (iovec rest : pieces) {
    while (rest.iov_len > 0) {
      const std::size_t take = std::min(rest.iov_len, chunk - in_part);
      part.push_back({rest.iov_base, take});
      in_part += take;
      rest.iov_base = static_cast<char*>(rest.iov_base) + take;
      rest.iov_len -= take;
      if (in_part < chunk) continue;
      if (!write_all(fd, part)) return false;
      // Only a request: the sync that follows says whether the bytes
      // reached the disk, so a refusal here changes nothing.
      (void)::sync_file_range(fd, written, static_cast<off_t>(chunk), SYNC_FILE_RANGE_WRITE);
      written += static_cast<off_t>(chunk);
      part.clear();
      in_part = 0;
    }
  }
  // The last, partial batch, empty when the total is a multiple of chunk.
  return write_all(fd, part);
}

ssize_t read_up_to(int fd, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

read_status read_all(int fd, std::size_t most, std::string* text) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read_up_to(fd, buffer);
    if (got < 0) return read_status::failed;
    text->append(buffer.data(), static_cast<std::size_t>(got));
    // Tested before the short block ends the loop, so that an excess in the last block counts too.
    if (text->size() > most) return read_status::too_large;
    if (static_cast<std::size_t>(got) < buffer.size()) return read_status::done;
  }
}
