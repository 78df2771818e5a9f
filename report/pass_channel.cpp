// SPDX-License-Identifier: Apache-2.0
#include "report/pass_channel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace {

// "LENGTH:BYTES"
void put(std::string* out, std::string_view field) {
  *out += std::to_string(field.size());
  *out += ':';
  *out += field;
}

// Takes one field off the front of *in: "4:done3:end" gives "done" and leaves "3:end". On failure
// *in and *field stay as they were.
bool take(std::string_view* in, std::string_view* field) {
  const std::size_t colon = in->find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = in->substr(0, colon);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The digits must fill everything before the colon, so "4x:" fails, and a sign fails because
  // length is unsigned. Subtracting on the right, where the colon is known to be inside *in, keeps
  // a huge length from overflowing a sum.
  if (error != std::errc() || end != digits.data() + digits.size() ||
      length > in->size() - colon - 1) {
    return false;
  }
  *field = in->substr(colon + 1, length);
  in->remove_prefix(colon + 1 + length);
  return true;
}

// Read both ways, by weight_letter and by decode_pass_result, so the two sides cannot disagree on
// a letter.
constexpr std::array<std::pair<char, line_weight>, 4> weights = {{
    {'d', line_weight::done},
    {'r', line_weight::routine},
    {'n', line_weight::note},
    {'f', line_weight::failure},
}};

char weight_letter(line_weight weight) {
  for (const auto& [letter, known] : weights) {
    if (known == weight) return letter;
  }
  return 'f';
}

}  // namespace

std::string encode_storing(std::string_view queue) {
  std::string out;
  put(&out, "storing");
  put(&out, queue);
  return out;
}

// A line takes three fields, as in "2:dq7:queue q6:Q: set": weight and judge letters, key, text.
std::string encode_pass_result(const pass_result& result) {
  std::string out;
  put(&out, result.worth_retrying ? "retry" : "done");
  for (const report_line& line : result.lines) {
    put(&out, std::string{weight_letter(line.weight),
                          line.judge == line_judge::pass_of_its_queue ? 'q' : 'e'});
    put(&out, line.key);
    put(&out, line.text);
  }
  // Without this last field a pass cut off between two lines would look complete.
  put(&out, "end");
  return out;
}

bool decode_pass_result(std::string_view text, pass_result* result,
                        std::vector<std::string>* storing) {
  *result = {};
  // Filled as the text is read and kept when a later field fails, so the caller can use it even
  // when the result is false.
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
    // Bytes after the end field make the whole text invalid.
    if (field == "end") return text.empty();
    if (field.size() != 2 || (field[1] != 'q' && field[1] != 'e')) return false;
    report_line line;
    const auto weight = std::find_if(weights.begin(), weights.end(), [&field](const auto& known) {
      return known.first == field[0];
    });
    if (weight == weights.end()) return false;
    line.weight = weight->second;
    line.judge = field[1] == 'q' ? line_judge::pass_of_its_queue : line_judge::every_pass;
    std::string_view key;
    std::string_view line_text;
    if (!take(&text, &key) || !take(&text, &line_text)) return false;
    // These assignments copy the bytes, so the result does not depend on text staying alive.
    line.key = key;
    line.text = line_text;
    result->lines.push_back(std::move(line));
  }
}
