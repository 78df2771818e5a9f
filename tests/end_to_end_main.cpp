// SPDX-License-Identifier: Apache-2.0
// The end-to-end tests run the built tool on PPDs in a scratch
// /etc/cups/ppd, as root in a private mount namespace that this process
// enters once for all of them, and check what it prints and what it leaves.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/tool_runner.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "end-to-end tests need root, for a private mount namespace\n");
    return 1;
  }
  char scratch[] = "/tmp/zor-end-to-end-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  std::string error;
  if (!enter_private_mount_namespace(scratch, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::filesystem::remove_all(scratch);
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(scratch);
  return status;
}
