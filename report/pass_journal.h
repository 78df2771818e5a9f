// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/report_line.h"

// What the watch says of its passes: what each one set, and each failure
// once for as long as it stands, however many passes meet it; said again
// once it was mended and came back. Nothing of a queue found set.

struct said_failure {
  std::string text;
  line_judge judge = line_judge::every_pass;
};

struct said_failures {
  std::map<std::string, said_failure> standing;  // by the line's key
};

// What a pass looked at.
enum class pass_reach {
  every_queue,  // so a failure of a queue it did not meet is mended
  named_queues,
};

// The lines of a pass's report to say now. Every pass reads all the list
// and tells every queue owed, so the failures of those are judged by any
// pass (line_judge::every_pass).
std::vector<report_line> lines_to_say(said_failures* said, const std::vector<report_line>& lines,
                                      pass_reach reach);

// The text as one line of the journal: no control character, no byte that
// is not UTF-8, escaped as \xHH; a line feed inside a message is a space.
// A PPD's model name is quoted in messages, and a PPD may be anyone's.
std::string journal_text(std::string_view text);
