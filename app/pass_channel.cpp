// SPDX-License-Identifier: Apache-2.0
#include "app/pass_channel.h"

#include <charconv>

namespace {

// "LENGTH:BYTES"
void put(std::string* out, std::string_view field) {
  *out += std::to_string(field.size());
  *out += ':';
  *out += field;
}

// Takes one field off the front of in: from "7:storing4:done" it gives "storing" and leaves
// "4:done". On false neither argument has been changed. The field is a view into the same text, so
// that text must outlive it.
bool take(std::string_view* in, std::string_view* field) {
  const std::size_t colon = in->find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = in->substr(0, colon);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // from_chars stops at the first character that is no digit, so "7x:" is caught by comparing end.
  // Subtracting from the size, rather than adding to length, keeps a huge length from overflowing.
  if (error != std::errc() || end != digits.data() + digits.size() ||
      length > in->size() - colon - 1) {
    return false;
  }
  *field = in->substr(colon + 1, length);
  in->remove_prefix(colon + 1 + length);
  return true;
}

}  // namespace

// For Receipt this gives "7:storing7:Receipt". Such records may be sent one after another, ahead
// of the result.
std::string encode_storing(std::string_view queue) {
  std::string out;
  put(&out, "storing");
  put(&out, queue);
  return out;
}

// A result without lines is "4:done3:end".
std::string encode_pass_result(const pass_result& result) {
  std::string out;
  put(&out, result.worth_retrying ? "retry" : "done");
  for (const report_line& line : result.lines) {
    const char weight = line.weight == line_weight::done   ? 'd'
                        : line.weight == line_weight::note ? 'n'
                                                           : 'f';
    // The braces make a string of these two characters; parentheses would take the first as a
    // repeat count.
    put(&out, std::string{weight, line.routine ? 'r' : '-'});
    put(&out, line.key);
    put(&out, line.text);
  }
  put(&out, "end");
  return out;
}

// On false, storing still holds the queues read before the text broke off, which is what a killed
// pass leaves behind.
bool decode_pass_result(std::string_view text, pass_result* result,
                        std::vector<std::string>* storing) {
  *result = {};
  storing->clear();
  std::string_view field;
  if (!take(&text, &field)) return false;
  while (field == "storing") {
    std::string_view queue;
    if (!take(&text, &queue)) return false;
    storing->emplace_back(queue);
    if (!take(&text, &field)) return false;
  }
  if (field != "retry" && field != "done") return false;
  result->worth_retrying = field == "retry";
  for (;;) {
    if (!take(&text, &field)) return false;
    // The end marker must also be the last field. It has three characters, so it cannot be
    // mistaken for a two-character weight field.
    if (field == "end") return text.empty();
    if (field.size() != 2 || (field[1] != 'r' && field[1] != '-')) return false;
    report_line line;
    switch (field[0]) {
      case 'd':
        line.weight = line_weight::done;
        break;
      case 'n':
        line.weight = line_weight::note;
        break;
      case 'f':
        line.weight = line_weight::failure;
        break;
      default:
        return false;
    }
    line.routine = field[1] == 'r';
    std::string_view key;
    std::string_view line_text;
    if (!take(&text, &key) || !take(&text, &line_text)) return false;
    line.key = key;
    line.text = line_text;
    result->lines.push_back(std::move(line));
  }
}
