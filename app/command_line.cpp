// SPDX-License-Identifier: Apache-2.0
#include "app/command_line.h"

#include "app/version.h"

#include <string>
#include <vector>

namespace {

// Goes with --show only, before or after it.
constexpr std::string_view json_option = "--json";

}  // namespace

// Takes options up to the first word without "--", then matches the remaining words against the
// chosen action's operand counts. With no action option the rules are those of set_length. The
// form, and at times the action, is already written when the outcome is refused, so cmd counts
// only when parsed.
parse_outcome parse_command_line(int argc, const char* const argv[], command* cmd) {
  const action_rules* chosen = nullptr;
  cmd->form = output_form::text;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (!word.starts_with("--")) break;
    if (word == "--") {
      ++at;
      break;
    }
    // A second --json fails this test, is not found in the action table either, and so is refused.
    if (word == json_option && cmd->form == output_form::text) {
      cmd->form = output_form::json;
      continue;
    }
    const action_rules* found = nullptr;
    for (const action_rules& known : action_table) {
      if (!known.option.empty() && known.option == word) found = &known;
    }
    if (found == nullptr || chosen != nullptr) {  // unknown, or a second one
      return parse_outcome::refused;
    }
    chosen = found;
  }
  const std::vector<std::string_view> operands(argv + at, argv + argc);
  const action_rules& rules = chosen != nullptr ? *chosen : rules_of(action::set_length);
  cmd->what = rules.what;
  if (operands.size() < rules.least_operands || operands.size() > rules.most_operands ||
      (cmd->form == output_form::json && cmd->what != action::show)) {
    return parse_outcome::refused;
  }
  // The views point into argv, which must outlive cmd.
  if (!operands.empty()) cmd->queue = operands[0];
  if (operands.size() > 1) cmd->length = operands[1];
  return parse_outcome::parsed;
}

std::string version_line() { return "zor_set_custompage " + std::string(zor_version); }
