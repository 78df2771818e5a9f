// SPDX-License-Identifier: Apache-2.0
#include "report/pass_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

report_line set_line(const std::string& queue) {
  return {line_weight::done, "queue " + queue, queue + ": set to 120mm",
          line_judge::pass_of_its_queue};
}
report_line already(const std::string& queue) {
  return {line_weight::routine, "queue " + queue, queue + ": 120mm already",
          line_judge::pass_of_its_queue};
}
report_line refused(const std::string& queue, const std::string& why = "too long") {
  return {line_weight::failure, "queue " + queue, queue + ": " + why,
          line_judge::pass_of_its_queue};
}

std::vector<std::string> said(said_failures* memory, const std::vector<report_line>& lines,
                              bool every_queue) {
  std::vector<std::string> texts;
  for (const report_line& line : lines_to_say(
           memory, lines, every_queue ? pass_reach::every_queue : pass_reach::named_queues))
    texts.push_back(line.text);
  return texts;
}

using texts = std::vector<std::string>;

TEST(PassJournal, AFailureIsSaidOnceForAsLongAsItStands) {
  said_failures memory;
  EXPECT_EQ(said(&memory, {refused("big"), already("q")}, true), texts{"big: too long"});
  EXPECT_EQ(said(&memory, {refused("big"), set_line("q")}, true), texts{"q: set to 120mm"});
  // Another reason is news.
  EXPECT_EQ(said(&memory, {refused("big", "unsupported")}, true), texts{"big: unsupported"});
  // Mended, then back: said again.
  EXPECT_EQ(said(&memory, {already("big")}, true), texts{});
  EXPECT_EQ(said(&memory, {refused("big", "unsupported")}, true), texts{"big: unsupported"});
}

// A pass for the names that changed says nothing of the queues it did not
// meet: their failures still stand. A pass over every queue that no longer meets one
// has seen it mended.
TEST(PassJournal, OnlyWhatAPassLookedAtIsJudged) {
  said_failures memory;
  said(&memory, {refused("big"), refused("odd")}, true);
  EXPECT_EQ(said(&memory, {set_line("q")}, false), texts{"q: set to 120mm"});
  EXPECT_EQ(said(&memory, {refused("big")}, false), texts{});
  EXPECT_EQ(said(&memory, {refused("odd")}, false), texts{});
  EXPECT_EQ(said(&memory, {refused("big")}, true), texts{}) << "odd is gone";
  EXPECT_EQ(said(&memory, {refused("odd")}, false), texts{"odd: too long"});
}

// What every pass reads, the list, and every pass tells, the scheduler, is
// judged by any pass; a note of a moment is said whenever it comes.
TEST(PassJournal, EveryPassJudgesTheListAndTheScheduler) {
  said_failures memory;
  const report_line list{line_weight::failure, "list", "The kept lengths could not be read: x"};
  const report_line untold{line_weight::note, "told q", "q could not be reloaded"};
  const report_line note{line_weight::note, "", "a file set aside"};
  EXPECT_EQ(said(&memory, {list}, false), texts{list.text});
  EXPECT_EQ(said(&memory, {list}, false), texts{});
  EXPECT_EQ(said(&memory, {untold, note}, false), (texts{untold.text, note.text}));
  EXPECT_EQ(said(&memory, {untold, note}, false), texts{note.text});
  EXPECT_EQ(said(&memory, {}, false), texts{});
  EXPECT_EQ(said(&memory, {list, untold}, false), (texts{list.text, untold.text}));
}

TEST(PassJournal, ALineOfTheJournalIsOneLineOfText) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"Q: set to 120mm", "Q: set to 120mm"},
      {"Failed to create a custom paper.\n/etc/cups/ppd/Q.ppd: Input/output error",
       "Failed to create a custom paper. /etc/cups/ppd/Q.ppd: Input/output error"},
      // A model name of a PPD, which anyone in lpadmin may write.
      {"This ModelName(X\r\x1b[2Kset\x7f) is not supported",
       "This ModelName(X\\x0d\\x1b[2Kset\\x7f) is not supported"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
      {"latin1 caf\xe9, cut \xe2\x82, overlong \xc0\xaf, surrogate \xed\xa0\x80",
       "latin1 caf\\xe9, cut \\xe2\\x82, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_text(c.text), c.line) << c.line;
}

}  // namespace
