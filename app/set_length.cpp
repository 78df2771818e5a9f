// SPDX-License-Identifier: Apache-2.0
#include "app/set_length.h"

#include "app/write_back.h"
#include "cups/scheduler.h"
#include "ppd/custom_paper.h"

namespace {

// Another program replacing the PPD meanwhile (cupsd, for lpadmin) makes
// the run start over from the file it left; a few times at most.
constexpr int store_attempts = 3;

}  // namespace

bool find_and_load(std::string_view queue, load_mode mode, queue_ppd* file, loaded_ppd* ppd,
                   refusal* why) {
  lookup_refusal refused;
  if (!find_queue_ppd(ppd_directory_path, queue, file, &refused)) {
    const bool malformed = refused.fault == lookup_fault::malformed;
    why->message = malformed ? refused.message : std::string(store_failure) + refused.message;
    why->fault = malformed ? name_fault::malformed : name_fault::none;
    return false;
  }
  switch (load_ppd(file_to_load(*file), mode, ppd)) {
    case load_status::loaded:
      return true;
    case load_status::missing:
      why->message = printer_name_error(file->path);
      why->fault = name_fault::no_file;
      break;
    case load_status::no_rights:  // a forgotten sudo, not a wrong name
      why->message = rights_error;
      break;
    case load_status::no_memory:
      why->message = memory_error;
      break;
    case load_status::too_large:
      why->message = too_large_to_show;
      break;
  }
  return false;
}

bool load_and_plan(std::string_view queue, std::string_view length, queue_ppd* file,
                   loaded_ppd* ppd, custom_paper_plan* plan, refusal* why) {
  if (!find_and_load(queue, load_mode::map, file, ppd, why)) return false;
  if (plan_custom_paper(ppd->text(), length, plan, &why->message)) return true;
  why->length_refused = plan->length_refused;
  return false;
}

set_result set_queue_length(std::string_view queue, std::string_view length, set_options options) {
  set_result result;
  store_status stored = store_status::changed;
  for (int attempt = 0; attempt < store_attempts && stored == store_status::changed; ++attempt) {
    loaded_ppd ppd;
    custom_paper_plan plan;
    if (!load_and_plan(queue, length, &result.file, &ppd, &plan, &result.why)) {
      return result;
    }
    result.length_mm = plan.page.height_mm;
    // Set already: nothing is written, not even the times; what killed
    // runs left is cleared all the same.
    if (changes_nothing(ppd.text(), plan.edits)) {
      if (options.settle_found) settle_beside(result.file.dir_path, &result.notes);
      result.set = true;
      return result;
    }
    // Dated past the scheduler's cache, so that a reload in the same second
    // as the last one still takes the new PPD.
    const timespec after_cache = time_after_scheduler_cache();
    stored = write_back(result.file, ppd, plan.edits,
                        options.date_for_scheduler ? &after_cache : nullptr, &result.why.message,
                        &result.notes);
  }
  result.set = result.stored = stored == store_status::stored;
  result.store_failed = !result.set;
  return result;
}
