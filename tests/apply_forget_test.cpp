// SPDX-License-Identifier: Apache-2.0
// The kept lengths set again (--apply) and forgotten (--forget); the list
// as root must find it.

#include <sys/sysmacros.h>

#include <functional>

#include "tests/end_to_end.h"
#include "tests/full_kept_list.h"

using namespace std::string_literals;

TEST_F(EndToEnd, ForgettingAQueueLeavesItsPpdAlone) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  ASSERT_EQ(run_tool({"Receipt", "120"}).status, 0);
  const std::string ppd = read_file(path);
  const times_and_inode before = times_of(path);
  const tool_result forget = run_tool({"--forget", "RECEIPT"});
  EXPECT_EQ(forget.status, 0);
  EXPECT_EQ(forget.out, "Receipt: kept length of 120mm forgotten\n");
  EXPECT_EQ(forget.error, "");
  EXPECT_EQ(kept_now(), kept_header);
  EXPECT_EQ(read_file(path), ppd);
  EXPECT_EQ(times_of(path).inode, before.inode);
  EXPECT_TRUE(times_of(path).modified == before.modified);
  const tool_result again = run_tool({"--forget", "Receipt"});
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
  EXPECT_EQ(apply.status, 255);
  EXPECT_EQ(apply.out,
            "Receipt: set to 120mm\n"
            "Label: 100mm already\n"
            "Gone: no PPD, passed over\n");
  EXPECT_EQ(apply.error,
            "Big: the kept length of 400mm is not set: Paper length error (0 < height_value <= "
            "300); set another length, or zor_set_custompage --forget Big\n"
            "/var/lib/zor-set-custompage/kept-lengths, line 8, cannot be read and is left as it "
            "is: this line is garbled\n"
            "Odd: the kept length of 100mm is not set: This ModelName(VQ-K99) is not supported\n"
            "../ppd/Receipt: the kept length of 90mm is not set: Printer name "
            "error(/etc/cups/ppd/../ppd/Receipt.ppd)\n");
  EXPECT_NE(read_file(receipt).find("(72mm * 120mm)"), std::string::npos);
  EXPECT_EQ(read_file(big), good);
  EXPECT_EQ(times_of(label).inode, label_before.inode);
  EXPECT_TRUE(times_of(label).modified == label_before.modified);
  EXPECT_EQ(kept_now(), list);

  // All set: nothing is written, and the status is 0.
  write_file(kept_path, kept_header + "Receipt 120\nLabel 100\n");
  const times_and_inode receipt_before = times_of(receipt);
  const tool_result again = run_tool({"--apply"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Receipt: 120mm already\nLabel: 100mm already\n");
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(times_of(receipt).inode, receipt_before.inode);
  EXPECT_TRUE(times_of(receipt).modified == receipt_before.modified);
  EXPECT_TRUE(times_of(receipt).changed == receipt_before.changed);

  // A list that cannot be read at all.
  fs::remove(kept_path);
  ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0);
  const tool_result unreadable = run_tool({"--apply"});
  EXPECT_EQ(unreadable.status, 255);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.error,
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
  EXPECT_EQ(kept_now(), kept_header + "Receipt 150\nOther 80\n");
  add_queue("Receipt", fixture("vq-k20-80.ppd"));
  const tool_result apply = run_tool({"--apply"});
  EXPECT_EQ(apply.out, "Receipt: set to 150mm\nOther: no PPD, passed over\n");
  EXPECT_EQ(apply.status, 0) << apply.error;
  EXPECT_NE(read_file(path).find("(72mm * 150mm)"), std::string::npos);
  EXPECT_TRUE(run_tool({"--show", "receipt"}).out.ends_with("\nKept length: 150mm\n"));

  // A list of an earlier version, with an entry for each spelling: the last
  // counts, and no entry is taken for a queue without a PPD.
  write_file(kept_path, kept_header + "receipt 120\nRECEIPT 130\n");
  const tool_result legacy = run_tool({"--apply"});
  EXPECT_EQ(legacy.out, "Receipt: set to 130mm\n");
  const tool_result every = run_tool({"--show"});
  EXPECT_EQ(every.out.find("which has no PPD"), std::string::npos) << every.out;
  EXPECT_NE(every.out.find("Kept length: 130mm"), std::string::npos) << every.out;
  const tool_result forget = run_tool({"--forget", "Receipt"});
  EXPECT_EQ(forget.status, 0);
  EXPECT_EQ(forget.out, "RECEIPT: kept length of 130mm forgotten\n");
  EXPECT_EQ(kept_now(), kept_header);
  EXPECT_EQ(run_tool({"--forget", "receipt"}).out, "receipt: no length kept\n");
}

// The list is read by root: a directory that a user other than root owns
// or may write, or that is a symbolic link, is not used, nor a list that is
// not a small regular file, and nothing waits on one. Where the runs' lock
// could be taken, a run still sets the PPD under it and says the length is
// not kept; where it could not (the lock is in that directory), the run
// sets nothing. --apply and --forget fail; --show says why the kept length
// is unknown. Each leaves what it found.
TEST_F(EndToEnd, AKeptListThatIsNotRootsOwnFileIsNeverUsed) {
  const std::string dir = kept_lengths_dir;
  enum class locking { taken, not_taken };
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string error;
    std::function<void()> mend;
    locking lock = locking::taken;
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(kept_path.c_str(), 0644), 0); },
       kept_path + ": not a regular file", [] { fs::remove(kept_path); }},
      {"a device",
       [] { ASSERT_EQ(::mknod(kept_path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0); },
       kept_path + ": not a regular file", [] { fs::remove(kept_path); }},
      {"a symbolic link to a list",
       [&] {
         write_file(dir + "/other", kept_header + "Q 150\n");
         ASSERT_EQ(::symlink("other", kept_path.c_str()), 0);
       },
       kept_path + ": not a regular file",
       [&] { fs::remove(kept_path), fs::remove(dir + "/other"); }},
      {"a list too large", [] { write_file(kept_path, std::string(2 << 20, '#')); },
       kept_path + ": larger than a list of kept lengths can be", [] { fs::remove(kept_path); }},
      {"a directory that others may write", [&] { ASSERT_EQ(::chmod(dir.c_str(), 0777), 0); },
       dir + ": writable by others than root", [&] { ::chmod(dir.c_str(), 0755); },
       locking::not_taken},
      {"a directory of another user", [&] { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); },
       dir + ": owned by another user than root", [&] { ::chown(dir.c_str(), 0, 0); },
       locking::not_taken},
      {"a symbolic link to a directory",
       [&] {
         // On a file system of this test's own over /var/lib.
         ASSERT_EQ(::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755"), 0);
         ASSERT_EQ(::mkdir("/var/lib/other", 0755), 0);
         write_file("/var/lib/other/kept-lengths", kept_header + "Q 150\n");
         ASSERT_EQ(::symlink("other", dir.c_str()), 0);
       },
       dir + ": a symbolic link, which is not followed",
       [] { ASSERT_EQ(::umount2("/var/lib", MNT_DETACH), 0); }, locking::not_taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = fixture("vq-k20-80.ppd");
    const std::string path = add_queue("Q", original);
    c.spoil();
    const tool_result run = run_tool({"Q", "120"});
    if (c.lock == locking::taken) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "Custom paper setting completion\n");
      EXPECT_EQ(run.error,
                "This length is not kept, so it will not come back when the PPD is replaced: " +
                    c.error + "\n");
      EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
    } else {
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.error, "Failed to create a custom paper.\n" + c.error + "\n");
      EXPECT_EQ(read_file(path), original);
    }
    const tool_result apply = run_tool({"--apply"});
    EXPECT_EQ(apply.status, 255);
    EXPECT_EQ(apply.out, "");
    EXPECT_EQ(apply.error, "The kept lengths could not be read: " + c.error + "\n");
    const tool_result forget = run_tool({"--forget", "Q"});
    EXPECT_EQ(forget.status, 255);
    EXPECT_EQ(forget.error, "The kept length could not be forgotten: " + c.error + "\n");
    const tool_result show = run_tool({"--show", "Q"});
    EXPECT_EQ(show.status, 0);
    EXPECT_TRUE(show.out.ends_with("\nKept length: unknown (" + c.error + ")\n")) << show.out;
    EXPECT_EQ(read_file(path).find("(72mm * 120mm)") != std::string::npos,
              c.lock == locking::taken);
    c.mend();
  }
  EXPECT_EQ(kept_now(), "(none)");
}

// What acts is never said not to have acted because its lines could not be
// written: it says so on standard error, with the status of what it did.
TEST_F(EndToEnd, OutputThatCannotBeWrittenIsSaidByWhatActs) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  const run_options full = {.out = run_options::output::to_file, .out_path = "/dev/full"};
  write_file(kept_path, kept_header + "Q 120\n");
  const tool_result apply = run_tool({"--apply"}, full);
  EXPECT_EQ(apply.status, 0);
  EXPECT_EQ(apply.error,
            "The lines that say what --apply did could not be written: No space left on device\n");
  EXPECT_NE(read_file(path).find("(72mm * 120mm)"), std::string::npos);
  const tool_result forget = run_tool({"--forget", "Q"}, full);
  EXPECT_EQ(forget.status, 0);
  EXPECT_EQ(forget.error,
            "The kept length is forgotten, but the line that says so could not be written: No "
            "space left on device\n");
  EXPECT_EQ(kept_now(), kept_header);
  // Nothing kept: --forget only prints, and fails when it cannot.
  const tool_result nothing = run_tool({"--forget", "Q"}, full);
  EXPECT_EQ(nothing.status, 255);
  EXPECT_EQ(nothing.error, "Standard output could not be written: No space left on device\n");
}

// A file gets one kept length: setting it under another of its names (a
// symbolic link) drops the first name's, said once; two lengths kept for
// one file would each set the file back, for ever.
TEST_F(EndToEnd, ASecondNameOfAKeptPpdTakesItsPlace) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  add_queue("Other", fixture("vq-k20-80.ppd"));
  ASSERT_EQ(::symlink("Q.ppd", (ppd_dir + "/Alias.ppd").c_str()), 0);
  ASSERT_EQ(run_tool({"Q", "120"}).status, 0);
  ASSERT_EQ(run_tool({"Other", "110"}).status, 0);
  const tool_result alias = run_tool({"Alias", "130"});
  EXPECT_EQ(alias.status, 0);
  EXPECT_EQ(alias.out, "Custom paper setting completion\n");
  EXPECT_EQ(alias.error,
            "Q: its kept length of 120mm is dropped: its PPD is the file of Alias, whose kept "
            "length is 130mm now\n");
  EXPECT_EQ(kept_now(), kept_header + "Other 110\nAlias 130\n");
  EXPECT_NE(read_file(path).find("(72mm * 130mm)"), std::string::npos);
  // Both names in a list of before: the last counts, the other is said.
  write_file(kept_path, kept_header + "Alias 130\nQ 120\n");
  const tool_result apply = run_tool({"--apply"});
  EXPECT_EQ(apply.status, 255);
  EXPECT_EQ(apply.out, "Q: set to 120mm\n");
  EXPECT_EQ(apply.error,
            "Alias: the kept length of 130mm is not set: its PPD is the file of Q, whose kept "
            "length counts\n");
  EXPECT_EQ(run_tool({"--apply"}).out, "Q: 120mm already\n");
}

// A list that would pass the size that a reader takes is not written: the
// run, whose length could not be kept, sets nothing, and every later run
// still reads the list.
TEST_F(EndToEnd, AListAtItsLimitKeepsNoMore) {
  const std::string path = add_queue("Q", fixture("vq-k20-80.ppd"));
  const std::string list = full_kept_list(kept_header + "Other 110\n");
  ASSERT_EQ(list.size(), 1u << 20);
  write_file(kept_path, list);
  const std::string before = read_file(path);
  const tool_result run = run_tool({"Q", "120"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.error,
            "Failed to create a custom paper.\nThe length could not be kept, so the PPD is left "
            "as it was: " +
                kept_path + ": it would be larger than a list of kept lengths can be\n");
  EXPECT_EQ(kept_now(), list);
  EXPECT_EQ(read_file(path), before);
  const tool_result apply = run_tool({"--apply"});
  EXPECT_EQ(apply.status, 0) << apply.error;
  EXPECT_EQ(apply.out, "Other: no PPD, passed over\n");
  EXPECT_EQ(run_tool({"--forget", "Other"}).status, 0);
}
