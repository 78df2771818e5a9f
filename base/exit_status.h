// SPDX-License-Identifier: Apache-2.0
#pragma once

// Every failure ends the run with this status (the exit(-1) of C tools).
inline constexpr int failure_status = 255;
