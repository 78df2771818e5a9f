// SPDX-License-Identifier: Apache-2.0
// The run that sets a length: what it writes, keeps, refuses and says; the
// command line around it.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/version.h"
#include "tests/end_to_end.h"

using namespace std::string_literals;

// Runs the tool as a user would and checks what can be seen from outside: exit status, both output
// streams, the PPD's bytes and the names left in its directory. A test puts a PPD in place with
// add_queue, spoils the surroundings if it needs to, calls run_tool and compares the result with a
// fixture or an exact message. Tables of cases share one directory, so a loop puts its PPD back
// before a run and, where leftovers would matter, clears up after it. The kept lengths are checked
// beside the PPDs, through kept_now.
TEST_F(EndToEnd, TypicalRunRewritesTheQueueAndKeepsItsPermissions) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  // Taken before the run starts, so that the date the tool gives the PPD can be compared with it.
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  const tool_result run = run_tool({"Receipt", "100"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  const file_facts facts = facts_of(path);
  EXPECT_EQ(facts.mode, 0640u);
  EXPECT_EQ(facts.owner, 0u);
  EXPECT_EQ(facts.group, lp_group());
  // The whole directory is compared, so a temporary file left beside the PPD fails the test as
  // well.
  EXPECT_EQ(entries(), std::set<std::string>{"Receipt.ppd"});
  // Though no scheduler was told, dated past any cache one may have of it:
  // at a whole second after the run began.
  const timespec modified = times_of(path).modified;
  // For a run begun at 1000.7 s, an ordinary write at 1000.9 s would fail both checks: it has a
  // fraction, and its second, 1000, is not past the start. A date of 1001.0 s passes both.
  EXPECT_EQ(modified.tv_nsec, 0);
  EXPECT_GT(modified.tv_sec, before.tv_sec);
}

// The PPD is set before the line is written: a line that cannot be written
// is said on standard error, and the status stays 0.
TEST_F(EndToEnd, ASuccessLineThatCannotBeWrittenIsSaidAndTheStatusStays) {
  // Writes to /dev/full fail with ENOSPC and writes to a pipe without a reader fail with EPIPE, so
  // the two messages differ just in the system's error text.
  const struct {
    const char* name;
    run_options options;
    std::string error;
  } cases[] = {
      {"a full disk",
       {.out = run_options::output::to_file, .out_path = "/dev/full"},
       "The custom paper is set, but the line that says so could not be written: No space left "
       "on device\n"},
      {"a closed pipe",
       {.out = run_options::output::broken_pipe},
       "The custom paper is set, but the line that says so could not be written: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for the second case, since the first run has already rewritten the PPD; without
    // this the second run would have nothing to change.
    const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
    const tool_result run = run_tool({"Receipt", "100"}, c.options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  }
}

TEST_F(EndToEnd, RewritesEachWidthAndTheLengthsAtTheLimits) {
  // The sizes that stand in the fixtures before a run. They are written without decimals and the
  // tool writes "0.0 0.0 204.0 567.0", so even the row that asks for the 200 mm already there
  // changes bytes.
  const custom_size mm80{"72mm * 200mm", "204 567", "0 0 204 567"};
  const custom_size mm58{"54mm * 200mm", "153 567", "0 0 153 567"};
  const custom_size mm48{"48mm * 200mm", "136 567", "0 0 136 567"};
  // The new sizes fit 2.83333 points to the millimetre, rounded up: 100 mm is 283.333 and gives
  // 284, 42 mm is 118.99986 and gives 119, 300 mm is 849.999 and gives 850. Rounding to the
  // nearest would give 283 for 100 mm. A leading space, leading zeros and a final "mm" are
  // accepted in the length.
  const struct {
    const char* fixture;
    const char* length;
    custom_size old_size;
    custom_size new_size;
  } cases[] = {
      {"vq-k20-80.ppd", "1", mm80, {"72mm * 1mm", "204 3", "0.0 0.0 204.0 3.0"}},
      {"vq-k20-80.ppd", "300", mm80, {"72mm * 300mm", "204 850", "0.0 0.0 204.0 850.0"}},
      {"vq-k20-80.ppd", "200", mm80, {"72mm * 200mm", "204 567", "0.0 0.0 204.0 567.0"}},
      {"hmt9-412-crlf.ppd", "600", mm58, {"54mm * 600mm", "153 1700", "0.0 0.0 153.0 1700.0"}},
      {"hmt9-412-crlf.ppd", " 0042", mm58, {"54mm * 42mm", "153 119", "0.0 0.0 153.0 119.0"}},
      {"hmt9-410.ppd", "100mm", mm48, {"48mm * 100mm", "136 284", "0.0 0.0 136.0 284.0"}},
      {"vq-k30-80-large.ppd", "250", mm80, {"72mm * 250mm", "204 709", "0.0 0.0 204.0 709.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.length);
    const std::string original = fixture(c.fixture);
    const std::string path = add_queue("Q", original);
    const tool_result run = run_tool({"Q", c.length});
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.out, "Custom paper setting completion\n");
    // The expected text is the original with just the custom size exchanged, so a change to any
    // other byte, line endings included, shows up here.
    EXPECT_EQ(read_file(path), with_custom_size(original, c.old_size, c.new_size));
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

TEST_F(EndToEnd, FailuresSayWhatIsWrongAndLeaveTheFileAlone) {
  const std::string good = fixture("vq-k20-80.ppd");
  // "/etc/cups/ppd/" is 14 characters and ".ppd" is 4, so 250 letters make a path of 268, which
  // the message shows whole. With 251 the path would be 269, and the message shows it cut to 268,
  // ending in ".pp".
  const std::string long_name(251, 'n');
  const std::string longest_name(250, 'n');
  // Rows with two faults pin the order of the checks: the maximum height is read first, then the
  // length is judged, then the model name is looked for. Without a maximum height a bad length is
  // not mentioned, and with a bad length a lacking model name is not mentioned.
  const struct {
    const char* name;
    std::string ppd;  // the queue Q's PPD
    // The length is judged as text too: "000000100" is refused for its nine characters, though its
    // value, 100, is within the limit.
    std::vector<std::string> args;
    // The limit in the message comes from *MaxMediaHeight in points: 850 / 2.83333 is just over
    // 300, so 300. 4294967296 would wrap to 0 in 32 bits; held to 2147483647 and divided by
    // 2.83333 it gives 757936296. That row asks for length 0 so that the run still fails and
    // prints the limit.
    std::string error;
  } cases[] = {
      {"no argument", good, {}, "Argument error\n" + usage},
      {"one argument", good, {"Q"}, "Argument error\n" + usage},
      {"three arguments", good, {"Q", "100", "x"}, "Argument error\n" + usage},
      {"no such queue",
       good,
       {"Nope", "100"},
       "Printer name error(/etc/cups/ppd/Nope.ppd)\n" + usage},
      {"a slash in the name",
       good,
       {"../ppd/Q", "100"},
       "Printer name error(/etc/cups/ppd/../ppd/Q.ppd)\n" + usage},
      {"path past the bound",
       good,
       {long_name, "100"},
       "Printer name error(/etc/cups/ppd/" + long_name + ".pp)\n" + usage},
      {"path of exactly the bound",
       good,
       {longest_name, "100"},
       "Printer name error(/etc/cups/ppd/" + longest_name + ".ppd)\n" + usage},
      {"too long", good, {"Q", "301"}, "Paper length error (0 < height_value <= 300)\n"},
      {"zero", good, {"Q", "0"}, "Paper length error (0 < height_value <= 300)\n"},
      {"negative", good, {"Q", "-5"}, "Paper length error (0 < height_value <= 300)\n"},
      {"nine characters",
       good,
       {"Q", "000000100"},
       "Paper length error (0 < height_value <= 300)\n"},
      {"not a number", good, {"Q", "abc"}, "Paper length error (0 < height_value <= 300)\n"},
      {"empty length", good, {"Q", ""}, "Paper length error (0 < height_value <= 300)\n"},
      {"no maximum height, bad length too",
       remove_line(good, "*MaxMediaHeight:"),
       {"Q", "abc"},
       "*MaxMediaHeight cannot detected from the PPD file\n"},
      {"maximum height without quotes after it",
       remove_line(good, "*MaxMediaHeight:") + "*MaxMediaHeight: 850\n",
       {"Q", "100"},
       "The format of *MaxMediaHeight is different\n"},
      {"maximum height of zero",
       replace_first(good, "*MaxMediaHeight: \"850\"", "*MaxMediaHeight: \"\""),
       {"Q", "1"},
       "Paper length error (0 < height_value <= 0)\n"},
      {"maximum height past 32 bits is clamped, not wrapped",
       replace_first(good, "*MaxMediaHeight: \"850\"", "*MaxMediaHeight: \"4294967296\""),
       {"Q", "0"},
       "Paper length error (0 < height_value <= 757936296)\n"},
      {"no model name, bad length too",
       remove_line(good, "*ModelName:"),
       {"Q", "999"},
       "Paper length error (0 < height_value <= 300)\n"},
      {"no model name",
       remove_line(good, "*ModelName:"),
       {"Q", "100"},
       "*ModelName cannot be detected from the PPD file\n"},
      {"unsupported model",
       replace_first(good, "\"VQ-K20 (80mm)\"", "\"vq-k20 (80mm)\""),
       {"Q", "100"},
       "This ModelName(vq-k20 (80mm)) is not supported\n"},
      {"no custom paper dimension",
       remove_line(good, "*PaperDimension SELECTPAPERXXMM:"),
       {"Q", "100"},
       "The format of *PaperDimension is different\n"},
      {"empty file", "", {"Q", "100"}, "*MaxMediaHeight cannot detected from the PPD file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = add_queue("Q", c.ppd);
    const tool_result run = run_tool(c.args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.error, c.error);
    // A refused run must not have truncated or partly rewritten the PPD, and the next check finds
    // any temporary file it left.
    EXPECT_EQ(read_file(path), c.ppd);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

TEST_F(EndToEnd, EveryByteIsKeptNulBytesIncluded) {
  // The s suffix gives the string its full length. Built from a plain character pointer, it would
  // end at the first NUL and the test would lose what it is about.
  const std::string nul_comment = "*% a comment with a \0 in it\r\n\0"s;
  // NUL bytes stand both before and after the part that is rewritten, so a copy that stops at a
  // NUL on either side loses text and fails.
  const std::string original = nul_comment + fixture("vq-k20-80.ppd") + nul_comment;
  const std::string path = add_queue("Q", original);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(read_file(path), nul_comment + fixture("vq-k20-80.100mm.ppd") + nul_comment);
}

TEST_F(EndToEnd, OnlyARegularFileIsTakenForAQueue) {
  ASSERT_EQ(::mkdir((ppd_dir + "/Dir.ppd").c_str(), 0755), 0);
  // A plain blocking open of a FIFO for reading waits until a writer comes, so a tool that opened
  // it that way would hang here instead of answering.
  ASSERT_EQ(::mkfifo((ppd_dir + "/Fifo.ppd").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("Missing.ppd", (ppd_dir + "/Dangling.ppd").c_str()), 0);
  // A loop of links (ELOOP), and a path through a regular file (ENOTDIR).
  ASSERT_EQ(::symlink("Loop.ppd", (ppd_dir + "/Loop.ppd").c_str()), 0);
  // An empty regular file used as if it were a directory: the link made next leads through it, so
  // resolving that link fails with ENOTDIR.
  write_file(ppd_dir + "/plain", "");
  ASSERT_EQ(::symlink("plain/Q.ppd", (ppd_dir + "/Through.ppd").c_str()), 0);
  // All five give the same answer as a queue that does not exist, whatever error the system
  // reports underneath.
  for (const std::string name : {"Dir", "Fifo", "Dangling", "Loop", "Through"}) {
    const tool_result run = run_tool({name, "100"});
    EXPECT_EQ(run.status, 255) << name;
    EXPECT_EQ(run.error, "Printer name error(/etc/cups/ppd/" + name + ".ppd)\n" + usage) << name;
  }
  // Nothing was removed, and no new file was made at the place where the dangling link leads.
  EXPECT_EQ(entries(), (std::set<std::string>{"Dir.ppd", "Fifo.ppd", "Dangling.ppd", "Loop.ppd",
                                              "plain", "Through.ppd"}));
}

TEST_F(EndToEnd, ASymbolicLinkIsKeptAndItsTargetRewritten) {
  ASSERT_EQ(::mkdir((ppd_dir + "/models").c_str(), 0755), 0);
  const std::string target = add_queue("models/receipt", fixture("vq-k20-80.ppd"));
  // The link is relative, so it is resolved from the directory that holds it, not from the
  // directory the tool is run in.
  ASSERT_EQ(::symlink("models/receipt.ppd", (ppd_dir + "/Q.ppd").c_str()), 0);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.error;
  // A new file renamed over the link's own path would replace the link, and read_symlink would
  // then throw. The rewritten file has to go in at the target's path.
  EXPECT_EQ(fs::read_symlink(ppd_dir + "/Q.ppd"), "models/receipt.ppd");
  EXPECT_EQ(read_file(target), fixture("vq-k20-80.100mm.ppd"));
  EXPECT_EQ(facts_of(target).mode, 0640u);
  EXPECT_EQ(facts_of(target).group, lp_group());
  EXPECT_EQ(entries(), (std::set<std::string>{"Q.ppd", "models"}));
}

TEST_F(EndToEnd, ARenamedFileKeepsUnusualPermissions) {
  // An unusual mode, where others may read and the group may not, and ids unlike root:lp: a tool
  // that gave its new file a fixed 0640 root:lp would fail.
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"), 0604, 12345);
  // The owner is changed separately, after the file is made, because add_queue is given only a
  // mode and a group.
  ASSERT_EQ(::chown(path.c_str(), 4321, 12345), 0);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.error;
  const file_facts facts = facts_of(path);
  EXPECT_EQ(facts.mode, 0604u);
  EXPECT_EQ(facts.owner, 4321u);
  EXPECT_EQ(facts.group, 12345u);
}

// No right is missing there: it is said as what it is.
TEST_F(EndToEnd, AReadOnlyFileSystemIsSaidAsOne) {
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string path = add_queue("Q", original);
  // Comes after add_queue, which could not write the PPD once the file system is read-only.
  make_read_only();
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.error,
            "Failed to create a custom paper.\n/etc/cups/ppd/Q.ppd: Read-only file system\n");
  EXPECT_EQ(read_file(path), original);
}

// Rights a user lacks are said as such, never as a wrong queue name.
TEST_F(EndToEnd, AnUnprivilegedUserIsToldItNeedsRightsNotAWrongName) {
  const passwd* nobody = ::getpwnam("nobody");
  // getpwnam returns null for an unknown user, and the table below reads the group id through this
  // pointer, so the test must stop here first.
  ASSERT_NE(nobody, nullptr);
  const std::string original = fixture("vq-k20-80.ppd");
  // The runs all have nobody's user id; only their group and the PPD's mode and group vary. A PPD
  // that cannot be read and one that can be read but not replaced give the same message, while a
  // missing queue is still reported by name. --apply and --forget fail at the lock of the kept
  // lengths, which their messages name in place of a PPD.
  const struct {
    const char* name;
    mode_t mode;      // of the PPD
    gid_t ppd_group;  // of the PPD
    gid_t gid;        // of the run
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"a PPD any user may read: can read it, not replace it",
       0644,
       0,
       nobody->pw_gid,
       {"Q", "100"},
       store_rights_error},
      // root:lp 0640, as cupsd makes it.
      {"outside group lp: cannot read it",
       0640,
       lp_group(),
       nobody->pw_gid,
       {"Q", "100"},
       store_rights_error},
      {"in group lp: can read it, not replace it",
       0640,
       lp_group(),
       lp_group(),
       {"Q", "100"},
       store_rights_error},
      {"no such queue",
       0640,
       lp_group(),
       nobody->pw_gid,
       {"Nope", "100"},
       "Printer name error(/etc/cups/ppd/Nope.ppd)\n" + usage},
      // What only reads says what it could not read, on one line.
      {"--show outside group lp",
       0640,
       lp_group(),
       nobody->pw_gid,
       {"--show", "Q"},
       "/etc/cups/ppd/Q.ppd: Permission denied; reading it needs root\n"},
      {"--apply",
       0640,
       lp_group(),
       lp_group(),
       {"--apply"},
       "The kept lengths could not be read: /var/lib/zor-set-custompage/lock: Permission denied; "
       "reading them needs root\n"},
      {"--forget",
       0640,
       lp_group(),
       lp_group(),
       {"--forget", "Q"},
       "The kept length could not be forgotten: /var/lib/zor-set-custompage/lock: Permission "
       "denied; forgetting it needs root\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made again for each row, as the mode and group differ from one to the next.
    const std::string path = add_queue("Q", original, c.mode, c.ppd_group);
    const tool_result run = run_tool(c.args, {.uid = nobody->pw_uid, .gid = c.gid});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(facts_of(path).mode, c.mode);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

TEST_F(EndToEnd, AFullDiskLeavesTheOldFileAndNoLeftover) {
  // Mounted before the queue is added: a mount made later would hide the PPD beneath it.
  mount_over("tmpfs", "size=64k,mode=0755");
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string path = add_queue("Q", original);
  {
    // Fill what is left of the file system.
    const std::string block(4096, 'x');
    // The filler is made after the PPD, so the PPD is stored whole and only the tool's new copy
    // finds no room. A failed open must end the test, or the loop below would stop at once and
    // leave the disk with space.
    const int fd = ::open((ppd_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A short write still returns more than 0, so the loop goes on until a write fails outright
    // because nothing is left.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.error,
            "Failed to create a custom paper.\n/etc/cups/ppd/Q.ppd: No space left on device\n");
  EXPECT_EQ(read_file(path), original);
  // The failed run has removed its own unfinished file; the filler is the test's.
  EXPECT_EQ(entries(), (std::set<std::string>{"Q.ppd", "filler"}));
}

TEST_F(EndToEnd, ARunThatChangesNothingWritesNothing) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.100mm.ppd"));
  const times_and_inode before = times_of(path);
  const tool_result run = run_tool({"Receipt", "100mm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.error, "");
  const times_and_inode after = times_of(path);
  // A PPD replaced by rename would have another inode, even if its bytes were the same.
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(after.modified == before.modified);
  // The change time moves on a chmod, a chown or a setting of the dates too, so an equal value
  // rules those out along with writes.
  EXPECT_TRUE(after.changed == before.changed);
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  EXPECT_EQ(entries(), std::set<std::string>{"Receipt.ppd"});
  // Every check still comes first.
  const tool_result refused = run_tool({"Receipt", "301"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.error, "Paper length error (0 < height_value <= 300)\n");
}

TEST_F(EndToEnd, HelpVersionAndOptionsBeforeTheOperands) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  const std::string options =
      "       zor_set_custompage --dry-run [CUPS PrinterName] [Height]\n"
      "       zor_set_custompage --show [--json] [CUPS PrinterName]\n";
  // out_start is only the beginning of the expected output, since --help prints more after these
  // lines; error is compared whole.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_start;
    std::string error;
  } cases[] = {
      {{"--help"}, 0, usage + options, ""},
      {{"--version"}, 0, "zor_set_custompage " + std::string(zor_version) + "\n", ""},
      {{"--frobnicate", "Q", "100"}, 255, "", "Argument error\n" + usage},
      {{"--dry-run"}, 255, "", "Argument error\n" + usage},
      {{"--show", "Q", "100"}, 255, "", "Argument error\n" + usage},
      {{"--dry-run", "--show", "Q", "100"}, 255, "", "Argument error\n" + usage},
      {{"--help", "Q"}, 255, "", "Argument error\n" + usage},
      // Two operands mean what they always have, whatever they start with.
      {{"Q", "-5"}, 255, "", "Paper length error (0 < height_value <= 300)\n"},
      {{"-x", "100"}, 255, "", "Printer name error(/etc/cups/ppd/-x.ppd)\n" + usage},
      {{"--dry-run", "Q", "-5"}, 255, "", "Paper length error (0 < height_value <= 300)\n"},
      {{"--", "--help", "100"}, 255, "", "Printer name error(/etc/cups/ppd/--help.ppd)\n" + usage},
      {{"--", "Q", "--5"}, 255, "", "Paper length error (0 < height_value <= 300)\n"},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& arg : c.args) call += " " + arg;
    SCOPED_TRACE(call);
    const tool_result run = run_tool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    // An empty out_start matches any output in the check above, so this one makes it mean that
    // nothing at all was printed.
    EXPECT_EQ(run.out.empty(), c.out_start.empty());
    EXPECT_EQ(run.error, c.error);
  }
  // None of the calls in the table may touch the PPD; the run below then shows that "--" still
  // leads to an ordinary run.
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.ppd"));
  const tool_result run = run_tool({"--", "Q", "100"});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
}

// CUPS takes queue names without regard to case; so does the tool, when
// the name as written has no PPD.
TEST_F(EndToEnd, AQueueNameInAnotherCaseFindsItsPpd) {
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string expected = fixture("vq-k20-80.100mm.ppd");
  // An empty rewritten matches none of the files, so in those rows all of them must keep their
  // original bytes.
  const struct {
    const char* name;
    std::vector<std::string> files;  // PPDs there, each the fixture
    std::string queue;
    std::string rewritten;  // the one file that must change, or none
    std::string error;
  } cases[] = {
      {"one match in another case", {"Receipt"}, "receipt", "Receipt", ""},
      {"letters folded, nothing else", {"Rec-eipt_1"}, "REC-EIPT_1", "Rec-eipt_1", ""},
      {"the exact name wins", {"Receipt", "receipt"}, "receipt", "receipt", ""},
      {"several in other cases, none exact",
       {"Receipt", "RECEIPT"},
       "receipt",
       "",
       "Printer name error(/etc/cups/ppd/receipt.ppd)\n" + usage},
      {"a longer name is no match",
       {"Receipt2"},
       "receipt",
       "",
       "Printer name error(/etc/cups/ppd/receipt.ppd)\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& file : c.files) add_queue(file, original);
    const tool_result run = run_tool({c.queue, "100"});
    EXPECT_EQ(run.error, c.error);
    // The status follows from the message: a row without an error must succeed, and a row with one
    // must end in 255.
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 255);
    for (const std::string& file : c.files) {
      EXPECT_EQ(read_file(ppd_dir + "/" + file + ".ppd"), file == c.rewritten ? expected : original)
          << file;
    }
    std::set<std::string> names;
    for (const std::string& file : c.files) names.insert(file + ".ppd");
    EXPECT_EQ(entries(), names);
    // Removed before the next row, because a leftover Receipt would match "receipt" in the
    // Receipt2 row and let that run succeed.
    for (const std::string& file : c.files) fs::remove(ppd_dir + "/" + file + ".ppd");
  }
  // Messages name the file used.
  ASSERT_EQ(::mkdir((ppd_dir + "/Shelf.ppd").c_str(), 0755), 0);
  // The directory is found under another case and then refused, and the message gives its name as
  // it stands on disk, not as it was typed.
  EXPECT_EQ(run_tool({"SHELF", "100"}).error,
            "Printer name error(/etc/cups/ppd/Shelf.ppd)\n" + usage);
  add_queue("Receipt", original);
  // 44 characters take in the whole first line, its newline and one letter of the next, so the
  // line is known to end there. The 31 of the --dry-run check below work the same way.
  EXPECT_EQ(run_tool({"--show", "RECEIPT"}).out.substr(0, 44),
            "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\nM");
  EXPECT_EQ(run_tool({"--dry-run", "RECEIPT", "100"}).out.substr(0, 31),
            "--- /etc/cups/ppd/Receipt.ppd\n+");
}

// A run that sets a length keeps it, under the PPD's own name; nothing else
// does, and what it prints is what it always printed.
TEST_F(EndToEnd, ARunKeepsTheLengthItSetAndNothingElseDoes) {
  const std::string good = fixture("vq-k20-80.ppd");
  add_queue("Receipt", good);
  add_queue("Odd", replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""));
  EXPECT_EQ(kept_now(), "(none)");
  const tool_result run = run_tool({"receipt", "120mm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.error, "");
  // Asked for as "receipt" and "120mm", the entry is kept as "Receipt 120": the PPD's spelling and
  // the bare number.
  EXPECT_EQ(kept_now(), kept_header + "Receipt 120\n");
  struct stat info {};
  ASSERT_EQ(::stat(kept_path.c_str(), &info), 0);
  // The mask takes in the set-id and sticky bits as well as the permissions, so none of those may
  // be set either.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Set already: kept all the same.
  add_queue("Label", fixture("vq-k20-80.100mm.ppd"));
  // The PPD already has this length, so the run changes nothing in it, yet the entry is added
  // after the earlier one.
  EXPECT_EQ(run_tool({"Label", "100"}).status, 0);
  EXPECT_EQ(kept_now(), kept_header + "Receipt 120\nLabel 100\n");
  const std::string before = kept_now();
  // Previews, --show and runs that are refused. Only the list is looked at afterwards, not how the
  // runs ended. A row needs at least two arguments, as the trace below reads both.
  const std::vector<std::vector<std::string>> keep_nothing = {
      {"--dry-run", "Receipt", "150"},
      {"--show", "Receipt"},
      {"Receipt", "301"},
      {"Odd", "100"},
      {"Nope", "100"},
      {"--dry-run", "Odd", "100"},
  };
  for (const auto& args : keep_nothing) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    run_tool(args);
    EXPECT_EQ(kept_now(), before);
  }
  EXPECT_EQ(run_tool({"Receipt", "130"}).status, 0);
  // A second length for the same queue replaces its entry in place: there is no second Receipt
  // line, and Label stays after it.
  EXPECT_EQ(kept_now(), kept_header + "Receipt 130\nLabel 100\n");
  EXPECT_TRUE(run_tool({"--show", "RECEIPT"}).out.ends_with("\nKept length: 130mm\n"));
}

// A list that can be read but not written holds a length that a later
// pass would set back: the run sets nothing and fails. So does a run that
// cannot take the runs' lock. A list that no pass can read either undoes
// nothing: the PPD is set under the lock, and one line says the length
// will not come back.
TEST_F(EndToEnd, ALengthThatCannotBeKeptIsNotSetWhereTheOldOneWouldComeBack) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  const std::string refused =
      "Failed to create a custom paper.\nThe length could not be kept, so the PPD is left as it "
      "was: ";
  const std::string unlocked = "Failed to create a custom paper.\n";
  // The outcomes differ in what could be done. refused_run has the lock but cannot write the list,
  // unlocked_run does not get the lock, and both leave the PPD alone with status 255. set_unkept
  // changes the PPD, ends with 0 and warns on standard error.
  enum class expect { refused_run, unlocked_run, set_unkept };
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas may capture nothing. An ASSERT that fails inside
    // one leaves only that lambda, and the test itself goes on.
    void (*spoil)();
    int mounts;  // what spoil mounted over the list's directory
    expect outcome;
    std::string error;
  } cases[] = {
      {"a read-only file system",
       [] {
         // The lock is made before the file system turns read-only, so it can still be opened and
         // taken and the run gets as far as the list. The next row leaves it out and fails at the
         // lock.
         write_file(kept_lock_path, "");
         // Set outright, because the mode write_file gives a new file depends on the umask, and a
         // lock open to others is refused.
         ASSERT_EQ(::chmod(kept_lock_path.c_str(), 0600), 0);
         make_kept_lengths_read_only();
       },
       1, expect::refused_run, kept_path + ": Read-only file system"},
      {"a read-only file system where no lock was made yet", make_kept_lengths_read_only, 1,
       expect::unlocked_run, kept_lock_path + ": Read-only file system"},
      {"a lock that others may open",
       [] {
         write_file(kept_lock_path, "");
         ASSERT_EQ(::chmod(kept_lock_path.c_str(), 0644), 0);
       },
       0, expect::unlocked_run,
       kept_lock_path + ": not a regular file of root's own with mode 0600"},
      {"a directory where the lock should be",
       [] { ASSERT_EQ(::mkdir(kept_lock_path.c_str(), 0700), 0); }, 0, expect::unlocked_run,
       kept_lock_path + ": not a regular file of root's own with mode 0600"},
      {"a full file system",
       [] {
         // With 4096-byte pages, 8k is two: the list takes one and the filler the other. An empty
         // lock file needs no page, so the lock can still be taken, and it is the new list that
         // finds no room.
         ASSERT_EQ(::mount("tmpfs", kept_lengths_dir, "tmpfs", 0, "size=8k,mode=0755"), 0);
         write_file(kept_path, kept_header + "Other 80\n");
         const std::string block(4096, 'x');
         const int filler =
             ::open((std::string(kept_lengths_dir) + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
         while (::write(filler, block.data(), block.size()) > 0) {
         }
         ::close(filler);
       },
       1, expect::refused_run, kept_path + ": No space left on device"},
      {"a list that is not a file", [] { ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0); }, 0,
       expect::set_unkept, kept_path + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with an empty directory, without the lock or list of the one before.
    for (const auto& entry : fs::directory_iterator(kept_lengths_dir)) fs::remove_all(entry);
    const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
    c.spoil();
    // Noted after spoil and before the run, so that the list is compared with what spoil left
    // there. A directory in the list's place does not count as a list.
    const bool listed = fs::is_regular_file(kept_path);
    const std::string list = kept_now();
    const std::string before = read_file(path);
    const tool_result run = run_tool({"Receipt", "120"});
    if (c.outcome != expect::set_unkept) {
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.error,
                (c.outcome == expect::refused_run ? refused : unlocked) + c.error + "\n");
      EXPECT_EQ(read_file(path), before);
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "Custom paper setting completion\n");
      EXPECT_EQ(run.error, not_kept + c.error + "\n");
      // The PPD must hold the new size although the length was not kept.
      EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
    }
    // A list there is left whole.
    if (listed) {
      EXPECT_EQ(kept_now(), list);
    }
    // Unmounted before the next case, whose clearing of the directory would otherwise meet the
    // read-only or full file system. MNT_DETACH detaches it even if something still has it open.
    for (int mount = 0; mount < c.mounts; ++mount) {
      ASSERT_EQ(::umount2(kept_lengths_dir, MNT_DETACH), 0);
    }
    ::rmdir(kept_path.c_str());
    ::rmdir(kept_lock_path.c_str());
  }
}

// A run that finds the lock held by another run (stopped, say) for 10 s
// sets nothing: that run could set its own length back. The lock is a file
// only root may open, so only another run can hold it.
TEST_F(EndToEnd, ARunThatCannotTakeTheListSetsNothing) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  // Created with mode 0600, as the tool refuses a lock file that others may open and would then
  // fail for that reason instead.
  const int lock = ::open(kept_lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // The lock belongs to this open file, so the tool's own open of the same path conflicts with it
  // until the close after the run. The test therefore lasts at least the 10 seconds the tool
  // waits.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const tool_result run = run_tool({"Q", "120"});
  ::close(lock);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  // The process named as the holder is the test itself, as it took the lock.
  EXPECT_EQ(run.error, "Failed to create a custom paper.\n" + kept_lock_path +
                           ": held by another zor_set_custompage run (process " +
                           std::to_string(::getpid()) + ") for 10 seconds; it may be stopped\n");
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.ppd"));
  EXPECT_EQ(kept_now(), "(none)");
}

#if !ZOR_SANITIZED  // the sanitizers' shadow memory does not fit under a limit
// qemu-user keeps RLIMIT_AS for itself and does not hold what it runs to it.
bool address_space_limit_holds(std::size_t limit) {
  // The limit is set in a child, so the test's own process keeps its address space unbounded by
  // it.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
    // Twice the limit is asked for, as a read-only mapping that reserves no memory, so a refusal
    // comes from the limit and not from a lack of memory. Exit status 0 means that the limit held.
    void* mapped =
        ::mmap(nullptr, 2 * limit, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ::_exit(mapped == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  // The order matters: a failed fork gives -1, which waitpid would take to mean any child, and
  // status says something only once waitpid has returned this child. A child that could not set
  // the limit exits with 2 and counts as not held.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(EndToEnd, LackOfMemoryIsReported) {
  // The same 300 MiB that the run below is given, so the probe answers for that very limit.
  if (!address_space_limit_holds(std::size_t{300} << 20)) {
    GTEST_SKIP() << "an address-space limit is not held here (an emulator's process)";
  }
  // A sparse file: large to the tool, nothing on disk.
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  // 1 GiB against a limit of 300 MiB: the file's contents cannot fit in memory, however they are
  // read in whole.
  const off_t size = off_t{1} << 30;
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  const tool_result run = run_tool({"Q", "100"}, {.address_space_limit = 300ull << 20});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.error, "Memory allocate error\n");
  // Only the size is compared, since reading the file back would take 1 GiB in the test itself.
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
  // --show reads no PPD this large at all (ShowReadsNoPpdPastItsBound).
}
#endif
