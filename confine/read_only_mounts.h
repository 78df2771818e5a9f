// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

// Landlock rules opening, making and removing files, not their mode, owner,
// extended attributes or times. A run that reads a PPD anyone in lpadmin
// may write gets a view of the file system of its own in which every mount
// is read-only but the directories it writes, so that no call of those,
// by path or by descriptor, changes a file anywhere else. Descriptors
// opened before keep the mounts they were opened on: the caller opens
// again what it writes through.

enum class mounts_state {
  read_only,    // this run's own view: read-only but the directories given
  given,        // "/" was read-only already (the service's ProtectSystem=)
  not_root,     // no right to change, and none to protect
  not_offered,  // the system has no such view for a run (no CAP_SYS_ADMIN, as in a
                // container; no mount namespaces; a kernel without the calls): as before
  refused,      // a step failed for another reason: as before
};

struct mounts_result {
  mounts_state state = mounts_state::refused;
  std::string error;  // when not offered or refused: "CALL: the system's words"
};

// Makes the view; writable_dirs are real paths (no link in them).
mounts_result make_mounts_read_only(const std::vector<std::string>& writable_dirs);

// Whether a run could make its view, asked of a child that makes a private
// namespace and ends: what the watch, which makes none, says it lacks.
mounts_result mounts_offered();
