// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cups/scheduler.h"
#include "kept/kept_file.h"
#include "reapply/apply_kept.h"
#include "report/report_line.h"

// What --apply or a pass did, as the lines that --apply prints and the
// watch says (report/report_line.h says which goes where).
std::vector<report_line> report_lines(const state_directory& state, const apply_report& report);

// The line that says the scheduler was not told, and whether it will be.
std::string untold_line(std::string_view queue, const telling& told, telling_record record);

// The line that says the queues not told could not be recorded, and why.
std::string unrecorded_line(std::string_view error);
