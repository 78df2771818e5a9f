// SPDX-License-Identifier: Apache-2.0
#include "store/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "tests/file_text.h"
#include "tests/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

std::vector<iovec> pieces_of(const std::vector<std::string_view>& texts) {
  std::vector<iovec> pieces;
  pieces.reserve(texts.size());
  for (const std::string_view text : texts) {
    pieces.push_back({const_cast<char*>(text.data()), text.size()});
  }
  return pieces;
}

// Chunks smaller and larger than a piece, ending inside one and on its
// last byte: the file holds the pieces, in order, once.
TEST(Io, StreamedWriteHoldsEveryPieceWhateverTheChunk) {
  const scratch_directory scratch("zor-io");
  ASSERT_FALSE(scratch.path.empty());
  const std::vector<std::string_view> texts{"abc", "", "defgh", "i", "jklmnopq"};
  const std::string whole = "abcdefghijklmnopq";
  for (const std::size_t chunk : std::initializer_list<std::size_t>{1, 3, 4, 8, 9, 17, 100}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    const fs::path file = scratch.path / ("out-" + std::to_string(chunk));
    const unique_fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all_streamed(out.get(), pieces_of(texts), chunk));
    EXPECT_EQ(read_file(file), whole);
  }
}

// The pieces fill whole chunks, so that a chunk's own write is the one
// that fails, with nothing left to write after it.
TEST(Io, StreamedWriteSaysAFailedWrite) {
  const scratch_directory scratch("zor-io");
  ASSERT_FALSE(scratch.path.empty());
  const fs::path file = scratch.path / "read-only";
  write_file(file, "");
  const unique_fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  const std::vector<std::string_view> texts{"abcdef", "gh"};
  errno = 0;
  EXPECT_FALSE(write_all_streamed(in.get(), pieces_of(texts), 4));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
