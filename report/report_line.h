// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// A line of what --apply, or a pass of the watch, did: --apply prints it,
// a pass sends it to the watch, which says it or not.

// How a line weighs: what --apply does with it, and the watch.
enum class line_weight {
  done,     // standard output
  routine,  // standard output for --apply; the watch says nothing of it
            // (a queue found set, or without a PPD)
  note,     // standard error, the status untouched
  failure,  // standard error, status 255
};

// Which pass may clear a failure line that the watch said: the watch says a
// failure once, and again only after a pass found it mended.
enum class line_judge {
  pass_of_its_queue,  // only a pass that visited its queue
  every_pass,         // any pass (the list, what the scheduler was told)
};

struct report_line {
  line_weight weight = line_weight::done;
  std::string key;   // what the line is about, for the watch to say a failure once
  std::string text;  // without its line feed, one line
  line_judge judge = line_judge::every_pass;
};
