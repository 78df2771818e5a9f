// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

// A file's bytes mapped read-only: the page cache itself, neither copied
// nor zero-filled first, so a large file is held in memory once.
class file_mapping {
 public:
  file_mapping() = default;
  file_mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  file_mapping(file_mapping&& other) noexcept;
  file_mapping& operator=(file_mapping&& other) noexcept;
  file_mapping(const file_mapping&) = delete;
  file_mapping& operator=(const file_mapping&) = delete;
  ~file_mapping();

  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class map_status { mapped, no_memory, failed };

// Maps the first size bytes of fd, all pages read in at once: one call
// instead of a fault for each page. A size of 0 maps nothing.
map_status map_file(int fd, std::size_t size, file_mapping* mapping);
