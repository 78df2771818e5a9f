// SPDX-License-Identifier: Apache-2.0
#include "store/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>

#include "store/unique_fd.h"

namespace {

constexpr std::size_t random_length = 12;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view pending_suffix = "-new";
constexpr std::string_view kept_infix = ".other-";
constexpr std::string_view kept_stem = "zor_set_custompage";

bool is_random_part(std::string_view text) {
  return text.size() == random_length && text.find_first_not_of(alphabet) == std::string_view::npos;
}

void append_hex(std::string* name, uint64_t value) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
  *name += '-';
  name->append(digits.data(), end);
}

// The next "-HEX" field of a placed name.
std::optional<uint64_t> take_hex(std::string_view* rest) {
  if (rest->empty() || rest->front() != '-') return std::nullopt;
  rest->remove_prefix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest->data(), rest->data() + rest->size(), value, 16);
  if (error != std::errc() || end == rest->data()) return std::nullopt;
  rest->remove_prefix(static_cast<std::size_t>(end - rest->data()));
  return value;
}

enum class name_form { not_ours, pending, placed, unaccounted };

struct parsed_name {
  name_form form = name_form::not_ours;
  ino_t new_inode = 0;
  file_identity replaced;
};

parsed_name parse(std::string_view name) {
  if (!name.starts_with(leftover_prefix)) return {};
  std::string_view rest = name.substr(leftover_prefix.size());
  if (!is_random_part(rest.substr(0, random_length))) return {};
  rest.remove_prefix(random_length);
  // Earlier versions named every new file by the random part alone, and
  // swapped out files under such names too: nothing tells what one holds.
  parsed_name parsed;
  if (rest.empty()) {
    parsed.form = name_form::unaccounted;
    return parsed;
  }
  if (rest == pending_suffix) {
    parsed.form = name_form::pending;
    return parsed;
  }
  std::array<uint64_t, 5> fields{};
  for (uint64_t& field : fields) {
    const std::optional<uint64_t> value = take_hex(&rest);
    if (!value) return {};
    field = *value;
  }
  if (!rest.empty()) return {};
  parsed.form = name_form::placed;
  parsed.new_inode = static_cast<ino_t>(fields[0]);
  parsed.replaced = {static_cast<ino_t>(fields[1]),
                     static_cast<off_t>(fields[2]),
                     {static_cast<time_t>(fields[3]), static_cast<long>(fields[4])}};
  return parsed;
}

bool same_identity(const file_identity& a, const file_identity& b) {
  return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// A stream of the directory's entries, on a descriptor of its own, so that
// dir_fd stays the caller's.
unique_dir read_directory(int dir_fd) {
  unique_fd scan_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!scan_fd) return unique_dir();
  unique_dir dir(::fdopendir(scan_fd.get()));
  if (dir) scan_fd.release();  // the stream owns it now
  return dir;
}

// The entry of the directory whose inode is inode, if one is.
std::string name_with_inode(int dir_fd, ino_t inode) {
  const unique_dir dir = read_directory(dir_fd);
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat info {};
    if (entry->d_ino == inode &&
        ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == inode) {
      return entry->d_name;
    }
  }
  return {};
}

}  // namespace

file_identity identity_of(const struct stat& info) {
  return {info.st_ino, info.st_size, info.st_mtim};
}

bool random_part(std::string* part) {
  std::array<unsigned char, random_length> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return false;
  }
  part->clear();
  for (const unsigned char byte : random) *part += alphabet[byte % alphabet.size()];
  return true;
}

std::string pending_name(std::string_view random) {
  std::string name(leftover_prefix);
  name += random;
  name += pending_suffix;
  return name;
}

std::string placed_name(std::string_view random, ino_t new_inode, const file_identity& replaced) {
  std::string name(leftover_prefix);
  name += random;
  for (const uint64_t field :
       {static_cast<uint64_t>(new_inode), static_cast<uint64_t>(replaced.inode),
        static_cast<uint64_t>(replaced.size), static_cast<uint64_t>(replaced.modified.tv_sec),
        static_cast<uint64_t>(replaced.modified.tv_nsec)}) {
    append_hex(&name, field);
  }
  return name;
}

leftover_fate fate_of(int dir_fd, std::string_view name, ino_t* new_inode) {
  const parsed_name parsed = parse(name);
  *new_inode = parsed.new_inode;
  if (parsed.form == name_form::not_ours) return leftover_fate::not_ours;
  struct stat info {};
  const std::string path(name);
  if (::fstatat(dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return leftover_fate::not_ours;
  }
  switch (parsed.form) {
    case name_form::not_ours:
      return leftover_fate::not_ours;
    case name_form::pending:
      return leftover_fate::remove;
    case name_form::placed:
      return info.st_ino == parsed.new_inode || same_identity(identity_of(info), parsed.replaced)
                 ? leftover_fate::remove
                 : leftover_fate::keep;
    case name_form::unaccounted:
      return leftover_fate::keep;
  }
  return leftover_fate::keep;
}

void keep_file(int dir_fd, const std::string& name, std::string_view version_of, kept_file* kept) {
  kept->name = name;
  kept->version_of = version_of;
  const bool fits =
      !version_of.empty() && version_of.size() + kept_infix.size() + random_length <= NAME_MAX;
  std::string random;
  for (int attempt = 0; attempt < 100 && random_part(&random); ++attempt) {
    std::string kept_name(fits ? version_of : kept_stem);
    kept_name += kept_infix;
    kept_name += random;
    // A link never replaces a file: a name taken meanwhile is tried anew.
    if (::linkat(dir_fd, name.c_str(), dir_fd, kept_name.c_str(), 0) == 0) {
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0) kept->name = std::move(kept_name);
      return;
    }
    if (errno != EEXIST) return;
  }
}

void settle_leftovers(int dir_fd, std::vector<kept_file>* kept) {
  const unique_dir dir = read_directory(dir_fd);
  if (!dir) return;
  std::vector<std::pair<std::string, ino_t>> to_keep;
  while (const dirent* entry = ::readdir(dir.get())) {
    ino_t new_inode = 0;
    switch (fate_of(dir_fd, entry->d_name, &new_inode)) {
      case leftover_fate::not_ours:
        break;
      case leftover_fate::remove:
        ::unlinkat(dir_fd, entry->d_name, 0);
        break;
      case leftover_fate::keep:
        to_keep.emplace_back(entry->d_name, new_inode);
        break;
    }
  }
  // Renamed after the scan, which might otherwise meet them again.
  for (const auto& [name, new_inode] : to_keep) {
    kept->emplace_back();
    keep_file(dir_fd, name, new_inode != 0 ? name_with_inode(dir_fd, new_inode) : std::string(),
              &kept->back());
  }
}
