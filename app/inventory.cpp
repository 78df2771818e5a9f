// SPDX-License-Identifier: Apache-2.0
#include "app/inventory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/output.h"
#include "app/site.h"
#include "base/ascii.h"
#include "base/exit_status.h"
#include "base/said_of.h"
#include "base/unique_fd.h"
#include "kept/kept_file.h"
#include "ppd/custom_paper.h"
#include "queue/set_length.h"

namespace {

using json = nlohmann::json;

// Whether a run sets the queue: unknown when its PPD could not be read.
enum class support { yes, no, unknown };

// What --show tells of one queue's PPD.
struct queue_report {
  std::string queue;
  std::string path;
  support supported = support::yes;
  std::string error;  // the run's message when it would refuse, without the usage text
  std::optional<std::string> model;
  std::string size_mm;   // "72mm * 120mm"
  std::string size_pts;  // "204 340"
  std::optional<int64_t> width_mm;
  std::optional<int64_t> length_mm;
  std::optional<int64_t> width_pts;
  std::optional<int64_t> length_pts;
  int32_t longest_length_mm = 0;
  std::optional<int32_t> kept_mm;
  std::string list_error;  // why the kept lengths could not be read, for one queue
  std::string pass_error;  // why a pass would not set the kept length here
};

support support_after(const refusal& why) {
  switch (why.cause) {
    case refusal_cause::ppd:
    case refusal_cause::length:
      return support::no;
    case refusal_cause::malformed_name:
    case refusal_cause::no_ppd:
    case refusal_cause::no_rights:
    case refusal_cause::failed:
    case refusal_cause::unread:
      break;
  }
  return support::unknown;
}

std::optional<int32_t> kept_for(const kept_list& list, std::string_view queue) {
  const kept_length* kept = find_kept(list, queue);
  return kept != nullptr ? std::optional<int32_t>(kept->length_mm) : std::nullopt;
}

// Fills what the PPD holds, and its kept length from list; false, with the
// run's message, when it would refuse the queue before its length matters.
bool report_on(const site& where, std::string_view queue, const kept_list& list,
               queue_report* report, refusal* why) {
  queue_ppd file;
  loaded_ppd ppd;
  custom_paper_now now;
  const bool found = find_and_load(where.ppd_directory, queue, load_mode::copy, &file, &ppd, why);
  // A name too long to form a path with is said as it is.
  report->queue = file.queue.empty() ? std::string(queue) : file.queue;
  report->path = file.path.empty() ? ppd_path_of(where, queue) : file.path;
  report->kept_mm = kept_for(list, report->queue);
  if (!found) {
    report->supported = support_after(*why);
    report->error = refusal_line(*why);
    return false;
  }
  const bool read = read_custom_paper(ppd.text(), &now, &why->message);
  if (now.model_name) report->model = std::string(*now.model_name);
  if (!read) {
    why->cause = refusal_cause::ppd;
    report->supported = support::no;
    report->error = refusal_line(*why);
    return false;
  }
  report->size_mm = now.size_mm;
  report->size_pts = now.size_pts;
  report->width_mm = now.width_mm;
  report->length_mm = now.length_mm;
  report->width_pts = now.width_pts;
  report->length_pts = now.length_pts;
  report->longest_length_mm = now.longest_length_mm;
  // A kept length this PPD refuses (a queue made again for a shorter
  // model) is what a pass will say each time the PPD changes.
  custom_paper_plan plan;
  refusal kept_refused;
  if (report->kept_mm && plan_custom_paper(ppd.text(), std::to_string(*report->kept_mm), &plan,
                                           &kept_refused.message) != plan_outcome::planned) {
    report->pass_error = refusal_line(kept_refused);
  }
  return true;
}

json number_or_null(std::optional<int64_t> value) { return value ? json(*value) : json(nullptr); }

json to_json(const queue_report& report) {
  const bool supported = report.supported == support::yes;
  json object = {
      {"queue", report.queue},
      {"ppd", report.path},
      {"model", report.model ? json(*report.model) : json(nullptr)},
      {"supported", report.supported == support::unknown ? json(nullptr) : json(supported)},
      {"problem", supported ? json(nullptr) : json(report.error)}};
  object["size"] = supported ? json(report.size_mm) : json(nullptr);
  object["width_mm"] = supported ? number_or_null(report.width_mm) : json(nullptr);
  object["length_mm"] = supported ? number_or_null(report.length_mm) : json(nullptr);
  object["width_points"] = supported ? number_or_null(report.width_pts) : json(nullptr);
  object["length_points"] = supported ? number_or_null(report.length_pts) : json(nullptr);
  object["longest_length_mm"] = supported ? json(report.longest_length_mm) : json(nullptr);
  object["kept_length_mm"] = report.kept_mm ? json(*report.kept_mm) : json(nullptr);
  object["kept_problem"] = report.pass_error.empty() ? json(nullptr) : json(report.pass_error);
  if (!report.list_error.empty()) object["kept_error"] = report.list_error;
  return object;
}

std::string to_text(const queue_report& report) {
  std::string text = "Queue: " + report.queue + " (" + report.path + ")\n";
  if (!report.error.empty()) return text + "Not set here: " + report.error + "\n";
  text += "Model: " + report.model.value_or("") + "\n";
  text += "Custom paper size: " + report.size_mm + " (" + report.size_pts + " points)\n";
  text += "Longest length: " + std::to_string(report.longest_length_mm) + "mm\n";
  std::string kept = !report.list_error.empty() ? "unknown (" + report.list_error + ")"
                     : report.kept_mm           ? std::to_string(*report.kept_mm) + "mm"
                                                : "none";
  if (!report.pass_error.empty()) kept += " (not set here: " + report.pass_error + ")";
  text += "Kept length: " + kept + "\n";
  return text;
}

// Bytes of a PPD need not be UTF-8: they come out as U+FFFD, so that the
// document is always valid JSON.
std::string document(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// What is in the PPD directory, as CUPS names its queues.
struct every_queue {
  std::vector<queue_report> reports;
  kept_list list;
  std::string kept_error;            // empty when the kept lengths were read
  std::vector<kept_length> orphans;  // kept lengths of queues without a PPD now
};

enum class listing { listed, failed };

// The queues of the PPDs in dir_path, sorted. Hidden files are not listed,
// as ls does not list them.
listing list_queues(const std::string& dir_path, std::vector<std::string>* names,
                    std::string* error) {
  const unique_dir dir(::opendir(dir_path.c_str()));
  if (!dir) {
    *error = "The PPDs could not be listed: " + said_of(dir_path, errno);
    return listing::failed;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view queue = queue_of_ppd_name(entry->d_name);
    if (!queue.empty() && queue.front() != '.') names->emplace_back(queue);
  }
  std::sort(names->begin(), names->end());
  return listing::listed;
}

every_queue report_every_queue(const site& where, const std::vector<std::string>& names) {
  every_queue all;
  read_kept_lengths(where.state, &all.list, &all.kept_error);
  for (const std::string& name : names) {
    queue_report report;
    refusal why;
    report_on(where, name, all.list, &report, &why);
    all.reports.push_back(std::move(report));
  }
  // Found as CUPS finds a queue, without regard to case.
  for (const kept_length& entry : counted_entries(all.list)) {
    if (!among_ignoring_ascii_case(names, entry.queue)) all.orphans.push_back(entry);
  }
  return all;
}

json every_queue_json(const std::string& dir_path, const every_queue& all) {
  json queues = json::array();
  for (const queue_report& report : all.reports) queues.push_back(to_json(report));
  json kept = json::array();
  for (const kept_length& entry : counted_entries(all.list)) {
    kept.push_back({{"queue", entry.queue}, {"length_mm", entry.length_mm}});
  }
  return {{"ppd_directory", dir_path},
          {"queues", queues},
          {"kept", kept},
          {"kept_error", all.kept_error.empty() ? json(nullptr) : json(all.kept_error)}};
}

std::string every_queue_text(const std::string& dir_path, const every_queue& all) {
  std::string text;
  for (const queue_report& report : all.reports) {
    text += (text.empty() ? "" : "\n") + to_text(report);
  }
  if (all.reports.empty()) text = "No PPD in " + dir_path + "\n";
  for (const kept_length& orphan : all.orphans) {
    text += "\nKept length of " + orphan.queue +
            ", which has no PPD: " + std::to_string(orphan.length_mm) + "mm\n";
  }
  if (!all.kept_error.empty()) text += "\nKept lengths unknown: " + all.kept_error + "\n";
  return text;
}

}  // namespace

int show_queue(const site& where, std::string_view queue, output_form form) {
  const bool json_out = form == output_form::json;
  queue_report report;
  refusal why;
  kept_list list;
  read_kept_lengths(where.state, &list, &report.list_error);
  if (report_on(where, queue, list, &report, &why)) {
    put(json_out ? document(to_json(report)) : to_text(report));
    return 0;
  }
  if (!json_out) return refuse(why, show_usage_text);
  // What reads JSON gets JSON: the queue as far as it could be told.
  json failed = to_json(report);
  failed["error"] = report.error;
  put(document(failed));
  return fail(why.message);
}

int show_every_queue(const site& where, output_form form) {
  const bool json_out = form == output_form::json;
  const std::string& dir_path = where.ppd_directory;
  std::vector<std::string> names;
  std::string error;
  if (list_queues(dir_path, &names, &error) == listing::failed) {
    if (json_out) {
      put(document({{"ppd_directory", dir_path},
                    {"queues", nullptr},
                    {"kept", nullptr},
                    {"kept_error", nullptr},
                    {"error", error}}));
    }
    return fail(error);
  }
  const every_queue all = report_every_queue(where, names);
  put(json_out ? document(every_queue_json(dir_path, all)) : every_queue_text(dir_path, all));
  return 0;
}
