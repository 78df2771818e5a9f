// SPDX-License-Identifier: Apache-2.0
#include "report/pass_channel.h"

#include <gtest/gtest.h>

namespace {

// Checks the channel by encoding results, joining them with storing messages, and decoding the
// whole, a cut or a damaged text. This operator lets the round trip compare all four fields of a
// line. The tests cover arbitrary bytes, the queues named before a result, and the refusal of
// incomplete or malformed input.
bool operator==(const report_line& a, const report_line& b) {
  return a.weight == b.weight && a.key == b.key && a.text == b.text && a.judge == b.judge;
}

TEST(PassChannel, AResultArrivesAsItWasSentWhateverItsBytes) {
  // The third text holds what looks like an end field, and the fourth a NUL, for which std::string
  // needs the explicit length 3.
  const pass_result sent{
      {{line_weight::done, "queue q", "Q: set to 120mm", line_judge::pass_of_its_queue},
       {line_weight::routine, "queue r", "R: 90mm already", line_judge::pass_of_its_queue},
       {line_weight::failure, "queue 9:x", "9:x: 12:end3:end\n0:", line_judge::pass_of_its_queue},
       {line_weight::note, "", std::string("\0\xff:", 3), line_judge::every_pass}},
      true};
  pass_result received;
  std::vector<std::string> storing;
  ASSERT_TRUE(decode_pass_result(encode_pass_result(sent), &received, &storing));
  EXPECT_TRUE(received.worth_retrying);
  ASSERT_EQ(received.lines.size(), sent.lines.size());
  for (std::size_t i = 0; i < sent.lines.size(); ++i) {
    EXPECT_TRUE(received.lines[i] == sent.lines[i]) << i;
  }
  // Decodes into the same objects again, so that lines left from the first result would show.
  ASSERT_TRUE(decode_pass_result(encode_pass_result({}), &received, &storing));
  EXPECT_TRUE(storing.empty());
  EXPECT_FALSE(received.worth_retrying);
  EXPECT_TRUE(received.lines.empty());
}

// A pass cut off as it stored a PPD leaves the queues it was storing.
TEST(PassChannel, TheQueuesBeingStoredArriveBeforeTheResult) {
  const std::string sent =
      encode_storing("Q") + encode_storing("9:R") +
      encode_pass_result(
          {{{line_weight::done, "queue q", "Q: set", line_judge::pass_of_its_queue}}, false});
  pass_result received;
  std::vector<std::string> storing;
  ASSERT_TRUE(decode_pass_result(sent, &received, &storing));
  EXPECT_EQ(storing, (std::vector<std::string>{"Q", "9:R"}));
  EXPECT_EQ(received.lines.size(), 1u);
  // The first message is 12 bytes, "7:storing1:Q", so the cut at 15 leaves only "7:s" of the
  // second. Decoding fails, but Q is still returned.
  const std::size_t cut = encode_storing("Q").size() + 3;
  EXPECT_FALSE(decode_pass_result(sent.substr(0, cut), &received, &storing));
  EXPECT_EQ(storing, std::vector<std::string>{"Q"});
}

// A pass cut off as it wrote, or anything else, is no result.
TEST(PassChannel, AnythingButAWholeResultIsRefused) {
  const std::string whole = encode_pass_result(
      {{{line_weight::failure, "queue q", "Q: too long", line_judge::every_pass}}, false});
  pass_result received;
  std::vector<std::string> storing;
  // Tries each proper prefix, from the empty text to one byte short.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(decode_pass_result(whole.substr(0, cut), &received, &storing)) << cut;
  }
  // In turn: a byte after the end, a length beyond the text, an unknown first word, an unknown
  // weight letter, and a negative length.
  for (const std::string& bad :
       {whole + "x", std::string("4:done99:de"), std::string("4:nope3:end"),
        std::string("4:done2:xe0:0:3:end"), std::string("-1:")}) {
    EXPECT_FALSE(decode_pass_result(bad, &received, &storing)) << bad;
  }
}

}  // namespace
