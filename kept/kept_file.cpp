// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/said_of.h"
#include "store/whole_file.h"

namespace {

// Opens, checks, locks, reads and replaces the text files of the state directory, and turns what
// went wrong into an outcome value and a worded reason. open_directory checks the directory,
// take_lock then works inside it, and both files are read and written relative to that same
// descriptor. An opened_kept_lengths carries the descriptor, the lock and the parsed contents from
// one call to the next. Writing needs the lock still held, so a change comes after
// lock_kept_lengths and before release_kept_lengths; record_telling opens and locks for itself,
// and read_kept_lengths takes no lock.
std::string path_of(const state_directory& where, std::string_view name) {
  return where.path + "/" + std::string(name);
}

// What opening the state's directory came to: kept_access less what only
// the lock and the files say.
enum class directory_open { ready, missing, no_rights, refused };

kept_access access_of(directory_open opened) {
  switch (opened) {
    case directory_open::ready:
      return kept_access::ready;
    case directory_open::missing:
      return kept_access::missing;
    case directory_open::no_rights:
      return kept_access::no_rights;
    case directory_open::refused:
      break;
  }
  return kept_access::refused;
}

// What the system's refusal to open or make a file of the state says.
directory_open refused_for(int error) {
  // Serves the directory and the lock file alike. EACCES becomes no_rights, while ENOSPC or
  // ENOTDIR, which another user would meet too, becomes refused.
  return error == EACCES || error == EPERM ? directory_open::no_rights : directory_open::refused;
}

// The directory, if it is there and its owner's alone.
directory_open open_directory(const state_directory& where, state_opening opening, unique_fd* dir,
                              std::string* error) {
  const std::string& path = where.path;
  // O_NOFOLLOW looks at the last component of the path only; links in the directories above it are
  // still followed.
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  *dir = unique_fd(::open(path.c_str(), flags));
  if (!*dir && errno == ENOENT) {
    if (opening == state_opening::existing) return directory_open::missing;
    // EEXIST means that another run made the directory since the open above, so it is opened like
    // one that was there before. Only the last component is made: a missing parent fails with
    // ENOENT and ends as refused.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = said_of(path, errno);
      return refused_for(errno);
    }
    *dir = unique_fd(::open(path.c_str(), flags));
  }
  struct stat info {};
  if (!*dir) {
    // Saved first, because lstat may overwrite errno. The lstat only chooses the wording: the open
    // has failed already, and its own error would not say plainly that the path is a link.
    const int open_errno = errno;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      *error = said_of(path, "a symbolic link, which is not followed");
      return directory_open::refused;
    }
    *error = said_of(path, open_errno);
    return refused_for(open_errno);
  }
  // The checks look at the open descriptor, not at the path again, so they hold for the very
  // directory in which the files are opened later, even if the path is renamed meanwhile. Mode
  // 0775 leaves 020 under the mask and is refused; 0755 leaves 0 and passes.
  if (::fstat(dir->get(), &info) != 0) {
    *error = said_of(path, errno);
  } else if (info.st_uid != where.owner) {
    *error = said_of(path, where.owner == 0
                               ? std::string("owned by another user than root")
                               : "owned by another user than " + std::to_string(where.owner));
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = said_of(path, "writable by others than root");
  } else {
    return directory_open::ready;
  }
  // Each failed check ends here with *error set, and the caller gets no descriptor to a directory
  // that did not pass.
  dir->reset();
  return directory_open::refused;
}

// What taking the lock came to; on a file system without locks, runs go on
// unlocked.
kept_access lock_outcome(const state_directory& where, const lock_result& taken,
                         std::string* error) {
  const std::string path = path_of(where, lock_file_name);
  switch (taken.state) {
    case lock_state::locked:
    case lock_state::unsupported:
      return kept_access::ready;
    case lock_state::busy:
      *error =
          said_of(path, "held by another zor_set_custompage run" +
                            (taken.holder != 0 ? " (process " + std::to_string(taken.holder) + ")"
                                               : std::string()) +
                            " for 10 seconds; it may be stopped");
      return kept_access::busy;
    case lock_state::failed:
      *error = said_of(path, taken.error_number);
      return kept_access::unlocked;
    case lock_state::refused:
      break;
  }
  // With an error number the system refused the lock file, so EACCES still comes out as no_rights.
  // With 0 there is no system error to quote, and the reason describes the file that was expected.
  if (taken.error_number != 0) {
    *error = said_of(path, taken.error_number);
    return access_of(refused_for(taken.error_number));
  }
  *error =
      said_of(path, where.owner == 0 ? std::string("not a regular file of root's "
                                                   "own with mode 0600")
                                     : "not a regular file of user " + std::to_string(where.owner) +
                                           "'s own with mode 0600");
  return kept_access::refused;
}

bool read_file(const state_directory& where, int dir, std::string_view name, std::string* text,
               std::string* error) {
  const read_result read = read_whole_file(dir, name, longest_kept_file, text);
  switch (read.status) {
    case file_read::done:
      return true;
    case file_read::not_regular:
      *error = said_of(path_of(where, name), "not a regular file");
      return false;
    case file_read::too_large:
      *error = said_of(path_of(where, name), "larger than a list of kept lengths can be");
      return false;
    case file_read::failed:
      break;
  }
  *error = said_of(path_of(where, name), read.error_number);
  return false;
}

// *list is assigned only after a whole read, so a failure leaves the caller's list as it was.
bool read_list(const state_directory& where, int dir, kept_list* list, std::string* error) {
  std::string text;
  if (!read_file(where, dir, kept_file_name, &text, error)) return false;
  *list = parse_kept_list(text);
  return true;
}

bool read_untold(const opened_kept_lengths& kept, std::vector<std::string>* untold,
                 std::string* error) {
  std::string text;
  if (!read_file(kept.where, kept.dir.get(), untold_file_name, &text, error)) return false;
  *untold = parse_queue_names(text);
  return true;
}

// Writes one of the files whole; *error as write_kept_lengths gives it.
kept_write write_file(const opened_kept_lengths& kept, std::string_view name,
                      const std::string& text, std::string* error) {
  // Checked before anything is written, so the file on disk stays readable. A text of exactly
  // 1048576 bytes still passes; one byte more is too_large.
  if (text.size() > longest_kept_file) {
    *error =
        said_of(path_of(kept.where, name), "it would be larger than a list of kept lengths can be");
    return kept_write::too_large;
  }
  if (!kept.lock.held) {
    *error = said_of(path_of(kept.where, lock_file_name), "not held");
    return kept_write::failed;
  }
  const write_result written = write_whole_file(*kept.lock.held, kept.dir.get(), name, text, 0644);
  switch (written.status) {
    case write_status::done:
      return kept_write::written;
    // The new text is in place by now, so the reason names the directory and not the file, and
    // callers must not treat this as an unchanged file.
    case write_status::not_durable:
      *error = said_of(kept.where.path, written.error_number);
      return kept_write::not_durable;
    case write_status::failed:
      break;
  }
  *error = said_of(path_of(kept.where, name), written.error_number);
  return kept_write::failed;
}

// The directory opened and the runs' lock taken in it. Ready means
// take_lock made a held lock (none where the file system has no locks).
kept_access open_and_lock(state_opening opening, opened_kept_lengths* kept, std::string* error) {
  const state_directory& where = kept->where;
  const kept_access opened = access_of(open_directory(where, opening, &kept->dir, error));
  if (opened != kept_access::ready) return opened;
  const kept_access locked = lock_outcome(
      where, take_lock(kept->dir.get(), lock_file_name, where.owner, &kept->lock), error);
  // Callers dereference lock.held once they see ready, so ready without a held lock is turned into
  // unlocked.
  return locked == kept_access::ready && !kept->lock.held ? kept_access::unlocked : locked;
}

}  // namespace

std::string kept_file_path(const state_directory& state) { return path_of(state, kept_file_name); }

// The effective user counts, as it does for the system's own file checks. With owner 1000 and
// "--apply" the result is "; --apply needs user 1000", made to be appended to a reason.
std::string owner_only(const state_directory& state, std::string_view what) {
  if (::geteuid() == state.owner) return {};
  return "; " + std::string(what) + " needs " +
         (state.owner == 0 ? std::string("root") : "user " + std::to_string(state.owner));
}

void give_up_kept_lengths(opened_kept_lengths* kept, kept_access access, std::string error) {
  kept->dir.reset();
  kept->access = access;
  kept->error = std::move(error);
}

opened_kept_lengths lock_kept_lengths(const state_directory& where, state_opening opening) {
  opened_kept_lengths kept;
  kept.where = where;
  std::string error;
  const kept_access access = open_and_lock(opening, &kept, &error);
  if (access != kept_access::ready || !kept.lock.held.has_value()) {
    // Also reached when the directory never opened, so release_lock has to accept a lock that was
    // never taken.
    release_kept_lengths(&kept);
    give_up_kept_lengths(&kept, access, error);
    return kept;
  }
  kept.access = kept_access::ready;
  const held_lock& held = *kept.lock.held;
  // Done only under the lock: since write_file needs it too, a leftover found now is not one that
  // another locked run is still writing.
  remove_unfinished_write(held, kept.dir.get(), kept_file_name);
  remove_unfinished_write(held, kept.dir.get(), untold_file_name);
  // The lock stays held: a run stores its PPD under it all the same.
  if (!read_list(where, kept.dir.get(), &kept.list, &error) ||
      !read_untold(kept, &kept.untold, &error)) {
    // The list may have been filled before the untold queues failed to read, so access has to be
    // looked at before list is used.
    give_up_kept_lengths(&kept, kept_access::refused, error);
    return kept;
  }
  // A new list starts with the lines that say what it is.
  if (kept.list.lines.empty()) kept.list = parse_kept_list(kept_list_header);
  return kept;
}

// Only the lock goes. The directory, the list and the untold queues stay in *kept, so untold can
// still be passed to record_telling as known.
void release_kept_lengths(opened_kept_lengths* kept) { release_lock(&kept->lock); }

kept_write write_kept_lengths(const opened_kept_lengths& kept, std::string* error) {
  return write_file(kept, kept_file_name, format_kept_list(kept.list), error);
}

void keep_for_file(opened_kept_lengths* kept, const kept_length& entry,
                   const std::vector<kept_length>& other_names, kept_change* change) {
  // Copied before the first removal, since the list is edited in memory and the write may still
  // fail.
  const kept_list before = kept->list;
  std::vector<kept_length> dropped;
  for (const kept_length& other : other_names) {
    kept_length forgotten;
    if (forget_length(&kept->list, other.queue, &forgotten)) dropped.push_back(forgotten);
  }
  // keep_length stands first so that it runs even when entries were dropped. With "Link 90" and
  // "Other 80" in the list, keeping Q 100 with Link as another name leaves "Other 80" and "Q 100".
  // The same call again changes nothing and returns here, leaving *change as the first call filled
  // it.
  if (!keep_length(&kept->list, entry) && dropped.empty()) return;
  change->written = write_kept_lengths(*kept, &change->error);
  // not_durable is left out because the new list is then on disk, and must count as changed for
  // take_back to undo it.
  if (change->written == kept_write::failed || change->written == kept_write::too_large) {
    kept->list = before;
    return;
  }
  // A later call must not overwrite before, or take_back would restore a list that already holds
  // part of the change.
  if (!change->changed) change->before = before;
  change->changed = true;
  change->dropped.insert(change->dropped.end(), dropped.begin(), dropped.end());
}

kept_write take_back(opened_kept_lengths* kept, const kept_change& change, std::string* error) {
  if (!change.changed) return kept_write::written;
  // The list in memory goes back first, as write_kept_lengths formats what is there. The lock must
  // still be held, or the write fails and the file keeps the change.
  kept->list = change.before;
  return write_kept_lengths(*kept, error);
}

telling_record record_telling(const state_directory& where, const std::vector<std::string>& known,
                              const std::vector<std::string>& told,
                              const std::vector<std::string>& untold, std::string* error) {
  if (!changes_queue_names(known, told, untold)) return telling_record::recorded;
  opened_kept_lengths kept;
  kept.where = where;
  const kept_access access = open_and_lock(state_opening::existing, &kept, error);
  // A missing directory sets no error by itself, since elsewhere it only means that nothing is
  // kept. Here there is something to record, so it is a failure and needs a reason.
  if (access == kept_access::missing) *error = said_of(where.path, ENOENT);
  if (access != kept_access::ready) return telling_record::failed;
  kept_write written = kept_write::written;
  std::vector<std::string> record;
  if (!read_untold(kept, &record, error)) {
    written = kept_write::failed;
  } else if (update_queue_names(&record, told, untold)) {
    written = write_file(kept, untold_file_name, format_queue_names(record), error);
  }
  release_kept_lengths(&kept);
  // not_durable counts as recorded because the new record is in place; *error may then hold a
  // reason all the same.
  return written == kept_write::written || written == kept_write::not_durable
             ? telling_record::recorded
             : telling_record::failed;
}

bool read_kept_lengths(const state_directory& where, kept_list* list, std::string* error) {
  unique_fd dir;
  // The directory's owner is compared with where.owner, not with the calling user, so another user
  // may read the list where the modes allow it.
  switch (open_directory(where, state_opening::existing, &dir, error)) {
    case directory_open::ready:
      return read_list(where, dir.get(), list, error);
    // Clears whatever the caller's list held. Unlike in lock_kept_lengths, no header lines are
    // added, so the list has no lines at all.
    case directory_open::missing:
      *list = {};
      return true;
    case directory_open::no_rights:
    case directory_open::refused:
      break;
  }
  return false;
}
