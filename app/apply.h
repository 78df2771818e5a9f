// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "kept/kept_file.h"
#include "reapply/apply_kept.h"

// --apply: the lines of its report (reapply/apply_report.h) on their
// streams; its status.
int print_apply_report(const state_directory& state, const apply_report& report);
