// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view usage_text =
    "Usage: zor_set_custompage [CUPS PrinterName] [Height]\n"
    "    [CUPS PrinterName] : PPD FileName\n"
    "                         see /etc/cups/ppd directory\n"
    "    [Height] : Paper Length (Unit=mm)\n";

inline constexpr std::string_view argument_error = "Argument error\n";

// A path longer than this is refused, and shown cut to this length: it is
// the bound that queue names have always been held to here.
inline constexpr std::size_t max_ppd_path_length = 268;

// "Printer name error(PATH)" followed by the usage text.
std::string printer_name_error(std::string_view ppd_path);

// Forms /etc/cups/ppd/NAME.ppd. A name that could reach another file, by a
// '/' or by a path too long to keep whole, is refused.
bool form_ppd_path(std::string_view printer_name, std::string* ppd_path, std::string* err);
