// SPDX-License-Identifier: Apache-2.0
#include "app/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/exit_status.h"

void warn(std::string_view message) { std::fwrite(message.data(), 1, message.size(), stderr); }

int fail(std::string_view message) {
  warn(message);
  return failure_status;
}

int refuse(const refusal& why, std::string_view usage) {
  warn(why.message);
  if (name_at_fault(why.cause)) warn(usage);
  return failure_status;
}

bool write_out(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

int print(std::string_view text) {
  if (write_out(text)) return 0;
  const int error = errno;
  std::fprintf(stderr, "Standard output could not be written: %s\n", std::strerror(error));
  return failure_status;
}
