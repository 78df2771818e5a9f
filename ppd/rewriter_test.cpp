// SPDX-License-Identifier: Apache-2.0
#include "ppd/rewriter.h"

#include "ppd/test_entries.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// 72 mm wide (204 points), 100 mm long (284 points), no margins.
const page_geometry receipt{204, 284, 72, 100, 0.0, 0.0, 204.0, 284.0};

const std::string& entries = custom_paper_entries;

// What entries becomes for receipt: 200mm turns into 100mm and 567 points into 284, in both the
// page size and the region entry. The imageable area gains one decimal per number, while the size
// pairs stay whole numbers.
const std::string rewritten =
    "*PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 100mm): "
    "\"<</PageSize[204 284]/ImagingBBox null>>setpagedevice\"\n"
    "*PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 100mm): "
    "\"<</PageSize[204 284]/ImagingBBox null>>setpagedevice\"\n"
    "*ImageableArea SELECTPAPERXXMM: \"0.0 0.0 204.0 284.0\"\n"
    "*PaperDimension SELECTPAPERXXMM: \"204 284\"\n";

// Built by appending: g++ 12 sees a false overlap in an inlined replace().
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // Searching resumes behind each match in the source text, so what was put in is not searched
  // again. That lets "\n" become "\r\n", which itself holds "\n". The searched text must not be
  // empty: it would be found at start over and over.
  std::string result;
  std::size_t start = 0;
  for (std::size_t at = 0; (at = text.find(from, start)) != std::string_view::npos;
       start = at + from.size()) {
    result.append(text.substr(start, at - start)).append(to);
  }
  // The tail behind the last match, or the whole text when nothing matched.
  return result.append(text.substr(start));
}

// One side stays empty: a rewrite that succeeds is expected to leave error alone, and one that
// fails leaves output unset.
struct outcome {
  std::string output;
  std::string error;
};

outcome rewrite(const std::string& input, const page_geometry& page = receipt) {
  outcome result;
  value_edits edits;
  if (rewrite_custom_paper(input, page, &edits, &result.error)) {
    // The edits hold offsets into input, so they fit this very text and no other.
    result.output = apply_edits(input, edits);
  } else {
    EXPECT_TRUE(edits.empty()) << "a failed rewrite must leave no edits";
  }
  return result;
}

}  // namespace

TEST(RewriteCustomPaper, ReplacesTheSixValuesAndKeepsEveryOtherByte) {
  // The s suffix keeps the length of the literal. Without it the string would end at the NUL, and
  // the bytes behind it would drop out of the test.
  const std::string head = "*PPD-Adobe: \"4.3\"\r\n*%\0comment with a NUL\n"s;
  // Its keys match too, but the single forward pass has its values from the first entries, so 3 3
  // and 1mm must survive.
  const std::string second_entry =
      "*PageSize SELECTPAPERXXMM/Custom Paper Size(1mm * 1mm): \"<</PageSize[3 3]>>\"\n";
  // The empty values make edits with old_size 0, which insert without removing. With (x) and [1]
  // the new values outgrow the old ones, so the text behind them has to move up.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", entries, rewritten},
      {"around", head + entries + "*End\n", head + rewritten + "*End\n"},
      {"CRLF", replace_all(entries, "\n", "\r\n"), replace_all(rewritten, "\n", "\r\n")},
      {"empty old values",
       replace_all(replace_all(replace_all(entries, "(72mm * 200mm)", "()"), "[204 567]", "[]"),
                   "\"0 0 204 567\"", "\"\""),
       rewritten},
      {"later custom entry untouched", entries + second_entry, rewritten + second_entry},
      {"longer values",
       replace_all(replace_all(entries, "(72mm * 200mm)", "(x)"), "[204 567]", "[1]"), rewritten},
  };
  for (const auto& c : cases) {
    const outcome result = rewrite(c.input);
    EXPECT_EQ(result.error, "") << c.name;
    EXPECT_EQ(result.output, c.expected) << c.name;
  }
}

TEST(RewriteCustomPaper, FormatsTheImageableAreaWithOneDecimal) {
  page_geometry page = receipt;
  page.imageable_left = 0.25;  // halfway cases round to even, as printf does
  // A true tie, since 1.75 is exact in binary: it goes to the even digit, 1.8, while 0.25 goes
  // down to 0.2.
  page.imageable_bottom = 1.75;
  // No tie: it rounds up past the whole number, and the decimal must still be written, as 204.0.
  page.imageable_right = 203.96;
  page.imageable_top = 283.5;
  const outcome result = rewrite(entries, page);
  EXPECT_NE(result.output.find("*ImageableArea SELECTPAPERXXMM: \"0.2 1.8 204.0 283.5\"\n"),
            std::string::npos)
      << result.output;
}

TEST(RewriteCustomPaper, ReportsTheEntryThatCannotBeRewritten) {
  const std::string page_size = "*PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): ";
  const std::string page_region = "*PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): ";
  const std::string code = "\"<</PageSize[204 567]/ImagingBBox null>>setpagedevice\"\n";
  const std::string area = "*ImageableArea SELECTPAPERXXMM: \"0 0 204 567\"\n";
  const std::string dimension = "*PaperDimension SELECTPAPERXXMM: \"204 567\"\n";
  // Each input leaves out, moves or damages a piece. The pass looks for page size, region,
  // imageable area and paper dimension in that order, and the message names the entry at which it
  // gets stuck. That can be a later one than the damaged entry, when an earlier search ran on into
  // the next entry.
  const struct {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {"no page size", page_region + code + area + dimension,
       "The format of *PageSize is different"},
      // The searches are not confined to a line: the region's parentheses
      // are taken, and the region's key is then behind the pass.
      {"page size without parentheses",
       "*PageSize SELECTPAPERXXMM/Custom Paper Size: " + code + page_region + code + area +
           dimension,
       "The format of *PageRegion is different"},
      {"no page size code at all", page_size + "\"x\"\n" + area + dimension,
       "The format of *PageSize is different"},
      {"page size code taken from the region entry",
       page_size + "\"x\"\n" + page_region + code + area + dimension,
       "The format of *PageRegion is different"},
      {"no page region", page_size + code + area + dimension,
       "The format of *PageRegion is different"},
      {"page region code without its bracket",
       page_size + code + page_region + "\"<</PageSize 1\"\n",
       "The format of *PageRegion is different"},
      {"imageable area before the region", page_size + code + area + page_region + code + dimension,
       "The format of *ImageableArea is different"},
      {"imageable area unquoted",
       page_size + code + page_region + code + "*ImageableArea SELECTPAPERXXMM: 0 0 1 1\n",
       "The format of *ImageableArea is different"},
      {"no paper dimension", page_size + code + page_region + code + area,
       "The format of *PaperDimension is different"},
      {"paper dimension not closed",
       page_size + code + page_region + code + area + "*PaperDimension SELECTPAPERXXMM: \"204 5\n",
       "The format of *PaperDimension is different"},
      // Keys found inside the value the previous edit replaced.
      {"page size code inside the translation",
       "*PageSize SELECTPAPERXXMM/Custom Paper Size(a<</PageSize[1 2]b): \"c\"\n" + page_region +
           code + area + dimension,
       "The format of *PageSize is different"},
      {"imageable area inside the region's size pair",
       page_size + code + page_region +
           "\"<</PageSize[*ImageableArea SELECTPAPERXXMM: \"1\"]>>\"\n" + dimension,
       "The format of *ImageableArea is different"},
  };
  for (const auto& c : cases) {
    // Only the message is compared here; rewrite() itself checks that a failure left no edits.
    EXPECT_EQ(rewrite(c.input).error, c.error) << c.name;
  }
}

TEST(RewriteCustomPaper, TellsWhereTheValuesWere) {
  std::string error;
  value_edits edits;
  ASSERT_TRUE(rewrite_custom_paper(entries, receipt, &edits, &error));
  // The pairs stand in file order, which the edits must keep, since the pieces of the new text are
  // cut in one run from front to back.
  const struct {
    std::string_view old_value;
    std::string_view new_value;
  } expected[] = {{"72mm * 200mm", "72mm * 100mm"},       {"204 567", "204 284"},
                  {"72mm * 200mm", "72mm * 100mm"},       {"204 567", "204 284"},
                  {"0 0 204 567", "0.0 0.0 204.0 284.0"}, {"204 567", "204 284"}};
  // Ends the test on a mismatch, because the loop below indexes expected by the number of edits.
  ASSERT_EQ(edits.size(), std::size(expected));
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // Offsets count in the old text and are not shifted by earlier edits. The imageable area grows
    // from 11 to 19 bytes, yet the paper dimension behind it is still found at its old place.
    EXPECT_EQ(entries.substr(edits[i].at, edits[i].old_size), expected[i].old_value) << i;
    EXPECT_EQ(edits[i].text, expected[i].new_value) << i;
  }
}
