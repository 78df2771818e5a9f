// SPDX-License-Identifier: Apache-2.0
#include "report/pass_journal.h"

#include <array>
#include <set>

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned least = 0;  // the least code point of that length: no overlong forms
  // C0 and C1 could only begin overlong forms, and F5 and above only code points past 0x10FFFF, so
  // none of them is taken as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for E2 82 AC it is 0x0F, leaving 2, and six bits
  // from each following byte make 0x20AC.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < least || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::vector<report_line> lines_to_say(said_failures* said, const std::vector<report_line>& lines,
                                      pass_reach reach) {
  std::vector<report_line> to_say;
  std::set<std::string> met;
  for (const report_line& line : lines) {
    if (line.key.empty()) {  // a note of a moment: said each time
      to_say.push_back(line);
      continue;
    }
    met.insert(line.key);
    if (line.weight == line_weight::done || line.weight == line_weight::routine) {
      said->standing.erase(line.key);
      if (line.weight == line_weight::done) to_say.push_back(line);
      continue;
    }
    // A key met for the first time gets an entry with empty text, so a line with any text differs
    // from it and is said.
    said_failure& standing = said->standing[line.key];
    if (standing.text != line.text) to_say.push_back(line);
    standing = {line.text, line.judge};
  }
  // Runs after the loop, once met is complete. A named_queues pass without "list" drops that
  // every_pass failure, while an unmet "queue big" judged by pass_of_its_queue stays until a done
  // or routine line clears it or an every_queue pass does not meet it.
  std::erase_if(said->standing, [&](const auto& entry) {
    return !met.contains(entry.first) &&
           (reach == pass_reach::every_queue || entry.second.judge == line_judge::every_pass);
  });
  return to_say;
}

std::string journal_text(std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
      line += ' ';
      ++at;
    } else if (byte >= 0x20 && byte < 0x7F) {
      line += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = byte >= 0x80 ? utf8_length(text, at) : 0) {
      line.append(text.substr(at, length));
      at += length;
    } else {
      line += "\\x";
      line += hex[byte >> 4];
      line += hex[byte & 0xF];
      // Only one byte is passed, so the rest of a broken sequence is judged anew: a cut E2 82
      // becomes \xe2, then \x82.
      ++at;
    }
  }
  return line;
}
