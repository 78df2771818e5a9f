// SPDX-License-Identifier: Apache-2.0
#pragma once

// --watch, what the systemd service runs: a pass now, and another after
// every change of a PPD in /etc/cups/ppd, until stopped. A change made while
// a pass runs waits in the kernel's queue and starts the next pass, so none
// is missed, however many come at once; a pass that changes nothing changes
// no PPD, so the passes end. Each pass is a process of its own, which gives
// up its rights as a run does; the watcher reads no PPD.
//
// Gives the failure status when the directory cannot be watched or goes
// away.
int watch_ppd_directory(int (*pass)());
