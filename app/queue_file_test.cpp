// SPDX-License-Identifier: Apache-2.0
#include "app/queue_file.h"

#include <gtest/gtest.h>

// On success form_ppd_path joins directory, name and ".ppd" and leaves err alone.
TEST(FormPpdPath, PutsTheQueueInTheCupsDirectory) {
  std::string path;
  std::string err;
  ASSERT_TRUE(form_ppd_path("Receipt_1", &path, &err));
  EXPECT_EQ(path, "/etc/cups/ppd/Receipt_1.ppd");
}

TEST(FormPpdPath, KeepsAPathOfExactlyTheBound) {
  // The directory and suffix take 18 characters, so the name fills the rest; only a path longer
  // than the bound is refused.
  const std::string name(max_ppd_path_length - std::string_view("/etc/cups/ppd/.ppd").size(), 'q');
  std::string path;
  std::string err;
  ASSERT_TRUE(form_ppd_path(name, &path, &err)) << err;
  EXPECT_EQ(path.size(), max_ppd_path_length);
}

TEST(FormPpdPath, RefusesNamesThatCouldReachAnotherFile) {
  const std::string long_name(251, 'q');  // path of 269 characters
  const struct {
    std::string name;
    // The message shows the path cut to 268 characters, so the 269-character one loses its last
    // "d".
    std::string shown_path;
  } cases[] = {
      {"../../shadow", "/etc/cups/ppd/../../shadow.ppd"},
      {"a/b", "/etc/cups/ppd/a/b.ppd"},
      {"/", "/etc/cups/ppd//.ppd"},
      {long_name, "/etc/cups/ppd/" + long_name + ".pp"},
      {long_name + "/x", ("/etc/cups/ppd/" + long_name + "/x.ppd").substr(0, 268)},
  };
  for (const auto& c : cases) {
    std::string path;
    std::string err;
    EXPECT_FALSE(form_ppd_path(c.name, &path, &err)) << c.name;
    EXPECT_EQ(err, "Printer name error(" + c.shown_path + ")\n");
    // The caller's path is assigned only once the name has passed, so a refusal leaves it empty.
    EXPECT_EQ(path, "");
  }
}
