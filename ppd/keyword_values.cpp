// SPDX-License-Identifier: Apache-2.0
#include "ppd/keyword_values.h"

#include <algorithm>
#include <limits>

#include "base/find_text.h"

#include "base/c_integer.h"

// Reads quoted values that follow a keyword in a PPD's text. read_quoted_value searches and
// returns a status, read_keyword turns a failure into the keyword's own message, and the two
// public readers supply keyword and messages. *value is written only when a value is found.
quoted_value_status read_quoted_value(std::string_view text, std::string_view keyword,
                                      std::string_view* value) {
  const std::size_t at = find_text(text, keyword);
  if (at == std::string_view::npos) return quoted_value_status::absent;
  // The quotes may stand on a later line: "*MaxMediaHeight: 850" followed by "*Next: \"12\"" gives
  // 12.
  const std::size_t open = find_text(text, "\"", at);
  if (open == std::string_view::npos) return quoted_value_status::malformed;
  const std::size_t close = find_text(text, "\"", open + 1);
  if (close == std::string_view::npos) return quoted_value_status::malformed;
  // In "*MaxMediaHeight: \"850\"" the quotes are at 17 and 21, so the length is 21 - 17 - 1 = 3.
  const std::size_t length = close - open - 1;
  if (length > max_value_length) return quoted_value_status::malformed;
  *value = text.substr(open + 1, length);
  return quoted_value_status::found;
}

int32_t parse_points(std::string_view text) {
  // The clamp works on 64 bits, before the cast: 4294967296 becomes 2147483647, where a bare cast
  // would give 0.
  const int64_t value = read_c_integer(text).value_or(0);
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

namespace {

// A keyword's value, or the keyword's own message for each way it can fail.
struct keyword_messages {
  std::string_view absent;
  std::string_view malformed;
};

bool read_keyword(std::string_view ppd_text, std::string_view keyword,
                  const keyword_messages& messages, std::string_view* value, std::string* error) {
  switch (read_quoted_value(ppd_text, keyword, value)) {
    case quoted_value_status::absent:
      *error = messages.absent;
      return false;
    case quoted_value_status::malformed:
      *error = messages.malformed;
      return false;
    case quoted_value_status::found:
      break;
  }
  return true;
}

}  // namespace

bool read_max_media_height(std::string_view ppd_text, int32_t* max_media_height,
                           std::string* error) {
  std::string_view value;
  if (!read_keyword(ppd_text, "*MaxMediaHeight:",
                    {"*MaxMediaHeight cannot detected from the PPD file",
                     "The format of *MaxMediaHeight is different"},
                    &value, error)) {
    return false;
  }
  *max_media_height = parse_points(value);
  // A quoted value without digits succeeds too, and gives 0.
  return true;
}

// The name is a view into ppd_text and keeps its spaces, which matter because models are compared
// by the whole name.
bool read_model_name(std::string_view ppd_text, std::string_view* model_name, std::string* error) {
  return read_keyword(
      ppd_text, "*ModelName:",
      {"*ModelName cannot be detected from the PPD file", "The format of *ModelName is different"},
      model_name, error);
}
