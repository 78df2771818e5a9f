// SPDX-License-Identifier: Apache-2.0
#include "store/file_mapping.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

// The source is left null and empty, so its destructor unmaps nothing and the pages keep a single
// owner.
file_mapping::file_mapping(file_mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

file_mapping& file_mapping::operator=(file_mapping&& other) noexcept {
  // Without this test, a move onto itself would unmap the pages and keep their address.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

file_mapping::~file_mapping() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

map_status map_file(int fd, std::size_t size, file_mapping* mapping) {
  // mmap refuses a length of 0 with EINVAL, so an empty file is answered here, with *mapping left
  // as it was.
  if (size == 0) return map_status::mapped;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return errno == ENOMEM ? map_status::no_memory : map_status::failed;
  *mapping = file_mapping(data, size);
  return map_status::mapped;
}
