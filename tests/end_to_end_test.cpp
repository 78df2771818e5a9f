// SPDX-License-Identifier: Apache-2.0
// Runs the built tool on PPDs in a scratch /etc/cups/ppd, as root in a
// private mount namespace, and checks what it prints and what it leaves.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/version.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

// U+FFFD in UTF-8: what JSON gives for a byte that is not UTF-8.
const std::string replacement_character = "\xEF\xBF\xBD";

namespace {

// The tool is given queue names, not paths, and looks here for NAME.ppd. The fixture puts a
// scratch directory over this path before a test writes to it.
const std::string ppd_dir = "/etc/cups/ppd";
// Follows "Argument error" and "Printer name error" in the expected messages. The paper length
// errors and the complaints about a PPD's contents come without it.
const std::string usage =
    "Usage: zor_set_custompage [CUPS PrinterName] [Height]\n"
    "    [CUPS PrinterName] : PPD FileName\n"
    "                         see /etc/cups/ppd directory\n"
    "    [Height] : Paper Length (Unit=mm)\n";
// Expected both from a read-only file system and from a user without the rights to read or replace
// the PPD. Other failures to store, such as a full disk, name the file and the cause instead.
const std::string store_rights_error =
    "Failed to create a custom paper.\nThis setting needs superuser privileges.\n";

// FIXTURE_DIR is a macro that the build has to define. Wrapping it in a std::string first lets the
// + operators join it to the rest.
std::string fixture(const std::string& name) {
  return read_file(std::string(FIXTURE_DIR) + "/" + name);
}

// Works on its own copy of the text, so callers can derive many variants from one original. When
// from is missing it records a test failure and returns the text unchanged; calling replace with
// npos would throw instead.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Erases from the match up to and including the next line feed, so start should be the beginning
// of a line. If the match is at 40 and no line feed follows, npos + 1 is 0 and 0 - 40 wraps to a
// huge count, which erase cuts down to the end of the text.
std::string remove_line(std::string text, const std::string& start) {
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

// getgrnam gives null where the system has no group lp. The fallback number keeps add_queue and
// the expectations in agreement there, since both ask this function.
gid_t lp_group() {
  const group* lp = ::getgrnam("lp");
  return lp != nullptr ? lp->gr_gid : 7;
}

// What must survive when a PPD is rewritten, apart from its contents.
struct file_facts {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// Uses lstat, so a symbolic link is described itself and not its target; a test that cares about
// the target passes the target's path. The mask drops the file type: 0100640 for a regular file
// becomes 0640.
file_facts facts_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode & 07777, info.st_uid, info.st_gid};
}

// Gives each test its own directory mounted over ppd_dir. Tests may stack more mounts on top
// through mount_over and make_read_only, which count them in mounts_ so that TearDown can take
// them off again. All of it needs root and the mount namespace that main enters first.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char scratch_template[] = "/tmp/zor-ppd-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch_template), nullptr);
    scratch_ = scratch_template;
    // mkdtemp makes the directory with mode 0700. The tests that run the tool as another user need
    // to get through it, so that what stops them is the PPD's own permissions.
    ASSERT_EQ(::chmod(scratch_.c_str(), 0755), 0);
    // After the bind mount the two paths lead to the same directory: what is written under ppd_dir
    // lands in scratch_, and the system's own PPDs are hidden.
    ASSERT_EQ(::mount(scratch_.c_str(), ppd_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // Nothing is written unless /etc/cups/ppd is now the scratch directory.
    struct stat scratch_info {};
    struct stat ppd_dir_info {};
    // An inode number is unique within one file system, so the device has to match as well before
    // the two paths are known to be one directory.
    ASSERT_EQ(::stat(scratch_.c_str(), &scratch_info), 0);
    ASSERT_EQ(::stat(ppd_dir.c_str(), &ppd_dir_info), 0);
    ASSERT_EQ(scratch_info.st_dev, ppd_dir_info.st_dev);
    ASSERT_EQ(scratch_info.st_ino, ppd_dir_info.st_ino);
    // Each test starts with no length kept.
    for (const auto& entry : fs::directory_iterator(kept_lengths_dir)) fs::remove_all(entry);
  }

  // Takes mounts off from the top: first those counted in mounts_, then the bind mount from SetUp.
  // With mounts_ at 1 the loop unmounts once and the line after it unmounts the base. MNT_DETACH
  // lets this work even if something still has the directory open. googletest also calls this
  // after a fatal failure in SetUp.
  void TearDown() override {
    while (mounts_-- > 0) ::umount2(ppd_dir.c_str(), MNT_DETACH);
    ::umount2(ppd_dir.c_str(), MNT_DETACH);
    // Comes after the unmounts, when nothing that a test stacked on ppd_dir is in the way any
    // more.
    fs::remove_all(scratch_);
  }

  // A PPD as cupsd leaves it: root:lp, 0640.
  std::string add_queue(const std::string& name, const std::string& text, mode_t mode = 0640,
                        gid_t group = lp_group()) {
    // The name may hold a slash: "models/receipt" gives /etc/cups/ppd/models/receipt.ppd, and the
    // directory in between must exist already.
    const std::string path = ppd_dir + "/" + name + ".ppd";
    write_file(path, text);
    // The EXPECT forms are needed here because the ASSERT forms return without a value, which a
    // function returning a string cannot do.
    EXPECT_EQ(::chown(path.c_str(), 0, group), 0);
    // Set explicitly because the mode a new file gets depends on the umask.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // Mounts a fresh file system over the scratch directory (for a full disk).
  void mount_over(const char* type, const char* data) {
    // The new file system starts empty and hides what was in the scratch directory, so queues have
    // to be added after this call.
    ASSERT_EQ(::mount(type, ppd_dir.c_str(), type, 0, data), 0);
    ++mounts_;
  }

  // Takes two steps because a first bind mount ignores MS_RDONLY: the directory is bound onto
  // itself to get a mount of its own, and that mount is then made read-only. The scratch directory
  // stays writable under its /tmp path, which TearDown relies on to remove it. Queues must be
  // added before the call.
  void make_read_only() {
    ASSERT_EQ(::mount(ppd_dir.c_str(), ppd_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // Counted before the remount, so that TearDown still removes the bind mount if the remount
    // fails.
    ++mounts_;
    ASSERT_EQ(::mount(nullptr, ppd_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);
  }

  // Names at the top level, hidden ones included, so a temporary file that the tool left behind
  // makes a comparison fail. What lies inside subdirectories is not listed.
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(ppd_dir)) names.insert(entry.path().filename());
    return names;
  }

 private:
  std::string scratch_;
  // Mounts stacked above the one SetUp makes; that one is not counted.
  int mounts_ = 0;
};

// The six values of a fixture's custom size, old and new.
struct custom_size {
  std::string mm;    // "72mm * 200mm"
  std::string pts;   // "204 567"
  std::string area;  // "0 0 204 567"
};

// Builds the expected PPD from the original by changing four entries: PageSize and PageRegion hold
// the millimetres and the points, ImageableArea the area, PaperDimension the points. Since the
// rest is copied, comparing the result with the tool's file also proves that no other byte moved.
// An entry that does not hold the old values fails the test through replace_first.
std::string with_custom_size(std::string text, const custom_size& from, const custom_size& to) {
  for (const char* entry : {"*PageSize", "*PageRegion"}) {
    // The pattern stops at the closing bracket, so the rest of the line, its CR LF or LF ending
    // included, carries over from the original.
    text = replace_first(text,
                         std::string(entry) + " SELECTPAPERXXMM/Custom Paper Size(" + from.mm +
                             "): \"<</PageSize[" + from.pts + "]",
                         std::string(entry) + " SELECTPAPERXXMM/Custom Paper Size(" + to.mm +
                             "): \"<</PageSize[" + to.pts + "]");
  }
  // The area is a string of its own because its number format changes: the fixtures have "0 0 204
  // 567" and the tool writes "0.0 0.0 204.0 567.0".
  text = replace_first(text, "*ImageableArea SELECTPAPERXXMM: \"" + from.area + "\"",
                       "*ImageableArea SELECTPAPERXXMM: \"" + to.area + "\"");
  return replace_first(text, "*PaperDimension SELECTPAPERXXMM: \"" + from.pts + "\"",
                       "*PaperDimension SELECTPAPERXXMM: \"" + to.pts + "\"");
}

}  // namespace

TEST_F(EndToEnd, TypicalRunRewritesTheQueueAndKeepsItsPermissions) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const tool_result run = run_tool({"Receipt", "100"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.err, "");
  // The whole file is compared with a stored result, so a change outside the custom size entries
  // fails too.
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  const file_facts facts = facts_of(path);
  EXPECT_EQ(facts.mode, 0640u);
  EXPECT_EQ(facts.owner, 0u);
  EXPECT_EQ(facts.group, lp_group());
  // Also shows that no temporary file is left beside the PPD.
  EXPECT_EQ(entries(), std::set<std::string>{"Receipt.ppd"});
}

// The PPD is set before the line is written: a line that cannot be written
// is said on standard error, and the status stays 0.
TEST_F(EndToEnd, ASuccessLineThatCannotBeWrittenIsSaidAndTheStatusStays) {
  const struct {
    const char* name;
    // Writing to /dev/full fails with ENOSPC, and writing to a pipe without a reader fails with
    // EPIPE; the expected messages carry the texts of those two errors.
    run_options options;
    std::string err;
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
    // Puts the original back for each case, so that the check of the file below cannot pass on the
    // result of the case before.
    const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
    const tool_result run = run_tool({"Receipt", "100"}, c.options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  }
}

TEST_F(EndToEnd, RewritesEachWidthAndTheLengthsAtTheLimits) {
  // The custom sizes that the fixtures start from. replace_first looks for them literally, so they
  // must match the fixture files character for character.
  const custom_size mm80{"72mm * 200mm", "204 567", "0 0 204 567"};
  const custom_size mm58{"54mm * 200mm", "153 567", "0 0 153 567"};
  const custom_size mm48{"48mm * 200mm", "136 567", "0 0 136 567"};
  // The lengths also cover the accepted spellings: " 0042" with a space and leading zeros means
  // 42, and "100mm" means 100. The 200mm case keeps the size the PPD has, yet its area still
  // changes from "0 0" to "0.0 0.0" form.
  const struct {
    const char* fixture;
    const char* length;
    custom_size old_size;
    // The points in this table agree with 2.83333 points a millimetre, rounded up: 100 gives
    // 283.333 and so 284, 600 gives 1699.998 and so 1700, and 1 gives 3.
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
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Custom paper setting completion\n");
    EXPECT_EQ(read_file(path), with_custom_size(original, c.old_size, c.new_size));
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

// All refusals share one shape: status 255, nothing on standard output, the exact message on
// standard error, and a directory left as it was.
TEST_F(EndToEnd, FailuresSayWhatIsWrongAndLeaveTheFileAlone) {
  const std::string good = fixture("vq-k20-80.ppd");
  // The directory with its slash takes 14 characters and ".ppd" takes 4, so 251 letters make a
  // path of 269. The message shows it cut to 268, ending in ".pp".
  const std::string long_name(251, 'n');
  // 14 + 250 + 4 is 268, which still fits, so the message holds the full path. The queue does not
  // exist, so the name is refused all the same.
  const std::string longest_name(250, 'n');
  // Cases with two faults pin down the order of the checks: a missing *MaxMediaHeight is reported
  // before a bad length, and a bad length before a missing *ModelName. Changing that order changes
  // which message users see.
  const struct {
    const char* name;
    std::string ppd;  // the queue Q's PPD
    // A length is also refused for its size as text: "000000100" has nine characters and is turned
    // down, although its value would be 100.
    std::vector<std::string> args;
    // The upper limit in the length message comes from the PPD's *MaxMediaHeight: "850" gives 300
    // and an empty value gives 0. For 4294967296 the expected 757936296 agrees with 2147483647 /
    // 2.83333 cut to a whole number, which is the clamping the case is named for.
    std::string err;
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
    // Queue Q is there in every case, also where the arguments name another queue, so the checks
    // below can show that a refused call did not touch it.
    const std::string path = add_queue("Q", c.ppd);
    const tool_result run = run_tool(c.args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(path), c.ppd);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

TEST_F(EndToEnd, EveryByteIsKeptNulBytesIncluded) {
  // The s suffix keeps both NUL bytes; made from a plain literal, the string would end at the
  // first one. The last NUL comes after the line feed, so it sits directly in front of whatever
  // text is appended.
  const std::string nul_comment = "*% a comment with a \0 in it\r\n\0"s;
  const std::string original = nul_comment + fixture("vq-k20-80.ppd") + nul_comment;
  const std::string path = add_queue("Q", original);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Expected to be the stored 100mm result between the same two comments: NUL bytes before and
  // after the entries neither stop the search nor cut off the output.
  EXPECT_EQ(read_file(path), nul_comment + fixture("vq-k20-80.100mm.ppd") + nul_comment);
}

TEST_F(EndToEnd, OnlyARegularFileIsTakenForAQueue) {
  ASSERT_EQ(::mkdir((ppd_dir + "/Dir.ppd").c_str(), 0755), 0);
  // A plain open of a FIFO for reading waits for a writer. None ever comes here, so a tool that
  // opened it that way would hang instead of failing.
  ASSERT_EQ(::mkfifo((ppd_dir + "/Fifo.ppd").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("Missing.ppd", (ppd_dir + "/Dangling.ppd").c_str()), 0);
  // The names are made std::string so that + can join them into the message below.
  for (const std::string name : {"Dir", "Fifo", "Dangling"}) {
    const tool_result run = run_tool({name, "100"});
    EXPECT_EQ(run.status, 255) << name;
    EXPECT_EQ(run.err, "Printer name error(/etc/cups/ppd/" + name + ".ppd)\n" + usage);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"Dir.ppd", "Fifo.ppd", "Dangling.ppd"}));
}

TEST_F(EndToEnd, ASymbolicLinkIsKeptAndItsTargetRewritten) {
  // Has to exist before add_queue writes models/receipt.ppd into it.
  ASSERT_EQ(::mkdir((ppd_dir + "/models").c_str(), 0755), 0);
  const std::string target = add_queue("models/receipt", fixture("vq-k20-80.ppd"));
  // The link's text is relative, so it is resolved from the directory that holds the link.
  ASSERT_EQ(::symlink("models/receipt.ppd", (ppd_dir + "/Q.ppd").c_str()), 0);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  // A tool that renamed its new file onto Q.ppd would replace the link with a regular file; the
  // rewrite has to happen at the target.
  EXPECT_EQ(fs::read_symlink(ppd_dir + "/Q.ppd"), "models/receipt.ppd");
  EXPECT_EQ(read_file(target), fixture("vq-k20-80.100mm.ppd"));
  EXPECT_EQ(facts_of(target).mode, 0640u);
  EXPECT_EQ(facts_of(target).group, lp_group());
  EXPECT_EQ(entries(), (std::set<std::string>{"Q.ppd", "models"}));
}

TEST_F(EndToEnd, ARenamedFileKeepsUnusualPermissions) {
  // The mode and the ids differ from what a file newly made by root would get, so they can match
  // below only if the tool carries them over.
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"), 0604, 12345);
  // add_queue makes root the owner, so the owner is set here. The ids need no accounts, since
  // chown takes numbers.
  ASSERT_EQ(::chown(path.c_str(), 4321, 12345), 0);
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  const file_facts facts = facts_of(path);
  EXPECT_EQ(facts.mode, 0604u);
  EXPECT_EQ(facts.owner, 4321u);
  EXPECT_EQ(facts.group, 12345u);
}

TEST_F(EndToEnd, AReadOnlyFileSystemNeedsRights) {
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string path = add_queue("Q", original);
  // Must follow add_queue, which could not write the PPD any more.
  make_read_only();
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, store_rights_error);
  EXPECT_EQ(read_file(path), original);
}

TEST_F(EndToEnd, AnUnprivilegedUserIsToldItNeedsRights) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string original = fixture("vq-k20-80.ppd");
  // Mode 0644 lets nobody read the PPD, so the run gets past its checks of the contents and fails
  // at storing the result.
  const std::string path = add_queue("Q", original, 0644, 0);
  const tool_result run = run_tool({"Q", "100"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, store_rights_error);
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
}

TEST_F(EndToEnd, AnUnprivilegedUserIsToldItNeedsRightsNotAWrongName) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string path = add_queue("Q", original);  // root:lp 0640, as cupsd makes it
  const struct {
    const char* name;
    // The group decides where the run is stopped: outside lp the 0640 file cannot be read, inside
    // lp it can be read but not replaced. Both must give the same message, while a queue that does
    // not exist is still reported as a wrong name.
    gid_t gid;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"outside group lp: cannot read it", nobody->pw_gid, {"Q", "100"}, store_rights_error},
      {"in group lp: can read it, not replace it", lp_group(), {"Q", "100"}, store_rights_error},
      {"no such queue",
       nobody->pw_gid,
       {"Nope", "100"},
       "Printer name error(/etc/cups/ppd/Nope.ppd)\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tool_result run = run_tool(c.args, {.uid = nobody->pw_uid, .gid = c.gid});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(facts_of(path).mode, 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});
  }
}

TEST_F(EndToEnd, AFullDiskLeavesTheOldFileAndNoLeftover) {
  // A tiny file system that the test can fill quickly without using up the real /tmp. It hides the
  // scratch directory, so the queue is added after it.
  mount_over("tmpfs", "size=64k,mode=0755");
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string path = add_queue("Q", original);
  {
    // Fill what is left of the file system.
    const std::string block(4096, 'x');
    const int fd = ::open((ppd_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writes until write returns an error, which is how the full file system shows; a short write
    // just goes round again.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const tool_result run = run_tool({"Q", "100"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  // Unlike a lack of rights, this names the file and gives the system's own text for the error.
  EXPECT_EQ(run.err,
            "Failed to create a custom paper.\n/etc/cups/ppd/Q.ppd: No space left on device\n");
  EXPECT_EQ(read_file(path), original);
  // filler is the test's own file. Anything more would be the unfinished copy that the tool has to
  // remove after a failed write.
  EXPECT_EQ(entries(), (std::set<std::string>{"Q.ppd", "filler"}));
}

// Tells the ways a file can be touched apart: replacing it by a rename gives another inode,
// writing to it moves the modification time, and a chmod or chown moves the change time alone.
struct times_and_inode {
  ino_t inode;
  timespec modified;
  timespec changed;
};

// Follows symbolic links, unlike facts_of.
times_and_inode times_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim, info.st_ctim};
}

// timespec is a C struct without a comparison of its own. The nanoseconds count, since a run can
// finish within the same second as the setup.
bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(EndToEnd, ARunThatChangesNothingWritesNothing) {
  // The PPD already holds 100mm and the run asks for "100mm", so the new text would equal the old
  // one.
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.100mm.ppd"));
  const times_and_inode before = times_of(path);
  const tool_result run = run_tool({"Receipt", "100mm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.err, "");
  const times_and_inode after = times_of(path);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(after.modified == before.modified);
  // The change time would give away even a chmod or chown that left the contents alone.
  EXPECT_TRUE(after.changed == before.changed);
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
  EXPECT_EQ(entries(), std::set<std::string>{"Receipt.ppd"});
  // Every check still comes first.
  const tool_result refused = run_tool({"Receipt", "301"});
  // 301 is past the limit, so having the right length already in place does not let a call skip
  // the checks.
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "Paper length error (0 < height_value <= 300)\n");
}

TEST_F(EndToEnd, HelpVersionAndOptionsBeforeTheOperands) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  // Printed after the usage text by --help; the argument errors below show the usage text alone.
  const std::string options =
      "       zor_set_custompage --dry-run [CUPS PrinterName] [Height]\n"
      "       zor_set_custompage --show [--json] [CUPS PrinterName]\n";
  const struct {
    std::vector<std::string> args;
    int status;
    // Compared as a prefix, so --help may go on to list more options. An empty string means that
    // no output at all is expected.
    std::string out_start;
    std::string err;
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
    // An empty prefix matches any output, so this is the check that makes the refused calls print
    // nothing.
    EXPECT_EQ(run.out.empty(), c.out_start.empty());
    EXPECT_EQ(run.err, c.err);
  }
  // Covers all the calls above at once: none of them may have set a length.
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.ppd"));
  // "--" ends the options, and the two operands after it work as they do without it.
  const tool_result run = run_tool({"--", "Q", "100"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.100mm.ppd"));
}

// What `patch` makes of the dry run's diff is what the run writes.
TEST_F(EndToEnd, ADryRunShowsTheDiffThatPatchTurnsIntoTheRunsFile) {
  const std::string nul_line = "*% a NUL \0 in a comment\n"s;
  const struct {
    const char* name;
    // The cases are picked for what makes a diff hard to get right: CR LF endings, a changed last
    // line without a line feed, and changed lines so close that they share context.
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
  // patch and its files get a directory outside ppd_dir, so that entries() still sees the queue
  // alone.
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
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    // The headers take 24 characters each and "@@ -" takes 4, which makes 52. Both name the PPD
    // itself, and a hunk has to follow.
    EXPECT_EQ(dry.out.substr(0, 52), "--- /etc/cups/ppd/Q.ppd\n+++ /etc/cups/ppd/Q.ppd\n@@ -");
    EXPECT_EQ(read_file(path), c.ppd);
    EXPECT_EQ(times_of(path).inode, before.inode);
    EXPECT_TRUE(times_of(path).modified == before.modified);
    EXPECT_EQ(entries(), std::set<std::string>{"Q.ppd"});

    // patch works on a copy of the original, taken before the real run rewrites the queue.
    write_file(patched, c.ppd);
    write_file(diff_file, dry.out);
    // The command names the file to patch, so the header's path is not used to find it. system
    // gives 0 when patch ran and applied all of the diff.
    EXPECT_EQ(std::system(("patch --quiet " + patched + " " + diff_file).c_str()), 0);
    const tool_result run = run_tool({"Q", c.length});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(patched), read_file(path));
    // Keeps the comparison above from passing when neither the run nor the diff changed anything.
    EXPECT_NE(read_file(path), c.ppd);

    // The real run has set this length by now, so the diff has to be empty, headers included, with
    // status 0.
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
    std::vector<std::string> dry_args = {"--dry-run"};
    // The operands keep their order behind --dry-run, so both calls ask for the same thing.
    dry_args.insert(dry_args.end(), c.args.begin(), c.args.end());
    const tool_result dry = run_tool(dry_args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(dry.status, 255);
    EXPECT_EQ(dry.out, "");
    // Compared with the real run and not with a fixed text, so a message changed in one mode alone
    // fails here.
    EXPECT_EQ(dry.err, run.err);
    EXPECT_EQ(read_file(path), c.ppd);
  }
}

TEST_F(EndToEnd, ShowTellsTheSizeTheModelAndTheLongestLength) {
  add_queue("Receipt", fixture("vq-k20-80.100mm.ppd"));
  // 204 284 are the points in the PPD for 72mm * 100mm. No length is kept, because add_queue put
  // the PPD there and no run set it.
  const std::string shown =
      "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\n"
      "Model: VQ-K20 (80mm)\n"
      "Custom paper size: 72mm * 100mm (204 284 points)\n"
      "Longest length: 300mm\n"
      "Kept length: none\n";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Any user who may read the PPD may see it: here group lp.
  for (const run_options& as :
       {run_options{}, run_options{.uid = nobody->pw_uid, .gid = lp_group()}}) {
    const tool_result run = run_tool({"--show", "Receipt"}, as);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, shown);
    EXPECT_EQ(run.err, "");
  }
  // Outside group lp the 0640 file cannot be read, and even reading then gives the message about
  // rights.
  const tool_result other =
      run_tool({"--show", "Receipt"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  EXPECT_EQ(other.status, 255);
  EXPECT_EQ(other.err, store_rights_error);

  const std::string good = fixture("vq-k20-80.ppd");
  // For a single queue, --show refuses a PPD that a run would refuse, with the run's message and
  // nothing on standard output.
  const struct {
    std::string ppd;
    std::string err;
  } refusals[] = {
      {remove_line(good, "*MaxMediaHeight:"),
       "*MaxMediaHeight cannot detected from the PPD file\n"},
      {remove_line(good, "*ModelName:"), "*ModelName cannot be detected from the PPD file\n"},
      {replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""),
       "This ModelName(VQ-K99) is not supported\n"},
      {remove_line(good, "*PageRegion SELECTPAPERXXMM/"),
       "The format of *PageRegion is different\n"},
      {remove_line(good, "*PaperDimension SELECTPAPERXXMM:"),
       "The format of *PaperDimension is different\n"},
  };
  for (const auto& c : refusals) {
    add_queue("Q", c.ppd);
    const tool_result run = run_tool({"--show", "Q"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  const tool_result missing = run_tool({"--show", "Nope"});
  EXPECT_EQ(missing.err, "Printer name error(/etc/cups/ppd/Nope.ppd)\n" + usage);
}

// CUPS takes queue names without regard to case; so does the tool, when
// the name as written has no PPD.
TEST_F(EndToEnd, AQueueNameInAnotherCaseFindsItsPpd) {
  const std::string original = fixture("vq-k20-80.ppd");
  const std::string expected = fixture("vq-k20-80.100mm.ppd");
  const struct {
    const char* name;
    std::vector<std::string> files;  // PPDs there, each the fixture
    std::string queue;
    std::string rewritten;  // the one file that must change, or none
    std::string err;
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
    EXPECT_EQ(run.err, c.err);
    // The status follows from the expected message: an empty one means success.
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 255);
    for (const std::string& file : c.files) {
      // Checks each PPD there, so rewriting the wrong one of two names that differ in case fails
      // as well.
      EXPECT_EQ(read_file(ppd_dir + "/" + file + ".ppd"), file == c.rewritten ? expected : original)
          << file;
    }
    std::set<std::string> names;
    for (const std::string& file : c.files) names.insert(file + ".ppd");
    EXPECT_EQ(entries(), names);
    // The cases use different file names and add_queue overwrites just the same name, so leftovers
    // would become extra matches in the next case.
    for (const std::string& file : c.files) fs::remove(ppd_dir + "/" + file + ".ppd");
  }
  // Messages name the file used.
  ASSERT_EQ(::mkdir((ppd_dir + "/Shelf.ppd").c_str(), 0755), 0);
  // Typed as SHELF, found as Shelf.ppd: the folded match is made even though the entry is a
  // directory, which is then refused under its own spelling.
  EXPECT_EQ(run_tool({"SHELF", "100"}).err,
            "Printer name error(/etc/cups/ppd/Shelf.ppd)\n" + usage);
  add_queue("Receipt", original);
  // 44 characters take in the whole Queue line, its line feed and the M of "Model".
  EXPECT_EQ(run_tool({"--show", "RECEIPT"}).out.substr(0, 44),
            "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\nM");
  EXPECT_EQ(run_tool({"--dry-run", "RECEIPT", "100"}).out.substr(0, 31),
            "--- /etc/cups/ppd/Receipt.ppd\n+");
}

// The list of kept lengths, which the tests read and write directly to set up a state or to check
// what the tool stored.
const std::string kept_path = std::string(kept_lengths_dir) + "/kept-lengths";
const std::string kept_header =
    "# Lengths set with zor_set_custompage, set again by zor_set_custompage --apply when a\n"
    "# PPD is replaced; one queue a line: QUEUE LENGTH_MM. zor_set_custompage --forget QUEUE\n"
    "# drops one.\n";

// "(none)" stands for a list that does not exist, which differs from a list with nothing but the
// header. The error_code form of exists reports failure without throwing.
std::string kept_now() {
  std::error_code ec;
  return fs::exists(kept_path, ec) ? read_file(kept_path) : "(none)";
}

// A run that sets a length keeps it, under the PPD's own name; nothing else
// does, and what it prints is what it always printed.
TEST_F(EndToEnd, ARunKeepsTheLengthItSetAndNothingElseDoes) {
  const std::string good = fixture("vq-k20-80.ppd");
  add_queue("Receipt", good);
  // A PPD with an unsupported model, for runs that get as far as the model check and are refused
  // there.
  add_queue("Odd", replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""));
  EXPECT_EQ(kept_now(), "(none)");
  const tool_result run = run_tool({"receipt", "120mm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Custom paper setting completion\n");
  EXPECT_EQ(run.err, "");
  // Typed as "receipt 120mm" and stored as "Receipt 120": the entry takes the spelling of the
  // PPD's file name and the bare number.
  EXPECT_EQ(kept_now(), kept_header + "Receipt 120\n");
  struct stat info {};
  ASSERT_EQ(::stat(kept_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Set already: kept all the same.
  add_queue("Label", fixture("vq-k20-80.100mm.ppd"));
  EXPECT_EQ(run_tool({"Label", "100"}).status, 0);
  EXPECT_EQ(kept_now(), kept_header + "Receipt 120\nLabel 100\n");
  const std::string before = kept_now();
  // Calls that only look, calls refused for the length, the model or the name, and a refused dry
  // run. The outputs are tested elsewhere; here just the list counts.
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
  // A new length replaces the entry where it stands, so Receipt stays ahead of Label.
  EXPECT_EQ(kept_now(), kept_header + "Receipt 130\nLabel 100\n");
  EXPECT_TRUE(run_tool({"--show", "RECEIPT"}).out.ends_with("\nKept length: 130mm\n"));
}

// The PPD is set, so the run succeeds; one line says the length will not
// come back.
TEST_F(EndToEnd, ALengthThatCannotBeKeptIsSaidAndTheRunSucceeds) {
  const std::string not_kept =
      "This length is not kept, so it will not come back when the PPD is replaced: ";
  const struct {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing and reach kept_path
    // and the rest at namespace scope.
    void (*spoil)();
    int mounts;  // what spoil mounted over the list's directory
    std::string reason;
  } cases[] = {
      {"a read-only file system",
       [] {
         // Binds the directory onto itself and then remounts that mount read-only. The remount
         // changes the mount already there and adds none, so the case counts one.
         ASSERT_EQ(::mount(kept_lengths_dir, kept_lengths_dir, nullptr, MS_BIND, nullptr), 0);
         ASSERT_EQ(
             ::mount(nullptr, kept_lengths_dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
             0);
       },
       1, kept_path + ": Read-only file system"},
      {"a full file system",
       [] {
         ASSERT_EQ(::mount("tmpfs", kept_lengths_dir, "tmpfs", 0, "size=8k,mode=0755"), 0);
         // Written before the filler takes the remaining space, so that there is a list which a
         // failed update could damage.
         write_file(kept_path, kept_header + "Other 80\n");
         const std::string block(4096, 'x');
         const int filler =
             ::open((std::string(kept_lengths_dir) + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
         while (::write(filler, block.data(), block.size()) > 0) {
         }
         ::close(filler);
       },
       1, kept_path + ": No space left on device"},
      {"a list that is not a file", [] { ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0); }, 0,
       kept_path + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
    c.spoil();
    // Noted after spoil and before the run; in the last case kept_path is a directory, and there
    // is no list to compare.
    const bool listed = fs::is_regular_file(kept_path);
    const std::string list = kept_now();
    const tool_result run = run_tool({"Receipt", "120"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Custom paper setting completion\n");
    EXPECT_EQ(run.err, not_kept + c.reason + "\n");
    // The failure concerns the list alone: the PPD itself must have its new size.
    EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
    // A list there is left whole.
    if (listed) {
      EXPECT_EQ(kept_now(), list);
    }
    // Uncovers the real directory again, so the next case starts without this one's mount.
    for (int mount = 0; mount < c.mounts; ++mount) {
      ASSERT_EQ(::umount2(kept_lengths_dir, MNT_DETACH), 0);
    }
    ::rmdir(kept_path.c_str());
  }
}

TEST_F(EndToEnd, ForgettingAQueueLeavesItsPpdAlone) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  ASSERT_EQ(run_tool({"Receipt", "120"}).status, 0);
  const std::string ppd = read_file(path);
  const times_and_inode before = times_of(path);
  const tool_result forget = run_tool({"--forget", "RECEIPT"});
  EXPECT_EQ(forget.status, 0);
  // Typed as RECEIPT; the message uses the name in the list.
  EXPECT_EQ(forget.out, "Receipt: kept length of 120mm forgotten\n");
  EXPECT_EQ(forget.err, "");
  // The header stays behind, so the list is rewritten and not deleted.
  EXPECT_EQ(kept_now(), kept_header);
  EXPECT_EQ(read_file(path), ppd);
  EXPECT_EQ(times_of(path).inode, before.inode);
  EXPECT_TRUE(times_of(path).modified == before.modified);
  const tool_result again = run_tool({"--forget", "Receipt"});
  // Forgetting what is not kept counts as success, so the command can be repeated.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Receipt: no length kept\n");
  EXPECT_EQ(kept_now(), kept_header);
}

// Every kept queue is set again with every check of a run; the others go
// on when one refuses; the list is never changed by it.
TEST_F(EndToEnd, ApplySetsEveryKeptQueueAndSaysWhatHappenedToEach) {
  const std::string good = fixture("vq-k20-80.ppd");
  const std::string receipt = add_queue("Receipt", good);
  const std::string label = add_queue("Label", fixture("vq-k20-80.100mm.ppd"));
  const std::string big = add_queue("Big", good);
  const std::string odd = add_queue("Odd", replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""));
  // One entry for each outcome: to be set, set already, without a PPD, too long, unreadable,
  // unsupported, and a name with a slash. That last one leads back to Receipt's PPD, so accepting
  // it would leave 90mm there instead of 120mm.
  const std::string list = kept_header +
                           "Receipt 120\n"
                           "Label 100\n"
                           "Gone 80\n"
                           "Big 400\n"
                           "this line is garbled\n"
                           "Odd 100\n"
                           "../ppd/Receipt 90\n";
  write_file(kept_path, list);
  const times_and_inode label_before = times_of(label);
  const tool_result apply = run_tool({"--apply"});
  // One refusal is enough for status 255, though the other queues were still set.
  EXPECT_EQ(apply.status, 255);
  // What was done or passed over goes to standard output and refusals go to standard error, both
  // in the order of the list.
  EXPECT_EQ(apply.out,
            "Receipt: set to 120mm\n"
            "Label: 100mm already\n"
            "Gone: no PPD, passed over\n");
  EXPECT_EQ(apply.err,
            "Big: Paper length error (0 < height_value <= 300)\n"
            "/var/lib/zor-set-custompage/kept-lengths, line 8, cannot be read and is left as it "
            "is: this line is garbled\n"
            "Odd: This ModelName(VQ-K99) is not supported\n"
            "../ppd/Receipt: Printer name error(/etc/cups/ppd/../ppd/Receipt.ppd)\n");
  EXPECT_NE(read_file(receipt).find("(72mm * 120mm)"), std::string::npos);
  EXPECT_EQ(read_file(big), good);
  EXPECT_EQ(times_of(label).inode, label_before.inode);
  EXPECT_TRUE(times_of(label).modified == label_before.modified);
  // The garbled line and the refused entries stay in the list too.
  EXPECT_EQ(kept_now(), list);

  // All set: nothing is written, and the status is 0.
  write_file(kept_path, kept_header + "Receipt 120\nLabel 100\n");
  const times_and_inode receipt_before = times_of(receipt);
  const tool_result again = run_tool({"--apply"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Receipt: 120mm already\nLabel: 100mm already\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(times_of(receipt).inode, receipt_before.inode);
  EXPECT_TRUE(times_of(receipt).modified == receipt_before.modified);
  EXPECT_TRUE(times_of(receipt).changed == receipt_before.changed);

  // A list that cannot be read at all.
  fs::remove(kept_path);
  // A directory in the list's place makes the list unreadable even for root, which a change of
  // permissions would not.
  ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0);
  const tool_result unreadable = run_tool({"--apply"});
  EXPECT_EQ(unreadable.status, 255);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err,
            "The kept lengths could not be read: " + kept_path + ": not a regular file\n");
  // And with no list, there is nothing to do.
  fs::remove(kept_path);
  EXPECT_EQ(run_tool({"--apply"}).status, 0);
}

// A queue has one entry, whatever the letter case of the names it was set
// by, as CUPS takes queue names; --apply, --show and --forget agree.
TEST_F(EndToEnd, AQueueHasOneKeptLengthWhateverTheCaseOfItsName) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  write_file(kept_path, kept_header + "receipt 120\nOther 80\n");
  EXPECT_EQ(run_tool({"Receipt", "150"}).status, 0);
  // The entry written as "receipt" is replaced where it stands and takes the PPD's spelling; no
  // second entry is added.
  EXPECT_EQ(kept_now(), kept_header + "Receipt 150\nOther 80\n");
  // Writes the original PPD again, as if the queue's PPD had been replaced, so that --apply has
  // something to set.
  add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const tool_result apply = run_tool({"--apply"});
  EXPECT_EQ(apply.out, "Receipt: set to 150mm\nOther: no PPD, passed over\n");
  // Other has no PPD, and passing over it does not count as a failure.
  EXPECT_EQ(apply.status, 0) << apply.err;
  EXPECT_NE(read_file(path).find("(72mm * 150mm)"), std::string::npos);
  EXPECT_TRUE(run_tool({"--show", "receipt"}).out.ends_with("\nKept length: 150mm\n"));

  // A list of an earlier version, with an entry for each spelling: the last
  // counts, and no entry is taken for a queue without a PPD.
  write_file(kept_path, kept_header + "receipt 120\nRECEIPT 130\n");
  const tool_result legacy = run_tool({"--apply"});
  // Two entries that differ in case give one line and one length, the later 130.
  EXPECT_EQ(legacy.out, "Receipt: set to 130mm\n");
  const tool_result every = run_tool({"--show"});
  EXPECT_EQ(every.out.find("which has no PPD"), std::string::npos) << every.out;
  EXPECT_NE(every.out.find("Kept length: 130mm"), std::string::npos) << every.out;
  const tool_result forget = run_tool({"--forget", "Receipt"});
  EXPECT_EQ(forget.status, 0);
  // The name and the length are those of the last matching entry, and both spellings are gone from
  // the list afterwards.
  EXPECT_EQ(forget.out, "RECEIPT: kept length of 130mm forgotten\n");
  EXPECT_EQ(kept_now(), kept_header);
  // With no entry left to take a spelling from, the name appears as it was typed.
  EXPECT_EQ(run_tool({"--forget", "receipt"}).out, "receipt: no length kept\n");
}

// The list is read by root: a directory that a user other than root owns
// or may write, or that is a symbolic link, is not used, nor a list that is
// not a small regular file, and nothing waits on one. A run still sets the
// PPD and says the length is not kept; --apply and --forget fail; --show
// says why the kept length is unknown. Each leaves what it found.
TEST_F(EndToEnd, AKeptListThatIsNotRootsOwnFileIsNeverUsed) {
  const std::string dir = kept_lengths_dir;
  const std::string elsewhere = "/var/tmp/zor-kept-elsewhere";
  const struct {
    const char* name;
    // std::function, because some of these lambdas capture dir by reference; dir is declared
    // before the table and outlives it.
    std::function<void()> spoil;
    std::string reason;
    // Undoes spoil, so that the next case meets an ordinary directory without a list.
    std::function<void()> mend;
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(kept_path.c_str(), 0644), 0); },
       kept_path + ": not a regular file", [] { fs::remove(kept_path); }},
      {"a device",
       [] { ASSERT_EQ(::mknod(kept_path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0); },
       kept_path + ": not a regular file", [] { fs::remove(kept_path); }},
      {"a symbolic link to a list",
       [&] {
         // The linked list is well formed and holds 150 for Q. If the link were followed, --apply
         // would set 150mm and the checks below would show it.
         write_file(dir + "/other", kept_header + "Q 150\n");
         ASSERT_EQ(::symlink("other", kept_path.c_str()), 0);
       },
       kept_path + ": not a regular file",
       [&] { fs::remove(kept_path), fs::remove(dir + "/other"); }},
      {"a list too large", [] { write_file(kept_path, std::string(2 << 20, '#')); },
       kept_path + ": larger than a list of kept lengths can be", [] { fs::remove(kept_path); }},
      {"a directory that others may write", [&] { ASSERT_EQ(::chmod(dir.c_str(), 0777), 0); },
       dir + ": writable by others than root", [&] { ::chmod(dir.c_str(), 0755); }},
      {"a directory of another user", [&] { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); },
       dir + ": owned by another user than root", [&] { ::chown(dir.c_str(), 0, 0); }},
      {"a symbolic link to a directory",
       [&] {
         // On a file system of this test's own over /var/lib.
         ASSERT_EQ(::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755"), 0);
         ASSERT_EQ(::mkdir("/var/lib/other", 0755), 0);
         // Another well-formed list with 150 for Q, reached this time through a link in place of
         // the directory.
         write_file("/var/lib/other/kept-lengths", kept_header + "Q 150\n");
         ASSERT_EQ(::symlink("other", dir.c_str()), 0);
       },
       dir + ": a symbolic link, which is not followed",
       [] { ASSERT_EQ(::umount2("/var/lib", MNT_DETACH), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The PPD starts from the original in each case, so the 120mm found below was set by this
    // case's run.
    const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
    c.spoil();
    const tool_result run = run_tool({"Q", "120"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Custom paper setting completion\n");
    EXPECT_EQ(run.err,
              "This length is not kept, so it will not come back when the PPD is replaced: " +
                  c.reason + "\n");
    EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
    const tool_result apply = run_tool({"--apply"});
    EXPECT_EQ(apply.status, 255);
    EXPECT_EQ(apply.out, "");
    EXPECT_EQ(apply.err, "The kept lengths could not be read: " + c.reason + "\n");
    const tool_result forget = run_tool({"--forget", "Q"});
    EXPECT_EQ(forget.status, 255);
    EXPECT_EQ(forget.err, "The kept length could not be forgotten: " + c.reason + "\n");
    // The PPD can still be shown, so the status is 0 and the reason stands in place of the length.
    const tool_result show = run_tool({"--show", "Q"});
    EXPECT_EQ(show.status, 0);
    EXPECT_TRUE(show.out.ends_with("\nKept length: unknown (" + c.reason + ")\n")) << show.out;
    // Still 120 after --apply and --forget: no length from a list that must not be used has
    // reached the PPD.
    EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
    c.mend();
  }
  EXPECT_EQ(kept_now(), "(none)");
}

// A run that finds the list held by another run (stopped, say) for 10 s
// sets nothing: that run could set its own length back.
TEST_F(EndToEnd, ARunThatCannotTakeTheListSetsNothing) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  const int dir = ::open(kept_lengths_dir, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // The lock belongs to this open of the directory, so the tool's own attempt to lock the same
  // directory conflicts with it. It is held until the descriptor is closed, after the run has
  // given up.
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);
  const tool_result run = run_tool({"Q", "120"});
  ::close(dir);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  // Names the directory, since that is what is locked, and not the list inside it.
  EXPECT_EQ(run.err, "Failed to create a custom paper.\n" + std::string(kept_lengths_dir) +
                         ": another zor_set_custompage run kept it locked\n");
  EXPECT_EQ(read_file(path), fixture("vq-k20-80.ppd"));
  EXPECT_EQ(kept_now(), "(none)");
}

// Without a queue, --show lists every PPD, and says why it would not set
// the ones it would refuse; --json gives the same as one valid document.
TEST_F(EndToEnd, ShowWithoutAQueueListsEveryPpd) {
  const std::string good = fixture("vq-k20-80.ppd");
  add_queue("Receipt", good);
  add_queue("Label", fixture("vq-k20-80.100mm.ppd"));
  // The model holds a backslash, a control character and the byte 0xFF, which is not valid UTF-8.
  // The text output must pass them through as they are, while JSON has to escape or replace them.
  add_queue("Odd", replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99 \\x\x01\xff\""));
  add_queue("NoSize", remove_line(good, "*PaperDimension SELECTPAPERXXMM:"));
  // The quote, the control character and the byte 0xFE put the queue's name through the same test.
  add_queue("We\"ird\x01\xfe", good);
  write_file(ppd_dir + "/notes.txt", "not a PPD");
  write_file(ppd_dir + "/.hidden.ppd", "not a queue");
  ASSERT_EQ(run_tool({"Receipt", "120"}).status, 0);
  // Adds an entry for a queue without a PPD. The run before it has already kept Receipt at 120, so
  // the list holds two entries.
  write_file(kept_path, kept_now() + "Gone 80\n");

  const tool_result text = run_tool({"--show"});
  // Two of the PPDs would be refused, yet the listing as a whole succeeds.
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The queues come sorted by name with an empty line between them, kept lengths without a PPD
  // come last, and notes.txt and the hidden file do not appear.
  EXPECT_EQ(text.out,
            "Queue: Label (/etc/cups/ppd/Label.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 100mm (204 284 points)\n"
            "Longest length: 300mm\n"
            "Kept length: none\n"
            "\n"
            "Queue: NoSize (/etc/cups/ppd/NoSize.ppd)\n"
            "Not set here: The format of *PaperDimension is different\n"
            "\n"
            "Queue: Odd (/etc/cups/ppd/Odd.ppd)\n"
            "Not set here: This ModelName(VQ-K99 \\x\x01\xff) is not supported\n"
            "\n"
            "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 120mm (204 340 points)\n"
            "Longest length: 300mm\n"
            "Kept length: 120mm\n"
            "\n"
            "Queue: We\"ird\x01\xfe (/etc/cups/ppd/We\"ird\x01\xfe.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 200mm (204 567 points)\n"
            "Longest length: 300mm\n"
            "Kept length: none\n"
            "\n"
            "Kept length of Gone, which has no PPD: 80mm\n");

  const tool_result json_run = run_tool({"--show", "--json"});
  EXPECT_EQ(json_run.status, 0) << json_run.err;
  // Checked first because parse throws on invalid input; a failure here prints the document
  // instead.
  ASSERT_TRUE(nlohmann::json::accept(json_run.out)) << json_run.out;
  const nlohmann::json doc = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(doc["ppd_directory"], "/etc/cups/ppd");
  ASSERT_EQ(doc["queues"].size(), 5u);
  // The same order as in the text: Label, NoSize, Odd, Receipt, and the name with the quote. A
  // reference into doc, which therefore has to stay alive.
  const nlohmann::json& receipt = doc["queues"][3];
  EXPECT_EQ(receipt["queue"], "Receipt");
  EXPECT_EQ(receipt["model"], "VQ-K20 (80mm)");
  EXPECT_EQ(receipt["supported"], true);
  EXPECT_TRUE(receipt["problem"].is_null());
  EXPECT_EQ(receipt["size"], "72mm * 120mm");
  for (const auto& [key, value] :
       std::initializer_list<std::pair<const char*, int>>{{"width_mm", 72},
                                                          {"length_mm", 120},
                                                          {"width_points", 204},
                                                          {"length_points", 340},
                                                          {"longest_length_mm", 300},
                                                          {"kept_length_mm", 120}}) {
    // The numbers must be JSON integers and not strings or fractions.
    EXPECT_TRUE(receipt[key].is_number_integer()) << key;
    EXPECT_EQ(receipt[key], value) << key;
  }
  const nlohmann::json& odd = doc["queues"][2];
  EXPECT_EQ(odd["supported"], false);
  // The control character survives, escaped in the document and restored by the parser; the byte
  // 0xFF comes back as U+FFFD.
  EXPECT_EQ(odd["model"], "VQ-K99 \\x\x01" + replacement_character);
  EXPECT_EQ(odd["problem"],
            "This ModelName(VQ-K99 \\x\x01" + replacement_character + ") is not supported");
  EXPECT_TRUE(odd["length_mm"].is_null());
  EXPECT_EQ(doc["queues"][4]["queue"], "We\"ird\x01" + replacement_character);
  // Compared as parsed values, so spacing and the order of the keys do not matter.
  EXPECT_EQ(doc["kept"], nlohmann::json::parse(R"([{"queue": "Receipt", "length_mm": 120},
                                                  {"queue": "Gone", "length_mm": 80}])"));
  EXPECT_TRUE(doc["kept_error"].is_null());

  const tool_result one = run_tool({"--json", "--show", "RECEIPT"});
  EXPECT_EQ(one.status, 0);
  // With a queue named, the output is that queue's object by itself, equal to its entry in the
  // full list.
  EXPECT_EQ(nlohmann::json::parse(one.out), receipt);
  const tool_result refused = run_tool({"--show", "--json", "Odd"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "This ModelName(VQ-K99 \\x\x01\xff) is not supported\n");
  // --json goes with --show alone, and once. The first element spells out its type so that the
  // braced lists after it can convert to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"},
                                               {"--json", "Receipt", "100"},
                                               {"--show", "--json", "--json"},
                                               {"--dry-run", "--json", "Receipt", "100"}}) {
    EXPECT_EQ(run_tool(args).err, "Argument error\n" + usage) << args[0];
  }
}

// A PPD whose name is too long to form a path with is listed under its name,
// with the message a run gives.
TEST_F(EndToEnd, ShowListsAPpdWithALongNameUnderItsName) {
  // 251 letters and ".ppd" make 255 bytes, the longest file name Linux file systems commonly
  // allow, so the file can exist while its path of 269 characters is past the tool's bound of 268.
  const std::string name(251, 'L');
  add_queue(name, fixture("vq-k20-80.ppd"));
  const std::string path = ppd_dir + "/" + name + ".ppd";
  const tool_result every = run_tool({"--show"});
  EXPECT_EQ(every.status, 0);
  // The Queue line has the full path, while the message has it cut to 268 characters, without the
  // final d.
  EXPECT_EQ(every.out, "Queue: " + name + " (" + path + ")\nNot set here: Printer name error(" +
                           path.substr(0, 268) + ")\n");
  const nlohmann::json doc = nlohmann::json::parse(run_tool({"--show", "--json"}).out);
  EXPECT_EQ(doc["queues"][0]["queue"], name);
  EXPECT_EQ(doc["queues"][0]["ppd"], path);
}

// A list that cannot be read leaves the kept length unknown, and says why.
TEST_F(EndToEnd, ShowSaysWhyTheKeptLengthIsUnknown) {
  add_queue("Q", fixture("vq-k20-80.ppd"));
  ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0);
  const tool_result text = run_tool({"--show", "Q"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(
      text.out.ends_with("\nKept length: unknown (" + kept_path + ": not a regular file)\n"))
      << text.out;
  const nlohmann::json doc = nlohmann::json::parse(run_tool({"--show", "--json", "Q"}).out);
  // A null length could also mean that nothing is kept; kept_error beside it tells the two apart.
  EXPECT_TRUE(doc["kept_length_mm"].is_null());
  EXPECT_EQ(doc["kept_error"], kept_path + ": not a regular file");
}

TEST_F(EndToEnd, ShowWithoutAQueueFailsOnlyWhenTheDirectoryCannotBeRead) {
  const tool_result empty = run_tool({"--show"});
  // An empty directory is a valid answer and not an error, in text and in JSON.
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No PPD in /etc/cups/ppd\n");
  EXPECT_EQ(nlohmann::json::parse(run_tool({"--show", "--json"}).out)["queues"].size(), 0u);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // ppd_dir is the scratch directory here, owned by root, so mode 0700 keeps nobody from opening
  // it.
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0700), 0);
  const tool_result refused = run_tool({"--show"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  // Put back before the results are checked, so that a failed expectation does not leave the
  // directory closed.
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0755), 0);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "The PPDs could not be listed: /etc/cups/ppd: Permission denied\n");
}

// What only prints has failed when it cannot print.
TEST_F(EndToEnd, OutputThatCannotBeWrittenFailsWhatOnlyPrints) {
  add_queue("Q", fixture("vq-k20-80.ppd"));
  // Each of these calls has output as its whole purpose, so losing the output means status 255.
  // Calls that change something are held to another rule in the next test.
  const std::vector<std::vector<std::string>> calls = {
      {"--show", "Q"},           {"--show"}, {"--show", "--json"}, {"--show", "--json", "Q"},
      {"--dry-run", "Q", "120"}, {"--help"}, {"--version"}};
  const struct {
    const char* name;
    run_options options;
    std::string reason;
  } outputs[] = {
      {"a full disk",
       {.out = run_options::output::to_file, .out_path = "/dev/full"},
       "No space left on device"},
      {"a closed pipe", {.out = run_options::output::broken_pipe}, "Broken pipe"},
  };
  for (const auto& output : outputs) {
    for (const auto& args : calls) {
      SCOPED_TRACE(std::string(output.name) + ": " + args[0] +
                   (args.size() > 1 ? " " + args[1] : ""));
      const tool_result run = run_tool(args, output.options);
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.err, "Standard output could not be written: " + output.reason + "\n");
    }
  }
  // The dry runs among the calls must not have set anything, even though their output failed.
  EXPECT_EQ(read_file(ppd_dir + "/Q.ppd"), fixture("vq-k20-80.ppd"));
}

// What acts is never said not to have acted because its lines could not be
// written: it says so on standard error, with the status of what it did.
TEST_F(EndToEnd, OutputThatCannotBeWrittenIsSaidByWhatActs) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  const run_options full = {.out = run_options::output::to_file, .out_path = "/dev/full"};
  // The entry is written directly, so the PPD still has its original size and --apply has
  // something to set.
  write_file(kept_path, kept_header + "Q 120\n");
  const tool_result apply = run_tool({"--apply"}, full);
  // The status tells what happened to the PPD and not what happened to the output.
  EXPECT_EQ(apply.status, 0);
  EXPECT_EQ(apply.err,
            "The lines that say what --apply did could not be written: No space left on device\n");
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
  const tool_result forget = run_tool({"--forget", "Q"}, full);
  EXPECT_EQ(forget.status, 0);
  EXPECT_EQ(forget.err,
            "The kept length is forgotten, but the line that says so could not be written: No "
            "space left on device\n");
  EXPECT_EQ(kept_now(), kept_header);
  // Nothing kept: --forget only prints, and fails when it cannot.
  const tool_result nothing = run_tool({"--forget", "Q"}, full);
  // The same command on the same output now fails: the entry is gone, so there was nothing to do
  // but print.
  EXPECT_EQ(nothing.status, 255);
  EXPECT_EQ(nothing.err, "Standard output could not be written: No space left on device\n");
}

#if !ZOR_SANITIZED  // the sanitizers' shadow memory does not fit under a limit
TEST_F(EndToEnd, LackOfMemoryIsReported) {
  // A sparse file: large to the tool, nothing on disk.
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  // 1 GiB; off_t{1} makes the shift happen in the type that truncate takes.
  const off_t size = off_t{1} << 30;
  // Extends the file with a hole that reads as zero bytes.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  // 300 << 20 is 314572800 bytes, or 300 MiB, so the 1 GiB file cannot fit into the tool's address
  // space.
  const tool_result run = run_tool({"Q", "100"}, {.address_space_limit = 300ull << 20});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Memory allocate error\n");
  // The file must not have been cut or rewritten by the failed run.
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
  // --show says so, of the one queue and in the list of all.
  const tool_result show = run_tool({"--show", "Q"}, {.address_space_limit = 300ull << 20});
  EXPECT_EQ(show.status, 255);
  EXPECT_EQ(show.err, "Memory allocate error\n");
  const tool_result every = run_tool({"--show"}, {.address_space_limit = 300ull << 20});
  // One PPD that cannot be loaded becomes an entry in the list and does not end it.
  EXPECT_EQ(every.status, 0);
  EXPECT_NE(every.out.find("Queue: Q (/etc/cups/ppd/Q.ppd)\nNot set here: Memory allocate error\n"),
            std::string::npos)
      << every.out;
}
#endif

int main(int argc, char** argv) {
  // Takes googletest's own options, such as a filter, out of the arguments.
  testing::InitGoogleTest(&argc, argv);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "end-to-end tests need root, for a private mount namespace\n");
    return 1;
  }
  char scratch[] = "/tmp/zor-end-to-end-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  std::string err;
  // Has to come before RUN_ALL_TESTS: the tests mount over system directories, and those mounts
  // belong in the private namespace. On failure no test may run.
  if (!enter_private_mount_namespace(scratch, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    fs::remove_all(scratch);
    return 1;
  }
  // Held in a variable so that the scratch directory can be removed before the status is returned.
  const int status = RUN_ALL_TESTS();
  fs::remove_all(scratch);
  return status;
}
