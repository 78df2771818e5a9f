// SPDX-License-Identifier: Apache-2.0
#include "lookup/queue_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"
#include "base/unique_fd.h"

std::string printer_name_error(std::string_view ppd_path) {
  std::string message = "Printer name error(";
  message += ppd_path;
  message += ")";
  return message;
}

bool form_ppd_path(std::string_view dir, std::string_view queue, std::string* ppd_path,
                   std::string* error) {
  std::string path(dir);
  path += '/';
  path += queue;
  path += ".ppd";
  if (queue.find('/') != std::string_view::npos || path.size() > max_ppd_path_length) {
    *error = printer_name_error(std::string_view(path).substr(0, max_ppd_path_length));
    return false;
  }
  *ppd_path = std::move(path);
  return true;
}

std::string_view queue_of_ppd_name(std::string_view file_name) {
  constexpr std::string_view suffix = ".ppd";
  if (file_name.size() <= suffix.size() || !file_name.ends_with(suffix)) return {};
  return file_name.substr(0, file_name.size() - suffix.size());
}

namespace {

std::string real_path_of(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Whether path is the directory dir or lies below it.
bool within(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Resolves the link, if the file is one, and keeps the target only when it
// lies below the directory, the one tree a run may write in.
bool resolve_target(std::string_view dir, queue_ppd* found, lookup_refusal* why) {
  const std::string target = real_path_of(found->path);
  if (target.empty()) return true;  // no file: loading says why
  const std::size_t slash = target.rfind('/');
  found->dir_path = slash == 0 ? "/" : target.substr(0, slash);
  found->name = target.substr(slash + 1);
  // A real path below the directory shows the directory to be real as
  // well; only otherwise are its own links resolved, for each queue of
  // --apply.
  if (within(found->dir_path, dir)) return true;
  const std::string tree = real_directory(dir);
  if (!tree.empty() && within(found->dir_path, tree)) return true;
  why->fault = lookup_fault::outside;
  why->message = found->path + ": a symbolic link to " + target + ", outside " + std::string(dir) +
                 ", the one directory a run may write in";
  return false;
}

}  // namespace

std::string real_directory(std::string_view dir) { return real_path_of(std::string(dir)); }

std::string file_to_load(const queue_ppd& file) {
  return file.dir_path.empty() ? file.path : file.dir_path + "/" + file.name;
}

bool find_queue_ppd(std::string_view dir, std::string_view queue, queue_ppd* found,
                    lookup_refusal* why) {
  if (!form_ppd_path(dir, queue, &found->path, &why->message)) {
    why->fault = lookup_fault::malformed;
    return false;
  }
  found->queue = queue;
  struct stat info {};
  if (::lstat(found->path.c_str(), &info) == 0 || errno != ENOENT) {
    return resolve_target(dir, found, why);
  }

  const unique_dir listing(::opendir(std::string(dir).c_str()));
  if (!listing) return true;
  const std::string_view wanted = std::string_view(found->path).substr(dir.size() + 1);
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (equal_ignoring_ascii_case(entry->d_name, wanted)) {
      match = entry->d_name;
      ++matches;
    }
  }
  if (matches == 1) {
    found->path = std::string(dir) + "/" + match;
    found->queue = match.substr(0, queue.size());
  }
  return resolve_target(dir, found, why);
}

bool identify_queue_ppd(std::string_view dir, std::string_view queue, ppd_identity* identity) {
  std::string path;
  std::string unused;
  if (!form_ppd_path(dir, queue, &path, &unused)) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Only a name in another case is looked for in the directory.
    queue_ppd found;
    lookup_refusal why;
    if (errno != ENOENT || !find_queue_ppd(dir, queue, &found, &why) ||
        ::lstat(found.path.c_str(), &info) != 0) {
      return false;
    }
    path = found.path;
  }
  identity->linked = S_ISLNK(info.st_mode);
  if (identity->linked && ::stat(path.c_str(), &info) != 0) return false;
  identity->file = {info.st_dev, info.st_ino};
  return true;
}
