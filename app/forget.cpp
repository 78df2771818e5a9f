// SPDX-License-Identifier: Apache-2.0
#include "app/forget.h"

#include <string>

#include "app/output.h"
#include "app/site.h"
#include "base/said_of.h"

int forget_action(opened_kept_lengths* kept, std::string_view queue) {
  const std::string not_forgotten = "The kept length could not be forgotten: ";
  if (kept->access != kept_access::ready && kept->access != kept_access::missing) {
    return fail(not_forgotten + kept->error + owner_only(kept->where, "forgetting it"));
  }
  kept_length forgotten;
  if (kept->access == kept_access::missing || !forget_length(&kept->list, queue, &forgotten)) {
    put_line(said_of(queue, "no length kept"));
    return 0;
  }
  std::string error;
  const kept_write written = write_kept_lengths(*kept, &error);
  if (written == kept_write::failed || written == kept_write::too_large) {
    return fail(not_forgotten + error);
  }
  // Forgotten whatever becomes of this line (finish_output says it).
  put_line(said_of(forgotten.queue,
                   "kept length of " + std::to_string(forgotten.length_mm) + "mm forgotten"),
           output_line::forgotten);
  // In place, it is forgotten: said, as a run says a PPD it stored.
  if (written == kept_write::not_durable) {
    warn("The kept length is forgotten, but the list of kept lengths may not survive a crash: " +
         error);
  }
  return 0;
}
