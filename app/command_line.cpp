// SPDX-License-Identifier: Apache-2.0
#include "app/command_line.h"

std::string printer_name_error(std::string_view ppd_path) {
  std::string message = "Printer name error(";
  message += ppd_path;
  message += ")\n";
  message += usage_text;
  return message;
}

bool form_ppd_path(std::string_view printer_name, std::string* ppd_path, std::string* err) {
  std::string path = "/etc/cups/ppd/";
  path += printer_name;
  path += ".ppd";
  if (printer_name.find('/') != std::string_view::npos || path.size() > max_ppd_path_length) {
    *err = printer_name_error(std::string_view(path).substr(0, max_ppd_path_length));
    return false;
  }
  *ppd_path = std::move(path);
  return true;
}
