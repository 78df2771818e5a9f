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

#include "base/unique_fd.h"

namespace {

constexpr std::size_t random_length = 12;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view pending_suffix = "-new";
constexpr std::string_view aside_infix = ".other-";
constexpr std::string_view aside_stem = "zor_set_custompage";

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
  std::optional<file_identity> new_file;  // all of it, in names of this version
  file_identity replaced;
};

file_identity identity_from(const uint64_t* fields) {
  return {static_cast<ino_t>(fields[0]),
          static_cast<off_t>(fields[1]),
          {static_cast<time_t>(fields[2]), static_cast<long>(fields[3])}};
}

parsed_name parse(std::string_view name) {
  if (!name.starts_with(leftover_prefix)) return {};
  std::string_view rest = name.substr(leftover_prefix.size());
  if (!is_random_part(rest.substr(0, random_length))) return {};
  rest.remove_prefix(random_length);
  // The first version named every new file by the random part alone, and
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
  // NEW-INODE-SIZE-SEC-NSEC, as the second version named them, or
  // NEWINODE-NEWSIZE-NEWSEC-NEWNSEC-INODE-SIZE-SEC-NSEC.
  std::array<uint64_t, 8> fields{};
  std::size_t count = 0;
  while (!rest.empty() && count < fields.size()) {
    const std::optional<uint64_t> value = take_hex(&rest);
    if (!value) return {};
    fields[count++] = *value;
  }
  if (!rest.empty() || (count != 5 && count != 8)) return {};
  parsed.form = name_form::placed;
  parsed.new_inode = static_cast<ino_t>(fields[0]);
  if (count == 8) parsed.new_file = identity_from(&fields[0]);
  parsed.replaced = identity_from(&fields[count - 4]);
  return parsed;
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

// The entry of the directory that is this file, as it was named, if one is.
std::string name_of(int dir_fd, const file_identity& file) {
  const unique_dir dir = read_directory(dir_fd);
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    struct stat info {};
    if (entry->d_ino == file.inode && name != "." && name != ".." &&
        ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && same_identity(identity_of(info), file)) {
      return entry->d_name;
    }
  }
  return {};
}

}  // namespace

file_identity identity_of(const struct stat& info) {
  return {info.st_ino, info.st_size, info.st_mtim};
}

bool same_identity(const file_identity& a, const file_identity& b) {
  return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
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

std::string placed_name(std::string_view random, const file_identity& new_file,
                        const file_identity& replaced) {
  std::string name(leftover_prefix);
  name += random;
  for (const file_identity& file : {new_file, replaced}) {
    for (const uint64_t field :
         {static_cast<uint64_t>(file.inode), static_cast<uint64_t>(file.size),
          static_cast<uint64_t>(file.modified.tv_sec),
          static_cast<uint64_t>(file.modified.tv_nsec)}) {
      append_hex(&name, field);
    }
  }
  return name;
}

leftover fate_of(int dir_fd, std::string_view name) {
  const parsed_name parsed = parse(name);
  leftover found;
  found.new_file = parsed.new_file;
  if (parsed.form == name_form::not_ours) return found;
  struct stat info {};
  const std::string path(name);
  if (::fstatat(dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return found;
  }
  const file_identity file = identity_of(info);
  found.fate = leftover_fate::set_aside;
  switch (parsed.form) {
    case name_form::not_ours:
      found.fate = leftover_fate::not_ours;
      break;
    case name_form::pending:
      found.fate = leftover_fate::remove;
      break;
    case name_form::placed:
      if (same_identity(file, parsed.replaced)) {
        found.fate = leftover_fate::remove;
      } else if (file.inode == parsed.new_inode && !parsed.new_file) {
        // An earlier version's name holds the new file's inode alone, too
        // little to tell it from another program's file given that inode.
        found.cause = set_aside_cause::unaccounted;
      } else if (file.inode == parsed.new_inode) {
        // The new file; if it was written since it was named, it stood at
        // the target's name, and another program wrote it there.
        const bool as_named = same_identity(file, *parsed.new_file);
        found.fate = as_named ? leftover_fate::remove : leftover_fate::set_aside;
        found.cause = set_aside_cause::written;
      }
      break;
    case name_form::unaccounted:
      found.cause = set_aside_cause::unaccounted;
      break;
  }
  return found;
}

set_aside_file set_file_aside(int dir_fd, const std::string& name, std::string_view version_of,
                              set_aside_cause cause) {
  set_aside_file aside{name, std::string(version_of), cause};
  const bool fits =
      !version_of.empty() && version_of.size() + aside_infix.size() + random_length <= NAME_MAX;
  std::string aside_name;
  // A link never replaces a file.
  if (make_under_free_name(
          [&](std::string_view random) {
            return std::string(fits ? version_of : aside_stem) + std::string(aside_infix) +
                   std::string(random);
          },
          [&](const std::string& free) {
            return ::linkat(dir_fd, name.c_str(), dir_fd, free.c_str(), 0) == 0;
          },
          &aside_name) &&
      ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
    aside.name = std::move(aside_name);
  }
  return aside;
}

void settle_leftovers(const held_lock& /*lock*/, int dir_fd,
                      std::vector<set_aside_file>* set_aside) {
  const unique_dir dir = read_directory(dir_fd);
  if (!dir) return;
  std::vector<std::pair<std::string, leftover>> to_set_aside;
  while (const dirent* entry = ::readdir(dir.get())) {
    const leftover found = fate_of(dir_fd, entry->d_name);
    switch (found.fate) {
      case leftover_fate::not_ours:
        break;
      case leftover_fate::remove:
        ::unlinkat(dir_fd, entry->d_name, 0);
        break;
      case leftover_fate::set_aside:
        to_set_aside.emplace_back(entry->d_name, found);
        break;
    }
  }
  // Renamed after the scan, which might otherwise meet them again.
  for (const auto& [name, found] : to_set_aside) {
    // Only the stopped run's new file, as it was named, says which PPD the
    // other program's file is a version of: an inode alone may be reused.
    const bool known = found.cause == set_aside_cause::stopped_run && found.new_file;
    set_aside->push_back(set_file_aside(
        dir_fd, name, known ? name_of(dir_fd, *found.new_file) : std::string(), found.cause));
  }
}
