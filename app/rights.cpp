// SPDX-License-Identifier: Apache-2.0
#include "app/rights.h"

#include <string>
#include <vector>

#include "app/queue_file.h"
#include "confine/confinement.h"

opened_kept_lengths take_state_for(action what) {
  switch (what) {
    case action::set_length:
      return lock_kept_lengths(true);
    case action::apply:
    case action::forget:
      return lock_kept_lengths(false);
    case action::dry_run:
    case action::show:
    case action::watch:
    case action::help:
    case action::version:
      break;
  }
  return opened_kept_lengths();
}

void give_up_rights(action what, const opened_kept_lengths& kept) {
  std::vector<std::string> writable;
  if (what == action::set_length || what == action::apply) {
    writable.push_back(real_ppd_directory());
  }
  if ((what == action::set_length || what == action::apply || what == action::forget) &&
      kept.access == kept_access::ready) {
    writable.emplace_back(kept_directory);
  }
  std::erase(writable, std::string());
  confine(writable);
}
