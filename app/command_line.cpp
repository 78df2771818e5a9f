// SPDX-License-Identifier: Apache-2.0
#include "app/command_line.h"

#include "app/version.h"

#include <array>
#include <string>
#include <vector>

namespace {

struct option {
  std::string_view name;
  action what;
  std::size_t least_operands;  // how many the option's run takes
  std::size_t most_operands;
};

constexpr std::array<option, 7> options{{
    {"--dry-run", action::dry_run, 2, 2},
    {"--show", action::show, 0, 1},  // one queue, or every PPD
    {"--forget", action::forget, 1, 1},
    {"--apply", action::apply, 0, 0},
    {"--watch", action::watch, 0, 0},
    {"--help", action::help, 0, 0},
    {"--version", action::version, 0, 0},
}};

// Goes with --show only, before or after it.
constexpr std::string_view json_option = "--json";

}  // namespace

bool parse_command_line(int argc, const char* const argv[], command* cmd, std::string* error) {
  const option* chosen = nullptr;
  cmd->json = false;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (!word.starts_with("--")) break;
    if (word == "--") {
      ++at;
      break;
    }
    if (word == json_option && !cmd->json) {
      cmd->json = true;
      continue;
    }
    const option* found = nullptr;
    for (const option& known : options) {
      if (known.name == word) found = &known;
    }
    if (found == nullptr || chosen != nullptr) {  // unknown, or a second one
      *error = std::string(argument_error) + std::string(usage_text);
      return false;
    }
    chosen = found;
  }
  const std::vector<std::string_view> operands(argv + at, argv + argc);
  cmd->what = chosen != nullptr ? chosen->what : action::set_length;
  const std::size_t least = chosen != nullptr ? chosen->least_operands : 2;
  const std::size_t most = chosen != nullptr ? chosen->most_operands : 2;
  if (operands.size() < least || operands.size() > most ||
      (cmd->json && cmd->what != action::show)) {
    *error = std::string(argument_error) + std::string(usage_text);
    return false;
  }
  if (!operands.empty()) cmd->queue = operands[0];
  if (operands.size() > 1) cmd->length = operands[1];
  return true;
}

std::string version_line() { return "zor_set_custompage " + std::string(zor_version) + "\n"; }
