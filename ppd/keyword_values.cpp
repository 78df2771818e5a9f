#include "ppd/keyword_values.h"

#include <algorithm>
#include <limits>

#include "ppd/c_integer.h"

quoted_value_status read_quoted_value(std::string_view text, std::string_view keyword,
                                      std::string_view* value) {
  const std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return quoted_value_status::absent;
  const std::size_t open = text.find('"', at);
  if (open == std::string_view::npos) return quoted_value_status::malformed;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return quoted_value_status::malformed;
  const std::size_t length = close - open - 1;
  if (length > max_value_length) return quoted_value_status::malformed;
  *value = text.substr(open + 1, length);
  return quoted_value_status::found;
}

int32_t parse_points(std::string_view text) {
  const int64_t value = read_c_integer(text).value_or(0);
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool read_max_media_height(std::string_view ppd_text, int32_t* max_media_height, std::string* err) {
  std::string_view value;
  switch (read_quoted_value(ppd_text, "*MaxMediaHeight:", &value)) {
    case quoted_value_status::absent:
      *err = "*MaxMediaHeight cannot detected from the PPD file\n";
      return false;
    case quoted_value_status::malformed:
      *err = "The format of *MaxMediaHeight is different\n";
      return false;
    case quoted_value_status::found:
      break;
  }
  *max_media_height = parse_points(value);
  return true;
}

bool read_model_name(std::string_view ppd_text, std::string_view* model_name, std::string* err) {
  switch (read_quoted_value(ppd_text, "*ModelName:", model_name)) {
    case quoted_value_status::absent:
      *err = "*ModelName cannot be detected from the PPD file\n";
      return false;
    case quoted_value_status::malformed:
      *err = "The format of *ModelName is different\n";
      return false;
    case quoted_value_status::found:
      break;
  }
  return true;
}
