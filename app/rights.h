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
// need: it may write only in the PPD directory, for a run and --apply, and
// in the state's own, for a run, --apply (what telling came to) and
// --forget. The state's directory is opened again in the run's own view of
// the mounts, where it may still be written.
confinement give_up_rights(const site& where, action what, opened_kept_lengths* kept);
