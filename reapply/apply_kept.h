// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cups/scheduler.h"
#include "kept/kept_file.h"
#include "queue/queue_file.h"
#include "watch/pass_schedule.h"

// --apply, and each pass of the watch: sets kept queues to their kept
// lengths again, each file once (reapply/kept_files.h), then, the list
// released, tells the scheduler of what it stored and of what it was not
// told before. What happened is a report (reapply/apply_report.h), which
// --apply prints and a pass sends the watch.

// What a pass of the watch adds to --apply; --apply has neither.
struct pass_context {
  // Queues that a pass stopped as it stored them may have set: found set,
  // each is reported set, since no other line will say so.
  std::set<std::string> unsure;
  // Called before a queue's PPD is stored: what a pass tells the watch.
  std::function<void(std::string_view queue)> storing;
};

enum class outcome_kind {
  set,         // stored with its kept length
  already,     // held it already
  no_ppd,      // no PPD now: a deleted queue, or one that CUPS is replacing
  refused,     // the PPD refuses the kept length, and will until it changes
  failed,      // the store failed: another pass may succeed
  same_file,   // its PPD is the file of another kept queue, whose length counts
  unreadable,  // a line of the list that cannot be read, left as it is
};

struct queue_outcome {
  outcome_kind kind = outcome_kind::set;
  std::string queue;  // as kept; as the PPD's name spells it, once found
  int32_t length_mm = 0;
  refusal why;                 // refused, failed
  std::string counting_queue;  // same_file: the queue whose length counts
  std::string line_text;       // unreadable: the line, and its number from 1
  std::size_t line = 0;
  std::vector<std::string> notes;  // what the store left beside the PPD
};

// Telling the scheduler, where it failed, or caught up with a failure of
// an earlier run.
struct told_queue {
  std::string queue;
  telling result;
  telling_record recorded = telling_record::recorded;  // a failure on record is told again
};

enum class list_taken {
  taken,
  failed,  // cannot be read, or not as it must be: the next change may mend it
  busy,    // held by another run, or the lock failed: another pass may take it
};

struct apply_report {
  list_taken list = list_taken::taken;
  std::string list_error;             // why the list could not be taken: then nothing else
  std::vector<queue_outcome> queues;  // each one visited, in the list's order
  std::vector<std::string> notes;     // what killed runs left beside PPDs found set
  std::vector<told_queue> told;
  std::string record_error;  // why telling could not be recorded
  std::string unheard;       // that nothing listens where CUPS_SERVER says
};

// The queues of scope, each the last entry of its name and of its file;
// the list's lock is released before the scheduler is asked anything.
apply_report apply_kept_lengths(std::string_view ppd_directory, opened_kept_lengths* kept,
                                const pass_scope& scope, const pass_context& pass,
                                scheduler_link* scheduler);

// Whether another pass, soon, may do what this one could not: a list held
// by another run, a failed store, a scheduler not told. Not a refusal,
// which only a changed PPD can mend, nor a list that cannot be read.
bool worth_retrying(const apply_report& report);
