// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <string>
#include <vector>

#include "lookup/queue_lookup.h"

opened_kept_lengths take_state_for(const site& where, action what) {
  switch (what) {
    case action::set_length:
      return lock_kept_lengths(where.state, state_opening::made);
    case action::apply:
    case action::forget:
      return lock_kept_lengths(where.state, state_opening::existing);
    case action::dry_run:
    case action::show:
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  return opened_kept_lengths();
}

confinement give_up_rights(const site& where, action what, const opened_kept_lengths& kept) {
  confinement_plan plan;
  const std::string ppd = real_directory(where.ppd_directory);
  const std::string& state = where.state.path;
  // The state is written only where it was taken whole.
  const bool state_written = kept.access == kept_access::ready;
  std::vector<std::string>& writable = plan.files.writable;
  std::vector<std::string>& readable = plan.files.readable;
  switch (what) {
    case action::set_length:
    case action::apply:
      writable.push_back(ppd);
      (state_written ? writable : readable).push_back(state);
      plan.capabilities = kept_capabilities::store;
      break;
    case action::forget:
      (state_written ? writable : readable).push_back(state);
      break;
    case action::show:
      readable = {ppd, state};
      break;
    case action::dry_run:
      readable.push_back(ppd);
      break;
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  std::erase(writable, std::string());
  std::erase(readable, std::string());
  return confine(plan);
}
