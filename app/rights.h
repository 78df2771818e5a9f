// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/command_line.h"
#include "app/site.h"
#include "confine/confinement.h"
#include "kept/kept_file.h"

// The state a run takes before it gives up its rights, which making the
// state's directory needs: locked for a run (made if missing), --apply and
// --forget; none for what only reads.
opened_kept_lengths take_state_for(const site& where, action what);

// Before any PPD is read, the run gives up every right its action does not
// need (confine/confinement.h): it may read only the PPD directory and the
// state's, write only in the PPD directory (a run, --apply) and in the
// state's (a run, --apply, --forget), and keep only the capabilities a
// store uses.
confinement give_up_rights(const site& where, action what, const opened_kept_lengths& kept);
