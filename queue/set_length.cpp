// SPDX-License-Identifier: Apache-2.0
#include "queue/set_length.h"

#include <cstring>

#include "base/said_of.h"
#include "cups/scheduler.h"
#include "ppd/custom_paper.h"
#include "queue/write_back.h"

namespace {

// Another program replacing the PPD meanwhile (cupsd, for lpadmin) makes
// the run start over from the file it left; a few times at most.
constexpr int store_attempts = 3;

}  // namespace

bool find_and_load(std::string_view ppd_directory, std::string_view queue, load_mode mode,
                   queue_ppd* file, loaded_ppd* ppd, refusal* why) {
  lookup_refusal refused;
  // What only reads says what it found, not that it failed to create.
  const auto failed = [mode](const std::string& reason) {
    return mode == load_mode::map ? refused_lines(store_failure, reason) : reason;
  };
  if (!find_queue_ppd(ppd_directory, queue, file, &refused)) {
    const bool malformed = refused.fault == lookup_fault::malformed;
    why->message = malformed ? refused.message : failed(refused.message);
    why->cause = malformed ? refusal_cause::malformed_name : refusal_cause::ppd;
    return false;
  }
  const load_result loaded = load_ppd(file_to_load(*file), mode, ppd);
  switch (loaded.status) {
    case load_status::loaded:
      return true;
    case load_status::missing:
      *why = {printer_name_error(file->path), refusal_cause::no_ppd};
      break;
    case load_status::no_rights:  // a forgotten sudo, not a wrong name
      // What only reads says what it could not read.
      *why = {mode == load_mode::copy
                  ? said_of(file_to_load(*file), loaded.error_number) + "; reading it needs root"
                  : std::string(rights_error),
              refusal_cause::no_rights};
      break;
    case load_status::no_memory:
      *why = {std::string(memory_error), refusal_cause::failed};
      break;
    case load_status::too_large:
      *why = {std::string(too_large_to_show), refusal_cause::unread};
      break;
    case load_status::failed:
      // It may be there: an I/O error is not a wrong queue name.
      *why = {failed(said_of(file_to_load(*file), loaded.error_number)), refusal_cause::failed};
      break;
  }
  return false;
}

bool load_and_plan(std::string_view ppd_directory, std::string_view queue, std::string_view length,
                   queue_ppd* file, loaded_ppd* ppd, custom_paper_plan* plan, refusal* why) {
  if (!find_and_load(ppd_directory, queue, load_mode::map, file, ppd, why)) return false;
  switch (plan_custom_paper(ppd->text(), length, plan, &why->message)) {
    case plan_outcome::planned:
      return true;
    case plan_outcome::length_refused:
      why->cause = refusal_cause::length;
      break;
    case plan_outcome::ppd_refused:
      why->cause = refusal_cause::ppd;
      break;
  }
  return false;
}

set_result set_queue_length(const held_lock& lock, std::string_view ppd_directory,
                            std::string_view queue, std::string_view length,
                            const set_options& options) {
  set_result result;
  store_status stored = store_status::changed;
  for (int attempt = 0; attempt < store_attempts && stored == store_status::changed; ++attempt) {
    loaded_ppd ppd;
    custom_paper_plan plan;
    if (!load_and_plan(ppd_directory, queue, length, &result.file, &ppd, &plan, &result.why)) {
      return result;
    }
    result.length_mm = plan.page.height_mm;
    // Set already: nothing is written, not even the times; what killed
    // runs left is cleared all the same.
    if (changes_nothing(ppd.text(), plan.edits)) {
      if (options.leftovers_when_set == leftovers_settling::settled) {
        settle_leftovers_in(lock, result.file.dir_path, &result.notes);
      }
      result.outcome = set_outcome::already;
      return result;
    }
    durable_first_step before_store;
    if (options.before_store) {
      before_store = [&](std::string* message) {
        return options.before_store(result.file, result.length_mm, message);
      };
    }
    // cups/scheduler.h says why the new PPD is dated so.
    const timespec after_cache = time_after_scheduler_cache(options.scheduler, result.file.queue);
    stored = write_back(lock, result.file, ppd, plan.edits, &after_cache, before_store, &result.why,
                        &result.notes);
  }
  if (stored == store_status::stored) result.outcome = set_outcome::stored;
  return result;
}
