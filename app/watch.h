// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/site.h"

// --watch, what the systemd service runs: a pass of --apply over every kept
// queue now, and over the queues whose PPD changed after every change in
// /etc/cups/ppd, until stopped (watch/pass_schedule.h says when). Each pass
// is a process of its own, which gives up its rights as a run does, and
// sends the watch its report; the watch reads no PPD, and says what was
// set, and each failure once.
//
// Ends with status 0 when the PPD directory is gone (the path unit starts
// the watch again once it is back), at TERM, and with status 1 when it can
// no longer wait for events (poll fails).
int watch_action(const site& where);
