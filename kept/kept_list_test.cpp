// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_list.h"

#include <gtest/gtest.h>

// Feeds short list texts to parse_kept_list, runs a query or an edit on the result, and mostly
// compares what format_kept_list then writes with a whole expected text. Comparing whole texts
// also shows that notes and unreadable lines come through an edit unchanged and in their places.
// The tables include names that differ only in ASCII case, which are one queue, and names that
// differ in the case of an accented letter, which are two.
TEST(KeptList, ReadsEntriesAndKeepsEveryOtherLineAsItIs) {
  const std::string text =
      "# a note\n"
      "\n"
      "Receipt 120\n"
      "Label 58 80\n"  // a space in the name: the length is the last field
      "garbled\n"
      "Q 12x\n"
      "Q 0\n"
      "Q +5\n"
      " 5\n"
      "Last 300";  // no final line feed
  const kept_list list = parse_kept_list(text);
  ASSERT_EQ(list.lines.size(), 10u);
  const line_kind kinds[] = {line_kind::note,       line_kind::note,       line_kind::entry,
                             line_kind::entry,      line_kind::unreadable, line_kind::unreadable,
                             line_kind::unreadable, line_kind::unreadable, line_kind::unreadable,
                             line_kind::entry};
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    EXPECT_EQ(list.lines[i].kind, kinds[i]) << "line " << i + 1 << ": " << list.lines[i].text;
  }
  EXPECT_EQ(list.lines[3].entry.queue, "Label 58");
  EXPECT_EQ(list.lines[3].entry.length_mm, 80);
  // The text has no final line feed, but format_kept_list ends each line with one, hence the one
  // added here.
  EXPECT_EQ(format_kept_list(list), text + "\n");
}

// One entry a queue, its name matched as CUPS matches queue names; lists of
// earlier versions may hold several, of which the last counts.
TEST(KeptList, KeepingLeavesOneEntryForTheQueueInThePlaceOfItsFirst) {
  const struct {
    const char* list;
    kept_length entry;
    // What keep_length returns. "receipt 120" kept as "Receipt 120" is a change of spelling alone,
    // and in the case with three entries the first line already matches, so only the dropped ones
    // make it true.
    bool changed;
    const char* after;
  } cases[] = {
      {"# note\nA 100\nbroken\nB 200\n", {"A", 100}, false, "# note\nA 100\nbroken\nB 200\n"},
      {"# note\nA 100\nbroken\nB 200\n", {"A", 120}, true, "# note\nA 120\nbroken\nB 200\n"},
      {"A 100\n", {"C", 80}, true, "A 100\nC 80\n"},
      {"receipt 120\nB 1\n", {"Receipt", 150}, true, "Receipt 150\nB 1\n"},
      {"receipt 120\n", {"Receipt", 120}, true, "Receipt 120\n"},
      {"Receipt 1\nB 2\nreceipt 2\nRECEIPT 3\n", {"Receipt", 1}, true, "Receipt 1\nB 2\n"},
      {"CAF\xc3\x89 1\n", {"caf\xc3\xa9", 2}, true, "CAF\xc3\x89 1\ncaf\xc3\xa9 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " keeping " + c.entry.queue);
    kept_list list = parse_kept_list(c.list);
    EXPECT_EQ(keep_length(&list, c.entry), c.changed);
    EXPECT_EQ(format_kept_list(list), c.after);
  }
}

TEST(KeptList, TheEntryThatCountsIsTheLastOfTheQueue) {
  const kept_list list =
      parse_kept_list("receipt 120\nB 200\nbroken\nReceipt 150\nCAF\xc3\x89 1\n");
  const struct {
    const char* queue;
    // Zero can stand for none because read_line refuses lengths below 1.
    int32_t length_mm;  // 0: none
  } cases[] = {{"RECEIPT", 150}, {"b", 200},         {"broken", 0},
               {"C", 0},         {"caf\xc3\x89", 1}, {"caf\xc3\xa9", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    const kept_length* kept = find_kept(list, c.queue);
    EXPECT_EQ(kept != nullptr ? kept->length_mm : 0, c.length_mm);
  }
  const std::vector<kept_length> counted = counted_entries(list);
  ASSERT_EQ(counted.size(), 3u);
  // B comes first although "receipt 120" heads the list: that line doesn't count, and Receipt
  // takes the place of its last line.
  EXPECT_EQ(counted[0].queue, "B");
  EXPECT_EQ(counted[1].queue, "Receipt");
  EXPECT_EQ(counted[1].length_mm, 150);
  EXPECT_EQ(counted[2].queue, "CAF\xc3\x89");
}

TEST(KeptList, ForgettingRemovesEveryEntryOfTheQueue) {
  const struct {
    const char* list;
    const char* queue;
    bool forgotten;
    // Where nothing is forgotten this is 0, the default of kept_length, which shows that
    // forget_length left its output alone. "broken B" is such a case: "B" is no length, so the
    // line is no entry and stays.
    int32_t length_mm;
    const char* left;
  } cases[] = {
      {"A 1\nB 2\n", "B", true, 2, "A 1\n"},
      {"Receipt 1\n", "RECEIPT", true, 1, ""},
      {"Receipt 1\nA 5\nreceipt 2\n", "receipt", true, 2, "A 5\n"},
      {"Receipt 1\nRECEIPT 2\n", "Receipt", true, 2, ""},
      {"A 1\nbroken B\n", "broken B", false, 0, "A 1\nbroken B\n"},
      {"CAF\xc3\x89 1\n", "caf\xc3\xa9", false, 0, "CAF\xc3\x89 1\n"},
      {"", "A", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    kept_list list = parse_kept_list(c.list);
    kept_length forgotten;
    EXPECT_EQ(forget_length(&list, c.queue, &forgotten), c.forgotten);
    EXPECT_EQ(forgotten.length_mm, c.length_mm);
    EXPECT_EQ(format_kept_list(list), c.left);
  }
}

TEST(KeptList, OnlyNamesThatALineCanHoldAreKept) {
  // A space in a name does no harm, since reading splits at the last space of the line.
  EXPECT_TRUE(can_keep_queue("Label 58"));
  EXPECT_FALSE(can_keep_queue(""));
  EXPECT_FALSE(can_keep_queue("#Receipt"));
  EXPECT_FALSE(can_keep_queue("a\nb"));
}
