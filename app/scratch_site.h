// SPDX-License-Identifier: Apache-2.0
#pragma once

// A site of the test's own: a PPD directory, a state directory owned by
// whoever runs the test, and no scheduler. The actions run against it as
// they run against the system's, without root and without a namespace.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/site.h"
#include "kept/kept_list.h"
#include "tests/file_text.h"
#include "tests/scratch_directory.h"

class ScratchSite : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(::mkdir(where_.ppd_directory.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(where_.state.path.c_str(), 0755), 0);
  }

  std::string fixture(const std::string& name) const {
    return read_file(std::string(FIXTURE_DIR) + "/" + name);
  }
  // The queue's PPD, as cupsd makes it; its path.
  std::string add_queue(const std::string& queue, const std::string& text) const {
    const std::string path = where_.ppd_directory + "/" + queue + ".ppd";
    write_file(path, text);
    EXPECT_EQ(::chmod(path.c_str(), 0640), 0);
    return path;
  }
  std::string kept_path() const { return where_.state.path + "/kept-lengths"; }
  void keep(const std::string& entries) const {
    write_file(kept_path(), std::string(kept_list_header) + entries);
  }
  std::string kept_entries() const {
    if (!std::filesystem::exists(kept_path())) return {};
    return read_file(kept_path()).substr(kept_list_header.size());
  }

  const scratch_directory scratch_{"zor-site"};
  const std::string root_ = scratch_.path.string();
  site where_{root_ + "/ppd",
              {root_ + "/state", ::geteuid()},
              {root_ + "/cups.sock", socket_origin::system, root_ + "/certs/0"}};
};

// What an action printed, and its status.
struct printed {
  int status = 0;
  std::string out;
  std::string error;
};

template <typename Action>
printed run_action(Action action) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = action();
  std::fflush(nullptr);
  std::string error = testing::internal::GetCapturedStderr();
  return {status, testing::internal::GetCapturedStdout(), std::move(error)};
}
