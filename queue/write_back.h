// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ppd/rewriter.h"
#include "queue/queue_file.h"
#include "store/lock_file.h"

// Writing the edited PPD back over the queue's, durably, and wording what
// the store reports for the administrator.

// Also said when another program cuts the PPD short while it is read.
inline constexpr std::string_view store_failure = "Failed to create a custom paper.";
inline constexpr std::string_view changed_reason =
    "changed by another program while it was being rewritten";
inline constexpr std::string_view memory_error = "Memory allocate error";
inline constexpr std::string_view rights_error =
    "Failed to create a custom paper.\nThis setting needs superuser privileges.";

// Where missing rights show, opening the PPD or creating the new file; the
// administrator needs to hear that, not the errno.
bool lacks_rights(int error);

// The new PPD is in place, but the sync of its directory failed.
inline constexpr std::string_view not_durable =
    "The new PPD is in place, but it may not survive a crash: ";
// Another program's file was swapped out and could not be put back.
inline constexpr std::string_view swap_back_failure =
    "Another program replaced the PPD while it was being rewritten, and its file could not be "
    "put back: ";

enum class store_status {
  stored,
  changed,  // another program replaced the file since it was loaded
  failed,
};

// Replaces the queue's file (the file a symbolic link points to, if it is
// one) with ppd's text with the edits applied, atomically and durably,
// keeping the original's mode, owner, group and extended attributes. When
// the file is no longer the one loaded, nothing is stored and *why says so
// (changed); the caller may load it again. On failure *why is set. The new
// file gets modified_time, when one is given. Whatever the outcome, *notes
// gets the lines that say what the replace left beside the PPD: files of
// other programs it set aside, an old file it could not remove.
// durable_first, when given, is what must be durable before the new PPD
// takes the name, done while the new file's bytes are on their way to the
// disk (store/file_replace.h); its message, when it refuses, is the
// refusal's, and nothing is stored.
using durable_first_step = std::function<bool(std::string* message)>;
store_status write_back(const held_lock& lock, const queue_ppd& file, const loaded_ppd& ppd,
                        const value_edits& edits, const timespec* modified_time,
                        const durable_first_step& durable_first, refusal* why,
                        std::vector<std::string>* notes);

// What a run that finds a PPD set does instead of storing: settles what
// killed runs left in the PPD's directory (store/leftovers.h), and says in
// *notes what it set aside.
void settle_leftovers_in(const held_lock& lock, const std::string& dir_path,
                         std::vector<std::string>* notes);
