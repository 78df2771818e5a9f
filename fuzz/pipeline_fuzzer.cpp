// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes through the whole in-memory run: the keyword
// values, the length check, the model lookup, the geometry and the rewrite.
// Input: the length argument, a line feed, then the PPD's bytes.
// Besides crashes and sanitizer reports, it checks that
//  - a failed rewrite gives no edits;
//  - the edited text differs from the input only inside the six replaced
//    values, and those hold exactly what printf would have formatted;
//  - rewriting the edited text again with the same page gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ppd/custom_paper.h"
#include "ppd/rewriter.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

// The values as printf formats them in the C locale: an oracle for ours.
std::string printf_text(const char* format, double a, double b, double c = 0, double d = 0) {
  char buffer[256];
  int length = 0;
  if (std::string_view(format) == "%.1f %.1f %.1f %.1f") {
    length = std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  } else {
    length = std::snprintf(buffer, sizeof buffer, format, static_cast<int>(a), static_cast<int>(b));
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

struct span {
  std::size_t at;
  std::size_t size;
};

std::string without(std::string_view text, const span* spans, std::size_t count) {
  std::string kept;
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    require(spans[i].at >= from && spans[i].at + spans[i].size <= text.size(),
            "replaced values in file order");
    kept.append(text.substr(from, spans[i].at - from));
    from = spans[i].at + spans[i].size;
  }
  kept.append(text.substr(from));
  return kept;
}

void check_rewrite(std::string_view ppd, const page_geometry& page) {
  std::string error;
  value_edits edits;
  if (!rewrite_custom_paper(ppd, page, &edits, &error)) {
    require(edits.empty(), "a failed rewrite gives no edits");
    require(!error.empty(), "a failed rewrite says why");
    return;
  }
  require(error.empty(), "a successful rewrite says nothing");
  require(edits.size() == 6, "six values replaced");
  const std::string output = apply_edits(ppd, edits);

  span old_spans[6];
  span new_spans[6];
  std::size_t shift = 0;  // how far the output has moved against the input
  for (std::size_t i = 0; i < edits.size(); ++i) {
    old_spans[i] = {edits[i].at, edits[i].old_size};
    new_spans[i] = {edits[i].at + shift, edits[i].text.size()};
    shift += edits[i].text.size() - edits[i].old_size;
  }
  require(without(ppd, old_spans, 6) == without(output, new_spans, 6),
          "only the six values change");

  const std::string size_mm = printf_text("%dmm * %dmm", page.width_mm, page.height_mm);
  const std::string size_pts = printf_text("%d %d", page.width_pts, page.height_pts);
  const std::string area =
      printf_text("%.1f %.1f %.1f %.1f", page.imageable_left, page.imageable_bottom,
                  page.imageable_right, page.imageable_top);
  const std::string expected[] = {size_mm, size_pts, size_mm, size_pts, area, size_pts};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    require(output.substr(new_spans[i].at, new_spans[i].size) == expected[i],
            "each value holds what printf gives");
  }

  value_edits again;
  require(rewrite_custom_paper(output, page, &again, &error), "a rewritten file rewrites again");
  require(apply_edits(output, again) == output, "rewriting is idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  // An argument reaches the tool as a C string.
  const std::string argument(input.substr(0, newline).substr(0, input.find('\0')));
  const std::string_view ppd = input.substr(newline + 1);

  custom_paper_plan plan;
  std::string error;
  if (plan_custom_paper(ppd, argument, &plan, &error) == plan_outcome::planned) {
    require(error.empty(), "a successful run says nothing");
    check_rewrite(ppd, plan.page);
  } else {
    require(!error.empty(), "a failed stage says why");
    // Keep the rewriter busy on inputs that fail earlier, with a page from
    // the table and a length taken from the input.
    const paper_model& model = paper_models[size % paper_models.size()];
    check_rewrite(ppd, compute_page_geometry(model, {static_cast<int32_t>(size % 4000) + 1,
                                                     static_cast<int32_t>(size % 11000) + 3}));
  }
  return 0;
}
