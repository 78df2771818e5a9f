// Feeds arbitrary bytes through the whole in-memory run: the keyword
// values, the length check, the model lookup, the geometry and the rewrite.
// Input: the length argument, a line feed, then the PPD's bytes.
// Besides crashes and sanitizer reports, it checks that
//  - a failed rewrite leaves no output;
//  - the output differs from the input only inside the six replaced values,
//    and those hold exactly what printf would have formatted;
//  - rewriting the output again with the same page gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "paper/length.h"
#include "paper/models.h"
#include "ppd/keyword_values.h"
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

std::string without(std::string_view text, const replaced_values& replaced, bool output_side) {
  std::string kept;
  std::size_t from = 0;
  for (const replaced_value& value : replaced) {
    const std::size_t at = output_side ? value.output_at : value.input_at;
    const std::size_t size = output_side ? value.output_size : value.input_size;
    require(at >= from && at + size <= text.size(), "replaced values in file order");
    kept.append(text.substr(from, at - from));
    from = at + size;
  }
  kept.append(text.substr(from));
  return kept;
}

void check_rewrite(std::string_view ppd, const page_geometry& page) {
  std::string output;
  output.reserve(ppd.size() + 1024);
  std::string err;
  replaced_values replaced;
  if (!rewrite_custom_paper(ppd, page, &output, &err, &replaced)) {
    require(output.empty(), "a failed rewrite leaves no output");
    require(!err.empty(), "a failed rewrite says why");
    return;
  }
  require(err.empty(), "a successful rewrite says nothing");
  require(output.size() <= ppd.size() + 1024, "output within the reserved room");
  require(without(ppd, replaced, false) == without(output, replaced, true),
          "only the six values change");

  const std::string size_mm = printf_text("%dmm * %dmm", page.width_mm, page.height_mm);
  const std::string size_pts = printf_text("%d %d", page.width_pts, page.height_pts);
  const std::string area =
      printf_text("%.1f %.1f %.1f %.1f", page.imageable_left, page.imageable_bottom,
                  page.imageable_right, page.imageable_top);
  const std::string expected[] = {size_mm, size_pts, size_mm, size_pts, area, size_pts};
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    require(output.substr(replaced[i].output_at, replaced[i].output_size) == expected[i],
            "each value holds what printf gives");
  }

  std::string again;
  again.reserve(output.size() + 1024);
  require(rewrite_custom_paper(output, page, &again, &err), "a rewritten file rewrites again");
  require(again == output, "rewriting is idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  // An argument reaches the tool as a C string.
  const std::string argument(input.substr(0, newline).substr(0, input.find('\0')));
  const std::string_view ppd = input.substr(newline + 1);

  std::string err;
  int32_t max_media_height = 0;
  paper_length length;
  std::string_view model_name;
  page_geometry page;
  if (read_max_media_height(ppd, &max_media_height, &err) &&
      check_paper_length(argument, max_media_height, &length, &err) &&
      read_model_name(ppd, &model_name, &err) &&
      lookup_page_geometry(model_name, length, &page, &err)) {
    check_rewrite(ppd, page);
  } else {
    require(!err.empty(), "a failed stage says why");
    // Keep the rewriter busy on inputs that fail earlier, with a page from
    // the table and a length taken from the input.
    const paper_model& model = paper_models[size % paper_models.size()];
    check_rewrite(ppd, compute_page_geometry(model, {static_cast<int32_t>(size % 4000) + 1,
                                                     static_cast<int32_t>(size % 11000) + 3}));
  }
  return 0;
}
