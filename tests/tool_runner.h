// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/file_text.h"  // the tests that run the tool read and write files

// Runs the built tool as an administrator would, and the sandbox it runs in:
// a private mount namespace in which /etc/cups/ppd is a scratch directory.

struct tool_result {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string error;
};

struct run_options {
  uid_t uid = 0;  // run as this user and group when not root
  gid_t gid = 0;
  unsigned long long address_space_limit = 0;  // bytes, 0 for none
  // Standard output: captured, the file at this path, or a pipe whose
  // reader has gone.
  enum class output { captured, to_file, broken_pipe } out = output::captured;
  const char* out_path = nullptr;
};

tool_result run_tool(const std::vector<std::string>& args, const run_options& options = {});

inline constexpr const char* kept_lengths_dir = "/var/lib/zor-set-custompage";

// Enters a private mount namespace, so that nothing mounted later is seen
// outside this process; creates /etc/cups/ppd if it is missing, and binds
// a directory below scratch over the tool's kept lengths.
bool enter_private_mount_namespace(const std::string& scratch, std::string* error);
