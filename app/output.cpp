// SPDX-License-Identifier: Apache-2.0
#include "app/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit_status.h"

void warn(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

void warn(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) warn(line);
}

int fail(std::string_view message) {
  warn(message);
  return failure_status;
}

int fail_with_usage(std::string_view message, std::string_view usage) {
  warn(message);
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return failure_status;
}

int refuse(const refusal& why, std::string_view usage) {
  return name_at_fault(why.cause) ? fail_with_usage(why.message, usage) : fail(why.message);
}

namespace {

// The first failure to write standard output. stdio drops its buffer when
// a write fails, so a later fclose would not see it again.
int output_error_number = 0;

// What the output said that matters most: a line of what was done.
output_line output_said = output_line::text;

// What could not be written, as the administrator is told.
std::string_view unwritten_subject(output_line kind) {
  switch (kind) {
    case output_line::set_done:
      return "The custom paper is set, but the line that says so";
    case output_line::forgotten:
      return "The kept length is forgotten, but the line that says so";
    case output_line::apply_report:
      return "The lines that say what --apply did";
    case output_line::text:
      break;
  }
  return "Standard output";
}

void note_output_failure() {
  if (output_error_number == 0) output_error_number = errno != 0 ? errno : EIO;
}

}  // namespace

void put(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_output_failure();
}

void put_line(std::string_view line, output_line kind) {
  if (kind != output_line::text) output_said = kind;
  put(line);
  if (std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) note_output_failure();
}

int finish_output(int status) {
  if (std::fclose(stdout) != 0) note_output_failure();
  if (output_error_number == 0) return status;
  warn(std::string(unwritten_subject(output_said)) +
       " could not be written: " + std::strerror(output_error_number));
  return output_said == output_line::text ? failure_status : status;
}
