// SPDX-License-Identifier: Apache-2.0
// --dry-run: the diff a run would make, and its refusals.

#include "tests/end_to_end.h"

using namespace std::string_literals;

// What `patch` makes of the dry run's diff is what the run writes.
TEST_F(EndToEnd, ADryRunShowsTheDiffThatPatchTurnsIntoTheRunsFile) {
  const std::string nul_line = "*% a NUL \0 in a comment\n"s;
  const struct {
    const char* name;
    std::string ppd;
    const char* length;
  } cases[] = {
      {"LF", fixture("vq-k20-80.ppd"), "100"},
      {"CRLF", fixture("hmt9-412-crlf.ppd"), "250"},
      {"no line feed at the end",
       remove_line(fixture("vq-k20-80.ppd"), "*PaperDimension SELECTPAPERXXMM:") +
           "*PaperDimension SELECTPAPERXXMM: \"204 567\"",
       "120"},
      {"entries close together",
       "*MaxMediaHeight: \"850\"\n*ModelName: \"VQ-K20 (80mm)\"\n"
       "*PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): \"<</PageSize[204 567]>>\"\n"
       "*PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): \"<</PageSize[204 567]>>\"\n"
       "*ImageableArea SELECTPAPERXXMM: \"0 0 204 567\"\n"
       "*PaperDimension SELECTPAPERXXMM: \"204 567\"\n",
       "80"},
  };
  // mkdtemp replaces the X's in place, so the template has to be a writable array; the name is
  // copied into work afterwards.
  char work_template[] = "/tmp/zor-dry-run-XXXXXX";
  ASSERT_NE(::mkdtemp(work_template), nullptr);
  const std::string work = work_template;
  const std::string patched = work + "/patched.ppd";
  const std::string diff_file = work + "/run.diff";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = add_queue("Q", c.ppd);
    const times_and_inode before = times_of(path);
    const tool_result dry = run_tool({"--dry-run", "Q", c.length});
    EXPECT_EQ(dry.status, 0) << dry.error;
    EXPECT_EQ(dry.error, "");
    // Each of the two header lines takes 24 characters with its line feed and "@@ -" takes 4, so
    // 52 characters reach the start of the first hunk.
    EXPECT_EQ(dry.out.substr(0, 52), "--- /etc/cups/ppd/Q.ppd\n+++ /etc/cups/ppd/Q.ppd\n@@ -");
    EXPECT_EQ(read_file(path), c.ppd);
    // A file replaced by a rename would show a new inode, and one written in place a new
    // modification time, so the two checks cover both ways of touching it.
    EXPECT_EQ(times_of(path).inode, before.inode);
    EXPECT_TRUE(times_of(path).modified == before.modified);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});

    // The copy has to be made from c.ppd before the real run below, because patch must start from
    // the text that the diff was taken against.
    write_file(patched, c.ppd);
    write_file(diff_file, dry.out);
    // The file to patch is named on the command line, so the path in the diff's header does not
    // decide what is changed, and the queue's own PPD stays as it was.
    EXPECT_EQ(std::system(("patch --quiet " + patched + " " + diff_file).c_str()), 0);
    const tool_result run = run_tool({"Q", c.length});
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_file(patched), read_file(path));
    // Without this, a run and a diff that both changed nothing would pass the comparison above.
    EXPECT_NE(read_file(path), c.ppd);

    const tool_result again = run_tool({"--dry-run", "Q", c.length});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "") << "nothing left to change";
  }
  fs::remove_all(work);
}

TEST_F(EndToEnd, ADryRunRefusesAsTheRunDoesAndPrintsNothing) {
  const std::string good = fixture("vq-k20-80.ppd");
  const struct {
    std::string ppd;
    std::vector<std::string> args;
  } cases[] = {
      {good, {"Q", "301"}},
      {good, {"Nope", "100"}},
      {good, {"../Q", "100"}},
      {replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""), {"Q", "100"}},
      {remove_line(good, "*ImageableArea SELECTPAPERXXMM:"), {"Q", "100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string path = add_queue("Q", c.ppd);
    const tool_result run = run_tool(c.args);
    // The same operands go to both calls, with --dry-run put in front.
    std::vector<std::string> dry_args = {"--dry-run"};
    dry_args.insert(dry_args.end(), c.args.begin(), c.args.end());
    const tool_result dry = run_tool(dry_args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(dry.status, 255);
    EXPECT_EQ(dry.out, "");
    // The expected text is whatever the real run said, so the two modes cannot drift apart in
    // their messages.
    EXPECT_EQ(dry.error, run.error);
    // Checked after both calls, so a write by either one would show.
    EXPECT_EQ(read_file(path), c.ppd);
  }
}
