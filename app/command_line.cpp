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
  int operands;  // how many the option's run takes
};

constexpr std::array<option, 6> options{{
    {"--dry-run", action::dry_run, 2},
    {"--show", action::show, 1},
    {"--forget", action::forget, 1},
    {"--apply", action::apply, 0},
    {"--help", action::help, 0},
    {"--version", action::version, 0},
}};

}  // namespace

bool parse_command_line(int argc, const char* const argv[], command* cmd, std::string* err) {
  const option* chosen = nullptr;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (!word.starts_with("--")) break;
    if (word == "--") {
      ++at;
      break;
    }
    const option* found = nullptr;
    for (const option& known : options) {
      if (known.name == word) found = &known;
    }
    if (found == nullptr || chosen != nullptr) {  // unknown, or a second one
      *err = std::string(argument_error) + std::string(usage_text);
      return false;
    }
    chosen = found;
  }
  const std::vector<std::string_view> operands(argv + at, argv + argc);
  cmd->what = chosen != nullptr ? chosen->what : action::set_length;
  if (operands.size() != static_cast<std::size_t>(chosen != nullptr ? chosen->operands : 2)) {
    *err = std::string(argument_error) + std::string(usage_text);
    return false;
  }
  if (!operands.empty()) cmd->queue = operands[0];
  if (operands.size() > 1) cmd->length = operands[1];
  return true;
}

std::string version_line() { return "zor_set_custompage " + std::string(zor_version) + "\n"; }
