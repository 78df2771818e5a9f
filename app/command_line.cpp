// SPDX-License-Identifier: Apache-2.0
#include "app/command_line.h"

#include <array>
#include <vector>

namespace {

struct option {
  std::string_view name;
  action what;
  int operands;  // how many the option's run takes
};

constexpr std::array<option, 4> options{{
    {"--dry-run", action::dry_run, 2},
    {"--show", action::show, 1},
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

std::string version_line() { return std::string("zor_set_custompage ") + ZOR_VERSION + "\n"; }

std::string printer_name_error(std::string_view ppd_path) {
  std::string message = "Printer name error(";
  message += ppd_path;
  message += ")\n";
  message += usage_text;
  return message;
}

bool form_ppd_path(std::string_view printer_name, std::string* ppd_path, std::string* err) {
  std::string path(ppd_directory);
  path += printer_name;
  path += ".ppd";
  if (printer_name.find('/') != std::string_view::npos || path.size() > max_ppd_path_length) {
    *err = printer_name_error(std::string_view(path).substr(0, max_ppd_path_length));
    return false;
  }
  *ppd_path = std::move(path);
  return true;
}
