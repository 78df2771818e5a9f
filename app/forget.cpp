// SPDX-License-Identifier: Apache-2.0
#include "app/forget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/output.h"
#include "app/site.h"
#include "base/said_of.h"

int forget_action(opened_kept_lengths* kept, std::string_view queue) {
  const std::string not_forgotten = "The kept length could not be forgotten: ";
  if (kept->access != kept_access::ready && kept->access != kept_access::missing) {
    return fail(not_forgotten + kept->error + owner_only(kept->where, "forgetting it") + "\n");
  }
  kept_length forgotten;
  if (kept->access == kept_access::missing || !forget_length(&kept->list, queue, &forgotten)) {
    return print(said_of(queue, "no length kept\n"));
  }
  std::string error;
  const kept_write written = write_kept_lengths(*kept, &error);
  if (written == kept_write::failed || written == kept_write::too_large) {
    return fail(not_forgotten + error + "\n");
  }
  // Forgotten: said so, even where the line cannot be written.
  if (!write_out(said_of(forgotten.queue, "kept length of " + std::to_string(forgotten.length_mm) +
                                              "mm forgotten\n"))) {
    std::fprintf(stderr,
                 "The kept length is forgotten, but the line that says so could not be written: "
                 "%s\n",
                 std::strerror(errno));
  }
  // In place, it is forgotten: said, as a run says a PPD it stored.
  if (written == kept_write::not_durable) {
    warn("The kept length is forgotten, but the list of kept lengths may not survive a crash: " +
         error + "\n");
  }
  return 0;
}
