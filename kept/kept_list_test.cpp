// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_list.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(format_kept_list(list), text + "\n");
}

TEST(KeptList, KeepingReplacesInPlaceOrAppendsAndSaysWhetherItChanged) {
  kept_list list = parse_kept_list("# note\nA 100\nbroken\nB 200\n");
  EXPECT_FALSE(keep_length(&list, {"A", 100}));
  EXPECT_TRUE(keep_length(&list, {"A", 120}));
  EXPECT_TRUE(keep_length(&list, {"C", 80}));
  EXPECT_EQ(format_kept_list(list), "# note\nA 120\nbroken\nB 200\nC 80\n");
  ASSERT_NE(find_kept(list, "B"), nullptr);
  EXPECT_EQ(find_kept(list, "B")->length_mm, 200);
  EXPECT_EQ(find_kept(list, "b"), nullptr);
  EXPECT_EQ(find_kept(list, "broken"), nullptr);
}

TEST(KeptList, ForgettingFindsTheQueueAsCupsDoes) {
  const struct {
    const char* list;
    const char* queue;
    bool forgotten;
    const char* left;
  } cases[] = {
      {"A 1\nB 2\n", "B", true, "A 1\n"},
      {"Receipt 1\n", "RECEIPT", true, ""},
      {"Receipt 1\nreceipt 2\n", "receipt", true, "Receipt 1\n"},
      {"Receipt 1\nRECEIPT 2\n", "receipt", false, "Receipt 1\nRECEIPT 2\n"},
      {"A 1\nbroken B\n", "broken B", false, "A 1\nbroken B\n"},
      {"", "A", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    kept_list list = parse_kept_list(c.list);
    kept_length forgotten;
    EXPECT_EQ(forget_length(&list, c.queue, &forgotten), c.forgotten);
    EXPECT_EQ(format_kept_list(list), c.left);
  }
}

TEST(KeptList, OnlyNamesThatALineCanHoldAreKept) {
  EXPECT_TRUE(can_keep_queue("Label 58"));
  EXPECT_FALSE(can_keep_queue(""));
  EXPECT_FALSE(can_keep_queue("#Receipt"));
  EXPECT_FALSE(can_keep_queue("a\nb"));
}
