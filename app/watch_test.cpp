// SPDX-License-Identifier: Apache-2.0
#include "app/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/scratch_site.h"
#include "base/unique_fd.h"
#include "confine/confinement.h"

namespace {

// The watch, in a child process over the scratch site, its lines read from
// a pipe as it says them. No scheduler listens there: nothing to tell.
class WatchLoop : public ScratchSite {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "TERM ends the watch";
    }
  }

  void start() {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    output_ = unique_fd(ends[0]);
    std::fflush(nullptr);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(ends[1], STDOUT_FILENO);
      ::dup2(ends[1], STDERR_FILENO);
      ::_exit(watch_action(where_));
    }
    ::close(ends[1]);
  }

  // Reads what the watch says until it says line, for a minute at most.
  // The lines before it are taken, and the test fails on them.
  bool says(const std::string& line) {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string got = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        said_ += got + "\n";
        if (got == line) return true;
        continue;
      }
      pollfd fd{output_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 60'000) != 1) break;
      char buffer[4096];
      const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    ADD_FAILURE() << "never said: " << line << "\nsaid:\n" << said_;
    return false;
  }

  // A new PPD renamed over the queue's, as cupsd replaces one.
  void replace_queue(const std::string& queue, const std::string& text) const {
    const std::string path = where_.ppd_directory + "/" + queue + ".ppd";
    write_file(path + ".O", text);
    ASSERT_EQ(::rename((path + ".O").c_str(), path.c_str()), 0);
  }

  pid_t pid_ = -1;
  unique_fd output_;
  std::string pending_;
  std::string said_;
};

// The loop: a pass over every kept queue at the start, one for a PPD that
// is replaced, none while the directory is gone, and one over every queue
// when it is back.
TEST_F(WatchLoop, SetsKeptLengthsAgainAfterEachChange) {
  const std::string& directory = where_.ppd_directory;
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  keep("Q 120\n");
  start();
  // Under an emulator or a container's filter, the line says what the
  // passes lack.
  const std::string lacking = not_offered(confinement_offered());
  ASSERT_TRUE(says("Watching " + directory + ": 1 length kept" +
                   (lacking.empty() ? "" : "; passes run without " + lacking)));
  ASSERT_TRUE(says("Q: set to 120mm"));
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);

  replace_queue("Q", fixture("vq-k20-80.ppd"));
  ASSERT_TRUE(says("Q: set to 120mm"));
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);

  std::filesystem::remove_all(directory);
  ASSERT_TRUE(says(directory + " was removed: the watch waits until it is back"));
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  add_queue("Q", fixture("vq-k20-80.ppd"));
  ASSERT_TRUE(says(directory + " is back: watching it"));
  ASSERT_TRUE(says("Q: set to 120mm"));
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
}

}  // namespace
