// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/command_line.h"
#include "app/site.h"
#include "confine/confinement.h"
#include "kept/kept_file.h"

// The state an action takes before it gives up its rights, which making
// the state's directory needs (app/actions.h says which).
opened_kept_lengths take_state_for(const site& where, action what);

// Before any PPD is read, the action gives up every right it does not need
// (confine/confinement.h): it may read and write only the directories that
// app/actions.h names for it (the state's only read where it was not taken
// whole), and keeps only the capabilities named there.
confinement give_up_rights(const site& where, action what, const opened_kept_lengths& kept);

// What give_up_rights confines the action to.
confinement_plan plan_for(const site& where, action what, const opened_kept_lengths& kept);
