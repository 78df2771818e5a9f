// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lookup/queue_lookup.h"

namespace {

bool has_ppds(places which) { return which == places::ppds || which == places::ppds_and_state; }

// The directories of places, as confinement rules them: real paths, and
// none that is not there (which needs no rule). ppds is the PPD
// directory's real path.
std::vector<std::string> directories_of(const site& where, const std::string& ppds, places which) {
  std::vector<std::string> directories;
  if (has_ppds(which)) directories.push_back(ppds);
  if (which == places::state || which == places::ppds_and_state) {
    directories.push_back(where.state.path);
  }
  std::erase(directories, std::string());
  return directories;
}

}  // namespace

opened_kept_lengths take_state_for(const site& where, action what) {
  switch (rules_of(what).state) {
    case state_use::none:
      break;
    case state_use::existing:
      return lock_kept_lengths(where.state, state_opening::existing);
    case state_use::made:
      return lock_kept_lengths(where.state, state_opening::made);
  }
  return opened_kept_lengths();
}

confinement_plan plan_for(const site& where, action what, const opened_kept_lengths& kept) {
  const action_rules& rules = rules_of(what);
  confinement_plan plan;
  // Resolved once: each part of the path costs a readlink.
  const std::string ppds = has_ppds(rules.reads) || has_ppds(rules.writes)
                               ? real_directory(where.ppd_directory)
                               : std::string();
  plan.files.readable = directories_of(where, ppds, rules.reads);
  plan.files.writable = directories_of(where, ppds, rules.writes);
  // The state is written only where it was taken whole: read, at most, by
  // an action that would write it.
  if (kept.access != kept_access::ready && std::erase(plan.files.writable, where.state.path) > 0 &&
      std::find(plan.files.readable.begin(), plan.files.readable.end(), where.state.path) ==
          plan.files.readable.end()) {
    plan.files.readable.push_back(where.state.path);
  }
  plan.capabilities = rules.capabilities;
  return plan;
}

confinement give_up_rights(const site& where, action what, const opened_kept_lengths& kept) {
  return confine(plan_for(where, what, kept));
}
