// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/actions.h"

inline constexpr std::string_view usage_text =
    "Usage: zor_set_custompage [CUPS PrinterName] [Height]\n"
    "    [CUPS PrinterName] : PPD FileName\n"
    "                         see /etc/cups/ppd directory\n"
    "    [Height] : Paper Length (Unit=mm)\n";

// After a printer name error of --show, which takes no length.
inline constexpr std::string_view show_usage_text =
    "Usage: zor_set_custompage --show [--json] [CUPS PrinterName]\n"
    "    [CUPS PrinterName] : PPD FileName\n"
    "                         see /etc/cups/ppd directory\n";

inline constexpr std::string_view options_text =
    "       zor_set_custompage --dry-run [CUPS PrinterName] [Height]\n"
    "       zor_set_custompage --show [--json] [CUPS PrinterName]\n"
    "       zor_set_custompage --forget [CUPS PrinterName]\n"
    "       zor_set_custompage --apply\n"
    "       zor_set_custompage --watch\n"
    "Options, before the operands (-- ends them):\n"
    "    --dry-run : check everything a run checks and print the change as a unified\n"
    "                diff of the PPD; write nothing, tell no scheduler\n"
    "    --show    : print the custom paper size the PPD holds, its model, the\n"
    "                longest length the printer accepts and the kept length;\n"
    "                without a queue, of every PPD in /etc/cups/ppd\n"
    "    --json    : with --show, print one JSON document instead\n"
    "    --forget  : no longer keep the queue's length (the PPD is not touched)\n"
    "    --apply   : set every kept queue to its kept length again, where a PPD\n"
    "                was replaced\n"
    "    --watch   : --apply now and after every change of a PPD, until stopped\n"
    "                (what the systemd service runs)\n"
    "    --help    : print this text\n"
    "    --version : print the version\n";

inline constexpr std::string_view argument_error = "Argument error";

enum class output_form { text, json };

struct command {
  action what = action::set_length;
  std::string_view queue;
  std::string_view length;               // for a run and a dry run
  output_form form = output_form::text;  // --json: what --show prints
};

// Long options come first and `--` ends them, so that any two operands
// (a length of "-5" among them) mean what they always have. Anything else
// is the argument error, which main follows with the usage text.
enum class parse_outcome { parsed, refused };
parse_outcome parse_command_line(int argc, const char* const argv[], command* cmd);

// "zor_set_custompage VERSION"
std::string version_line();
