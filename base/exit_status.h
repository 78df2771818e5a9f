// SPDX-License-Identifier: Apache-2.0
#pragma once

// Every failure ends the run with this status (the exit(-1) of C tools).
inline constexpr int failure_status = 255;

// The watch ends with this one (EX_TEMPFAIL) when its PPD directory now
// leads where its view of the file system does not let it write: the
// service's sandbox was made for the old place, and systemd, starting it
// again, makes one for the new.
inline constexpr int watch_restart_status = 75;
