// SPDX-License-Identifier: Apache-2.0
#include "queue/write_back.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/said_of.h"
#include "base/unique_fd.h"
#include "store/file_replace.h"

namespace {

// The store's first line, then "PATH: REASON".
std::string store_lines(std::string_view path, std::string_view error) {
  return refused_lines(store_failure, said_of(path, error));
}

// The slash is added only where dir_path does not end in one: "/a/ppd" and "x.ppd" give
// "/a/ppd/x.ppd", while "/" gives "/x.ppd".
std::string in_directory(std::string_view dir_path, std::string_view name) {
  std::string path(dir_path);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string store_error(std::string_view ppd_path, int error) {
  return store_lines(ppd_path, std::strerror(error));
}

// Where missing rights show, the administrator needs to hear that, not the
// errno.
refusal store_refusal(std::string_view ppd_path, int error) {
  // rights_error already begins with the store's first line, so it is passed on as it is; through
  // store_lines that line would stand there twice.
  if (lacks_rights(error)) return {std::string(rights_error), refusal_cause::no_rights};
  return {store_error(ppd_path, error), refusal_cause::failed};
}

std::string changed_error(std::string_view ppd_path) {
  return store_lines(ppd_path, changed_reason);
}

// The unchanged spans come straight from the loaded text, the new values in
// between: the file is never held twice.
std::vector<iovec> content_of(std::string_view text, const value_edits& edits) {
  // The pieces are views into text and edits, and the iovecs keep their addresses, so both must
  // outlive the write. An edit at 10 with old_size 7 gives bytes 0 to 9, the new value, then the
  // bytes from 17 on.
  const std::vector<std::string_view> pieces = edited_pieces(text, edits);
  std::vector<iovec> content;
  content.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    // iovec has one pointer type for reading and writing, hence the cast; these buffers are for
    // writing out and must not go to a call that fills them.
    content.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  return content;
}

// The one line that says where a file of another program was set aside.
std::string set_aside_note(std::string_view dir_path, const set_aside_file& file) {
  std::string note = in_directory(dir_path, file.name) + ": ";
  const std::string ppd = file.version_of.empty() ? std::string("a PPD of this directory")
                                                  : in_directory(dir_path, file.version_of);
  switch (file.cause) {
    case set_aside_cause::stopped_run:
      if (file.version_of.empty()) {
        return note +
               "another program's version of a PPD of this directory, which a "
               "zor_set_custompage run that was stopped had swapped out; which PPD can no "
               "longer be told";
      }
      return note + "another program's version of " + ppd +
             ", which a zor_set_custompage run that was stopped had swapped out; the PPD holds "
             "that run's version";
    case set_aside_cause::written:
      return note +
             "the new PPD of a zor_set_custompage run that was stopped, written by another "
             "program while it stood in place; it may hold that program's version of a PPD of "
             "this directory";
    case set_aside_cause::unaccounted:
      // Leaves the switch for the wording at the end, which names no PPD; a cause outside the
      // enumerators would get it too.
      break;
    case set_aside_cause::this_run:
      return note + "another program's version of " + ppd +
             ", written while this run replaced it; the PPD holds the version before it";
  }
  return note +
         "a file that an earlier zor_set_custompage run left and that nothing accounts for; it "
         "may be another program's version of a PPD";
}

}  // namespace

bool lacks_rights(int error) { return error == EACCES || error == EPERM; }

void settle_leftovers_in(const held_lock& lock, const std::string& dir_path,
                         std::vector<std::string>* notes) {
  const unique_fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Clearing leftovers is extra work beside a PPD that is already set, so a directory that does
  // not open is passed over without a note and the outcome stands.
  if (!dir) return;
  std::vector<set_aside_file> set_aside;
  settle_leftovers(lock, dir.get(), &set_aside);
  for (const set_aside_file& file : set_aside) {
    notes->push_back(set_aside_note(dir_path, file));
  }
}

store_status write_back(const held_lock& lock, const queue_ppd& file, const loaded_ppd& ppd,
                        const value_edits& edits, const timespec* modified_time,
                        const durable_first_step& durable_first, refusal* why,
                        std::vector<std::string>* notes) {
  const std::string& ppd_path = file.path;
  const std::string& dir_path = file.dir_path;
  const unique_fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    // Saved at once: building the refusal's strings may change errno, and the return below still
    // needs it.
    const int error = errno;
    *why = store_refusal(ppd_path, error);
    // The PPD has been loaded by now, so ENOENT is taken to mean that its directory went away
    // since; changed makes set_queue_length look the queue up again. Other errors end the run.
    return error == ENOENT ? store_status::changed : store_status::failed;
  }
  const std::vector<iovec> content = content_of(ppd.text(), edits);
  std::string declined;
  replace_target target{dir.get(), file.name, ppd.fd.get(), &ppd.info, modified_time, {}};
  // An empty step must stay empty here: a lambda around it would count as a step and throw
  // std::bad_function_call when run. The message goes to declined, which the declined case below
  // reads.
  if (durable_first) target.durable_first = [&] { return durable_first(&declined); };
  const replace_result result = replace_file(lock, target, content);
  // Each file of another program that the replace set aside is said once.
  for (const set_aside_file& aside : result.set_aside) {
    // Added before the outcome is looked at, so that a failure carries them too. set_queue_length
    // hands in the same notes on each attempt, so they pile up rather than replace each other.
    notes->push_back(set_aside_note(dir_path, aside));
  }
  if (!result.old_file_left.empty()) {
    notes->push_back("The old PPD could not be removed: it is left as " +
                     in_directory(dir_path, result.old_file_left) + " (" +
                     std::strerror(result.old_file_error_number) +
                     "); the next run on a PPD there removes it");
  }
  switch (result.failed) {
    case replace_step::none:
      return store_status::stored;
    case replace_step::changed:
      *why = {changed_error(ppd_path), refusal_cause::failed};
      // On changed, set_queue_length loads and plans afresh, up to three attempts in all; *why is
      // what the administrator reads if the last one ends here too.
      return store_status::changed;
    case replace_step::create:
      *why = store_refusal(ppd_path, result.error_number);
      return store_status::failed;
    case replace_step::declined:
      *why = {declined, refusal_cause::failed};
      // The step's own message goes out without the store's first line, and failed, unlike
      // changed, ends the attempts.
      return store_status::failed;
    case replace_step::write:
      // The write faults on pages of the text that another program cut
      // off the file while it was mapped.
      if (result.error_number == EFAULT) {
        *why = {changed_error(ppd_path), refusal_cause::failed};
        // A lost page makes the kernel's write fail with EFAULT, where a read by the program
        // itself would raise SIGBUS and end the run in report_truncation. Here the run can still
        // start over.
        return store_status::changed;
      }
      *why = {store_error(ppd_path, result.error_number), refusal_cause::failed};
      return store_status::failed;
    case replace_step::owner:
    case replace_step::mode:
    case replace_step::time:
    case replace_step::attributes:
    case replace_step::sync:
    case replace_step::rename:
      *why = {store_error(ppd_path, result.error_number), refusal_cause::failed};
      return store_status::failed;
    // Past the rename the new file is in place: stored, whatever is said
    // beside it.
    case replace_step::swap_back:
      notes->push_back(std::string(swap_back_failure) +
                       said_of(ppd_path, std::strerror(result.error_number)));
      // Set aside, it is kept; where it could not be, it is left under
      // the new file's name.
      if (!result.other_file.empty()) {
        notes->push_back(
            std::string("The PPD holds this run's version; the other program's file is ") +
            (result.other_file.starts_with(leftover_prefix) ? "left" : "kept") + " as " +
            in_directory(dir_path, result.other_file));
      }
      // Not changed, although another program stepped in: the name holds this run's PPD, so there
      // is nothing to retry. *why is left alone and the trouble is told in the notes.
      return store_status::stored;
    case replace_step::sync_directory:
      notes->push_back(std::string(not_durable) +
                       said_of(ppd_path, std::strerror(result.error_number)));
      return store_status::stored;
  }
  *why = {store_error(ppd_path, result.error_number), refusal_cause::failed};
  // Each case above returns, so only a value outside the enumerators gets here.
  return store_status::failed;
}
