// SPDX-License-Identifier: Apache-2.0
#include "ppd/edit_diff.h"

#include <gtest/gtest.h>

namespace {

// Lines "1\n" to "N\n".
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
  return text;
}

// An edit of the whole text of line `line` (1-based) of numbered_lines.
value_edit edit_line(const std::string& text, int line, std::string replacement) {
  const std::string key = std::to_string(line) + "\n";
  std::size_t at = line == 1 ? 0 : text.find("\n" + key) + 1;
  // The size leaves out the line feed, so the edit keeps it and a replacement need not end with
  // one.
  return {at, key.size() - 1, std::move(replacement)};
}

}  // namespace

// Expected texts are what GNU diff -u prints for the same two files, but
// for the file names and times of the header lines.
TEST(UnifiedDiff, PrintsHunksAsDiffDoes) {
  const std::string ten = numbered_lines(10);
  const std::string twenty = numbered_lines(20);
  const struct {
    const char* name;
    std::string text;
    value_edits edits;
    std::string diff;
  } cases[] = {
      {"one line, context cut at the start",
       ten,
       {edit_line(ten, 2, "b")},
       "@@ -1,5 +1,5 @@\n 1\n-2\n+b\n 3\n 4\n 5\n"},
      {"one line, context cut at the end",
       ten,
       {edit_line(ten, 10, "j")},
       "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+j\n"},
      {"six lines between: one hunk",
       twenty,
       {edit_line(twenty, 4, "d"), edit_line(twenty, 11, "k")},
       "@@ -1,14 +1,14 @@\n 1\n 2\n 3\n-4\n+d\n 5\n 6\n 7\n 8\n 9\n 10\n-11\n+k\n 12\n 13\n 14\n"},
      {"seven lines between: two hunks",
       twenty,
       {edit_line(twenty, 4, "d"), edit_line(twenty, 12, "l")},
       "@@ -1,7 +1,7 @@\n 1\n 2\n 3\n-4\n+d\n 5\n 6\n 7\n@@ -9,7 +9,7 @@\n 9\n 10\n 11\n-12\n+l\n "
       "13\n 14\n 15\n"},
      {"lines next to each other: one change",
       ten,
       {edit_line(ten, 5, "e"), edit_line(ten, 6, "f")},
       "@@ -2,8 +2,8 @@\n 2\n 3\n 4\n-5\n-6\n+e\n+f\n 7\n 8\n 9\n"},
      {"an edit that changes nothing is no change", ten, {edit_line(ten, 5, "5")}, ""},
      {"a value over two lines becomes one",
       "a\n\"x\ny\"\nb\n",
       {{3, 3, "z"}},
       "@@ -1,4 +1,3 @@\n a\n-\"x\n-y\"\n+\"z\"\n b\n"},
      {"a value that becomes two lines",
       "a\n\"x\"\nb\n",
       {{3, 1, "y\nz"}},
       "@@ -1,3 +1,4 @@\n a\n-\"x\"\n+\"y\n+z\"\n b\n"},
      {"CRLF lines keep their CR",
       "a\r\n\"x\"\r\nb\r\n",
       {{4, 1, "y"}},
       "@@ -1,3 +1,3 @@\n a\r\n-\"x\"\r\n+\"y\"\r\n b\r\n"},
      {"a last line without a line feed",
       "a\n\"x\"",
       {{3, 1, "y"}},
       "@@ -1,2 +1,2 @@\n a\n-\"x\"\n\\ No newline at end of file\n+\"y\"\n"
       "\\ No newline at end of file\n"},
      {"one line of file: ranges of one line",
       "\"x\"\n",
       {{1, 1, "y"}},
       "@@ -1 +1 @@\n-\"x\"\n+\"y\"\n"},
  };
  for (const auto& c : cases) {
    const std::string header = "--- /etc/cups/ppd/Q.ppd\n+++ /etc/cups/ppd/Q.ppd\n";
    // Where nothing changes, the whole result must be empty, without even the two header lines.
    EXPECT_EQ(unified_diff("/etc/cups/ppd/Q.ppd", c.text, c.edits),
              c.diff.empty() ? "" : header + c.diff)
        << c.name;
  }
}

TEST(UnifiedDiff, NumbersTheNewLinesAfterALineCountChanges) {
  const std::string twenty = numbered_lines(20);
  // Both positions refer to the unedited text; the line added by the first edit does not move the
  // second.
  const value_edits edits = {edit_line(twenty, 2, "b\nb2"), edit_line(twenty, 15, "o")};
  EXPECT_EQ(unified_diff("P", twenty, edits),
            "--- P\n+++ P\n@@ -1,5 +1,6 @@\n 1\n-2\n+b\n+b2\n 3\n 4\n 5\n"
            "@@ -12,7 +13,7 @@\n 12\n 13\n 14\n-15\n+o\n 16\n 17\n 18\n");
}
