// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "confine/capabilities.h"

// What each action is: its option and operands, the state it takes before
// it gives up its rights, whether it tells the scheduler, where it may read
// and write once it has given them up, and what it keeps of root's. One
// table, read by the command line, main and the giving up of rights.

enum class action { set_length, dry_run, show, forget, apply, watch, help, version };

enum class state_use {
  none,
  existing,  // locked; a missing directory means nothing is kept
  made,      // locked; made when missing, to keep a length
};

enum class scheduler_use { none, told };

// The directories an action works in: the PPDs', the state's.
enum class places { none, ppds, state, ppds_and_state };

// The watch keeps its rights: it reads no PPD, and each pass gives them up.
enum class confinement_use { confined, none };

struct action_rules {
  action what;
  std::string_view option;  // empty for the run that sets a length
  std::size_t least_operands;
  std::size_t most_operands;
  state_use state;
  scheduler_use scheduler;
  places reads;
  places writes;
  kept_capabilities capabilities;
  confinement_use confinement;
};

inline constexpr std::array<action_rules, 8> action_table{{
    {action::set_length, "", 2, 2, state_use::made, scheduler_use::told, places::ppds_and_state,
     places::ppds_and_state, kept_capabilities::store, confinement_use::confined},
    {action::dry_run, "--dry-run", 2, 2, state_use::none, scheduler_use::none, places::ppds,
     places::none, kept_capabilities::none, confinement_use::confined},
    // One queue, or every PPD.
    {action::show, "--show", 0, 1, state_use::none, scheduler_use::none, places::ppds_and_state,
     places::none, kept_capabilities::none, confinement_use::confined},
    {action::forget, "--forget", 1, 1, state_use::existing, scheduler_use::none, places::state,
     places::state, kept_capabilities::none, confinement_use::confined},
    // It records what the scheduler was not told of.
    {action::apply, "--apply", 0, 0, state_use::existing, scheduler_use::told,
     places::ppds_and_state, places::ppds_and_state, kept_capabilities::store,
     confinement_use::confined},
    {action::watch, "--watch", 0, 0, state_use::none, scheduler_use::none, places::none,
     places::none, kept_capabilities::none, confinement_use::none},
    {action::help, "--help", 0, 0, state_use::none, scheduler_use::none, places::none, places::none,
     kept_capabilities::none, confinement_use::confined},
    {action::version, "--version", 0, 0, state_use::none, scheduler_use::none, places::none,
     places::none, kept_capabilities::none, confinement_use::confined},
}};

constexpr const action_rules& rules_of(action what) {
  for (const action_rules& rules : action_table) {
    if (rules.what == what) return rules;
  }
  return action_table[0];
}
