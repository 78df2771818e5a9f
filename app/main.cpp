#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/ppd_file.h"
#include "paper/length.h"
#include "paper/models.h"
#include "ppd/keyword_values.h"
#include "ppd/rewriter.h"

namespace {

int fail(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  return 255;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string err;
  if (argc != 3) return fail(std::string(argument_error) + std::string(usage_text));

  std::string ppd_path;
  ppd_file ppd;
  std::string output_text;
  if (!form_ppd_path(argv[1], &ppd_path, &err) || !load_ppd(ppd_path, &ppd, &err) ||
      !reserve_output(ppd.text.size(), &output_text, &err)) {
    return fail(err);
  }

  int32_t max_media_height = 0;
  paper_length length;
  std::string_view model_name;
  page_geometry page;
  if (!read_max_media_height(ppd.text, &max_media_height, &err) ||
      !check_paper_length(argv[2], max_media_height, &length, &err) ||
      !read_model_name(ppd.text, &model_name, &err) ||
      !lookup_page_geometry(model_name, length, &page, &err) ||
      !rewrite_custom_paper(ppd.text, page, &output_text, &err)) {
    return fail(err);
  }

  if (!store_ppd(ppd_path, ppd, output_text, &err)) return fail(err);
  std::fputs("Custom paper setting completion\n", stdout);
  return 0;
}
