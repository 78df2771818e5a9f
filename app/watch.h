// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "app/site.h"

// --watch, what the systemd service runs: a pass of --apply over every kept
// queue now, and over the queues whose PPD changed after every change in
// /etc/cups/ppd, and one that tells the scheduler when a run could not,
// until stopped (watch/pass_schedule.h says when). Each pass is a process of
// its own, which gives up its rights as a run does, and sends the watch its
// report; the watch reads no PPD, and says what was set, and each failure
// once. A PPD directory that goes is waited for, by inotify on the way to
// it, and every kept queue set when it is back.
//
// Runs until TERM ends it, as the signal does by default (systemd counts
// that a clean stop; a pass storing a PPD holds TERM until it has). Ends
// with watch_restart_status when the directory now leads where it may not
// write, and with failure_status when it can no longer wait for events.
int watch_action(const site& where);
