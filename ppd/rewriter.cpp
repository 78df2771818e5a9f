#include "ppd/rewriter.h"

#include <array>
#include <charconv>

namespace {

// Numbers are formatted without the locale: the PPD format wants a '.'.
std::string decimal(int32_t value) {
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return {buffer.data(), result.ptr};
}

// As "%.1f"; the page's points are far inside the buffer's reach.
std::string fixed_one_decimal(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 1);
  return {buffer.data(), result.ptr};
}

std::string size_in_mm(const page_geometry& page) {
  return decimal(page.width_mm) + "mm * " + decimal(page.height_mm) + "mm";
}

std::string size_in_points(const page_geometry& page) {
  return decimal(page.width_pts) + " " + decimal(page.height_pts);
}

std::string imageable_area(const page_geometry& page) {
  return fixed_one_decimal(page.imageable_left) + " " + fixed_one_decimal(page.imageable_bottom) +
         " " + fixed_one_decimal(page.imageable_right) + " " +
         fixed_one_decimal(page.imageable_top);
}

struct entry_edit {
  std::string_view key;
  std::string_view open_delimiter;
  std::string_view close_delimiter;
  std::string (*replacement)(const page_geometry&);
  bool then_page_size_code;
  std::string_view failure;
};

constexpr std::array<entry_edit, 4> entry_edits{{
    {"*PageSize SELECTPAPERXXMM/Custom Paper Size", "(", ")", size_in_mm, true,
     "The format of *PageSize is different\n"},
    {"*PageRegion SELECTPAPERXXMM/Custom Paper Size", "(", ")", size_in_mm, true,
     "The format of *PageRegion is different\n"},
    {"*ImageableArea SELECTPAPERXXMM:", "\"", "\"", imageable_area, false,
     "The format of *ImageableArea is different\n"},
    {"*PaperDimension SELECTPAPERXXMM:", "\"", "\"", size_in_points, false,
     "The format of *PaperDimension is different\n"},
}};

}  // namespace

int rewrite_delimited_value(rewrite_context& context) {
  const std::string_view text = context.ppd_text;
  const std::size_t key_at = text.find(context.key, context.search_cursor);
  // A key inside the value just replaced is no longer in the output: taking
  // it would copy backwards or drop the bytes in between.
  if (key_at == std::string_view::npos || key_at < context.copy_cursor) return -1;
  const std::size_t open_at = text.find(context.open_delimiter, key_at + context.key.size());
  if (open_at == std::string_view::npos) return -1;
  const std::size_t value_at = open_at + context.open_delimiter.size();
  const std::size_t close_at = text.find(context.close_delimiter, value_at);
  if (close_at == std::string_view::npos) return -1;

  context.output_text->append(text.substr(context.copy_cursor, value_at - context.copy_cursor));
  if (context.replaced_count < context.replaced.size()) {
    context.replaced[context.replaced_count++] = {
        value_at, close_at - value_at, context.output_text->size(), context.replacement.size()};
  }
  context.output_text->append(context.replacement);
  // The next search starts inside the old value, just after the opening
  // delimiter: the page size code may follow with no bytes in between.
  context.search_cursor = value_at;
  context.copy_cursor = close_at;
  return 0;
}

int rewrite_page_size_code(rewrite_context& context) {
  const std::string size_pair = size_in_points(context.page);
  context.key = "<</PageSize";
  context.open_delimiter = "[";
  context.replacement = size_pair;
  context.close_delimiter = "]";
  const int result = rewrite_delimited_value(context);
  context.replacement = {};  // size_pair ends here
  return result;
}

bool rewrite_custom_paper(std::string_view ppd_text, const page_geometry& page,
                          std::string* output_text, std::string* err, replaced_values* replaced) {
  rewrite_context context{.ppd_text = ppd_text, .output_text = output_text, .page = page};
  for (const entry_edit& entry : entry_edits) {
    const std::string replacement = entry.replacement(page);
    context.key = entry.key;
    context.open_delimiter = entry.open_delimiter;
    context.replacement = replacement;
    context.close_delimiter = entry.close_delimiter;
    if (rewrite_delimited_value(context) != 0 ||
        (entry.then_page_size_code && rewrite_page_size_code(context) != 0)) {
      output_text->clear();
      *err = entry.failure;
      return false;
    }
  }
  output_text->append(ppd_text.substr(context.copy_cursor));
  if (replaced != nullptr) *replaced = context.replaced;
  return true;
}
