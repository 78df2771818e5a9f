// SPDX-License-Identifier: Apache-2.0
#include "confine/confinement.h"

#include <sys/prctl.h>

#include <cerrno>
#include <string>

#include "base/said_of.h"

namespace {

// Restricts the process step by step and puts the outcomes into words. confine records a step that
// fails in the confinement it returns instead of stopping the run; confinement_offered fills the
// same struct by asking only. unconfined_warning reads the refused outcomes, a line for each,
// while not_offered and describe read the not_offered ones and join their parts with "; ".
void add_line(std::string* lines, const std::string& line) {
  if (!lines->empty()) *lines += "\n";
  *lines += line;
}

void add_part(std::string* text, const std::string& part) {
  if (!text->empty()) *text += "; ";
  *text += part;
}

}  // namespace

confinement confine(const confinement_plan& plan) {
  confinement confined;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    // Landlock and the filter rest on it: what is left is the capabilities.
    confined.privileges_error = said_of("prctl", errno);
    // landlock keeps its default outcome, not_offered, so unconfined_warning gives this failure
    // its line and adds none for Landlock.
    confined.capabilities = drop_capabilities(plan.capabilities);
    return confined;
  }
  confined.new_privileges = privileges::no_new;
  // Before the capabilities go, since it opens the plan's directories: one that root reaches only
  // through a capability would then fail with EACCES, and Landlock would be left out whole.
  confined.landlock = restrict_with_landlock(plan.files);
  confined.capabilities = drop_capabilities(plan.capabilities);
  // Last: it refuses what the steps before use.
  confined.filter = install_syscall_filter();
  return confined;
}

confinement confinement_offered() {
  confinement offered;
  // Taken as given, not asked of the kernel. capabilities stays at had_none; not_offered and
  // describe do not look at it.
  offered.new_privileges = privileges::no_new;
  offered.landlock = landlock_offered();
  offered.filter = filter_offered();
  return offered;
}

std::string unconfined_warning(const confinement& confined) {
  std::string said;
  if (!confined.privileges_error.empty()) {
    add_line(&said, "This run could not give up new privileges (" + confined.privileges_error +
                        "); it goes on without them, Landlock and its system-call filter");
  }
  if (confined.landlock.outcome == landlock_outcome::refused) {
    add_line(&said, "This run could not confine itself with Landlock (" + confined.landlock.error +
                        "); it goes on without");
  }
  if (confined.capabilities.outcome == capabilities_outcome::refused) {
    add_line(&said, "This run could not give up the capabilities it does not use (" +
                        confined.capabilities.error + "); it goes on with them");
  }
  if (confined.filter.outcome == filter_outcome::refused) {
    add_line(&said, "This run could not filter its system calls (" + confined.filter.error +
                        "); it goes on without");
  }
  return said;
}

std::string not_offered(const confinement& offered) {
  std::string lacking;
  if (offered.landlock.outcome == landlock_outcome::not_offered) {
    add_part(&lacking, "Landlock (" + offered.landlock.error + ")");
  }
  if (offered.filter.outcome == filter_outcome::not_offered) {
    add_part(&lacking, "a system-call filter (" + offered.filter.error + ")");
  }
  return lacking;
}

std::string describe(const confinement& offered) {
  std::string text;
  const int abi = offered.landlock.abi;
  if (offered.landlock.outcome == landlock_outcome::not_offered) {
    text = "no Landlock (" + offered.landlock.error + ")";
  } else {
    text = "Landlock ABI " + std::to_string(abi) +
           ": files read and written only where the action works, no program started";
    // ABI 3 gives "TCP not limited", ABI 4 and 5 give "no TCP", and ABI 6 adds the scopes to that,
    // in step with the attributes that attr_size passes to the kernel.
    text += abi >= 4 ? ", no TCP" : ", TCP not limited";
    if (abi >= 6) text += ", abstract sockets and signals kept to the run";
  }
  if (offered.filter.outcome == filter_outcome::not_offered) {
    add_part(&text, "no system-call filter (" + offered.filter.error + ")");
  } else {
    add_part(&text,
             "a system-call filter: no socket made or connected but the scheduler's, no metadata "
             "changed by path, no signal outside the run");
  }
  add_part(&text, "capabilities: CAP_CHOWN and CAP_FOWNER to store, none to read");
  if (offered.new_privileges == privileges::no_new) add_part(&text, "no new privileges");
  return text;
}
