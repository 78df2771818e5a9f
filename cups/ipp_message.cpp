// SPDX-License-Identifier: Apache-2.0
#include "cups/ipp_message.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "base/ascii.h"

namespace {

// Value tags and group delimiters of RFC 8010.
constexpr char operation_attributes_tag = 0x01;
// Tags below 0x10 delimit groups and stand alone; the others here each open an attribute, followed
// by its name and value with their lengths. read_ipp relies on that split.
constexpr char end_of_attributes_tag = 0x03;
constexpr char uri_tag = 0x45;
constexpr char charset_tag = 0x47;
constexpr char language_tag = 0x48;
constexpr char keyword_tag = 0x44;
constexpr char name_tag = 0x42;

// A URI's escapes and an unnamed status, in capitals.
constexpr std::string_view hex_digits = "0123456789ABCDEF";

// Used by refusal_words when the answer brought no message of its own. The size must match the
// entries: a larger one would leave a pair of 0 and an empty name at the end, and status 0 would
// then be given as no words at all.
constexpr std::array<std::pair<int, std::string_view>, 25> status_names{{
    {0x0400, "client-error-bad-request"},
    {0x0401, "client-error-forbidden"},
    {0x0402, "client-error-not-authenticated"},
    {0x0403, "client-error-not-authorized"},
    {0x0404, "client-error-not-possible"},
    {0x0405, "client-error-timeout"},
    {0x0406, "client-error-not-found"},
    {0x0407, "client-error-gone"},
    {0x0408, "client-error-request-entity-too-large"},
    {0x0409, "client-error-request-value-too-long"},
    {0x040A, "client-error-document-format-not-supported"},
    {0x040B, "client-error-attributes-or-values-not-supported"},
    {0x040C, "client-error-uri-scheme-not-supported"},
    {0x040D, "client-error-charset-not-supported"},
    {0x040E, "client-error-conflicting-attributes"},
    {0x0500, "server-error-internal-error"},
    {0x0501, "server-error-operation-not-supported"},
    {0x0502, "server-error-service-unavailable"},
    {0x0503, "server-error-version-not-supported"},
    {0x0504, "server-error-device-error"},
    {0x0505, "server-error-temporary-error"},
    {0x0506, "server-error-not-accepting-jobs"},
    {0x0507, "server-error-busy"},
    {0x0508, "server-error-job-canceled"},
    {0x0509, "server-error-multiple-document-jobs-not-supported"},
}};

// Compared as ASCII ranges rather than with isalnum, whose answer depends on the locale. Whatever
// fails here, "/" and "%" included, is escaped by printer_uri_of.
bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// High byte first, as IPP's integers are. Only the low 16 bits are written, so a length passed
// here must be at most 65535.
void put_u16(std::string* out, std::size_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

// Writes the layout read_ipp takes apart: tag, name length, name, value length, value. For
// attributes-charset that is 47, 00 12, the 18 letters, 00 05, "utf-8".
void put_attribute(std::string* out, char tag, std::string_view name, std::string_view value) {
  out->push_back(tag);
  put_u16(out, name.size());
  out->append(name);
  put_u16(out, value.size());
  out->append(value);
}

// The caller makes sure that at + 1 is within bytes. The casts keep a byte of 0x80 or more from
// turning negative and spoiling the other half; 04 06 gives 0x0406.
int u16_at(std::string_view bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// The value of a header, named without regard to case; empty if absent.
std::string_view header(std::string_view headers, std::string_view name) {
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    const std::size_t colon = line.find(':');
    // The first match wins. A line without a colon, such as a status line, is passed over.
    if (colon != std::string_view::npos && equal_ignoring_ascii_case(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      return value;
    }
    if (end == std::string_view::npos) break;
    headers.remove_prefix(end + 2);
  }
  return {};
}

// The body of a chunked answer, joined; false if it is cut short.
bool dechunked(std::string_view body, std::string* out) {
  // Each round takes one chunk: from "4\r\nabcd\r\n0\r\n\r\n" the first appends abcd and drops it
  // with its line end, and the second finds size 0 and returns true. Trailers after the last chunk
  // are not read.
  for (;;) {
    const std::size_t end = body.find("\r\n");
    if (end == std::string_view::npos) return false;
    std::size_t size = 0;
    const std::string_view digits = body.substr(0, end);
    // Parsing stops at the first character that is no hex digit, so an extension after the size is
    // ignored: "1A;x" is 26.
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (error != std::errc() || stop == digits.data()) return false;
    body.remove_prefix(end + 2);
    if (size == 0) return true;
    if (body.size() < size + 2) return false;
    out->append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

// The two callers read these differently: answer_is_whole goes on waiting at to_the_end, while
// read_answer takes the bytes it has as the whole body.
enum class body_extent {
  whole,       // as long as its length or its chunks say
  to_the_end,  // neither says: it ends with the connection
  partial,     // more is to come
  malformed,   // a length no more bytes would mend
};

// An answer's body, from its headers and the bytes after them: joined when
// chunked, else cut to its Content-Length.
body_extent body_of(std::string_view headers, std::string_view rest, std::string* joined,
                    std::string_view* body) {
  // Chunking is looked at first, so a Content-Length beside it has no say. The body then points
  // into joined, which the caller must keep alive and unchanged while it uses the body.
  if (equal_ignoring_ascii_case(header(headers, "Transfer-Encoding"), "chunked")) {
    if (!dechunked(rest, joined)) return body_extent::partial;
    *body = *joined;
    return body_extent::whole;
  }
  const std::string_view length = header(headers, "Content-Length");
  if (length.empty()) {
    *body = rest;
    return body_extent::to_the_end;
  }
  std::size_t size = 0;
  const auto [end, bad] = std::from_chars(length.data(), length.data() + length.size(), size);
  // The number must fill the whole value: "12x", or one too large for size_t, is malformed rather
  // than read in part.
  if (bad != std::errc() || end != length.data() + length.size()) return body_extent::malformed;
  if (rest.size() < size) return body_extent::partial;
  *body = rest.substr(0, size);
  return body_extent::whole;
}

// The IPP answer's status and status-message; false if it is not one.
bool read_ipp(std::string_view ipp, scheduler_answer* answer) {
  // The fixed head: two bytes of version, two of status, four of request-id. Attributes start at
  // 8.
  if (ipp.size() < 8) return false;
  answer->ipp_status = u16_at(ipp, 2);
  std::size_t at = 8;
  while (at < ipp.size()) {
    const char tag = ipp[at++];
    if (tag == end_of_attributes_tag) return true;
    if (static_cast<unsigned char>(tag) < 0x10) continue;  // another group begins
    // Lengths are checked against what is left, ipp.size() - at, which cannot wrap because at
    // never passes the end.
    if (ipp.size() - at < 2) return false;
    const auto name_size = static_cast<std::size_t>(u16_at(ipp, at));
    at += 2;
    if (ipp.size() - at < name_size + 2) return false;
    const std::string_view name = ipp.substr(at, name_size);
    at += name_size;
    const auto value_size = static_cast<std::size_t>(u16_at(ipp, at));
    at += 2;
    if (ipp.size() - at < value_size) return false;
    // Further values of one attribute come with an empty name, so they do not match here and are
    // stepped over like the rest.
    if (name == "status-message") answer->status_message = ipp.substr(at, value_size);
    at += value_size;
  }
  // The bytes ran out before the end tag. The status may be filled in by now, but the caller
  // leaves the shape unset.
  return false;
}

}  // namespace

std::string printer_uri_of(std::string_view queue) {
  std::string uri = "ipp://localhost/printers/";
  for (const char c : queue) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and above
    // too. UTF-8 is escaped byte by byte: "ü" becomes %C3%BC.
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(c)) {
      uri += c;
    } else {
      uri += '%';
      uri += hex_digits[byte >> 4];
      uri += hex_digits[byte & 0xF];
    }
  }
  return uri;
}

std::string ipp_request(ipp_operation operation, std::string_view printer_uri,
                        const credentials& from) {
  const std::string_view user = from.user;
  std::string body{0x02, 0x00};  // IPP/2.0
  put_u16(&body, static_cast<std::size_t>(operation));
  // A list of bytes, since a string literal would end at its first zero.
  body.append({0x00, 0x00, 0x00, 0x01});  // request-id
  body.push_back(operation_attributes_tag);
  // IPP wants the charset first and the natural language second in the operation group, so keep
  // this order.
  put_attribute(&body, charset_tag, "attributes-charset", "utf-8");
  put_attribute(&body, language_tag, "attributes-natural-language", "en");
  put_attribute(&body, uri_tag, "printer-uri", printer_uri);
  if (!user.empty()) put_attribute(&body, name_tag, "requesting-user-name", user);
  if (operation == ipp_operation::get_printer_attributes) {
    put_attribute(&body, keyword_tag, "requested-attributes", "printer-name");
  }
  body.push_back(end_of_attributes_tag);

  // The body is built before the head because Content-Length needs its size.
  std::string request = "POST ";
  request += operation == ipp_operation::get_printer_attributes ? "/" : "/admin/";
  request += " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n";
  switch (from.scheme) {
    case auth_scheme::none:
      break;
    case auth_scheme::local_certificate:
      request += "Authorization: Local " + from.certificate + "\r\n";
      break;
    case auth_scheme::peer_credentials:
      request += "Authorization: PeerCred " + std::string(user) + "\r\n";
      break;
  }
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return request + body;
}

bool answer_is_whole(std::string_view bytes) {
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  std::string joined;
  std::string_view body;
  // The head is cut after the last header's line end, and the body starts past the blank line. The
  // status line stays in the part searched for headers, where it matches no name asked for.
  const body_extent extent =
      body_of(bytes.substr(0, head_end + 2), bytes.substr(head_end + 4), &joined, &body);
  // A malformed length counts as whole, since waiting for more bytes would not help. A body that
  // ends with the connection is never whole here: only the reader can see that end.
  return extent == body_extent::whole || extent == body_extent::malformed;
}

scheduler_answer read_answer(std::string_view bytes) {
  scheduler_answer answer;
  // "HTTP/1.1 200 OK": the version, a status of three digits, its words.
  const std::size_t head_end = bytes.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, so a shorter first line has no room for a status. The space
  // at 8 fixes the status at 9 to 11 and its words from 13.
  const std::size_t line_end = bytes.find("\r\n");
  if (head_end == std::string_view::npos || !bytes.starts_with("HTTP/1.") || line_end < 12 ||
      bytes[8] != ' ') {
    return answer;
  }
  const std::string_view status = bytes.substr(9, 3);
  const auto [stop, error] =
      std::from_chars(status.data(), status.data() + status.size(), answer.http_status);
  if (error != std::errc() || stop != status.data() + status.size()) return answer;
  if (line_end > 13) answer.reason = bytes.substr(13, line_end - 13);
  // Runs through the last header's line end. With no headers at all, line_end equals head_end and
  // this is empty.
  const std::string_view headers = bytes.substr(line_end + 2, head_end - line_end);
  if (equal_ignoring_ascii_case(header(headers, "Connection"), "close") ||
      bytes.starts_with("HTTP/1.0")) {
    answer.connection = connection_after::closed;
  }
  // The body of any other status is not read; refusal_words then goes by the HTTP reason or
  // number.
  if (answer.http_status != 200) {
    answer.shape = answer_shape::http_only;
    return answer;
  }
  std::string joined;
  std::string_view body;
  switch (body_of(headers, bytes.substr(head_end + 4), &joined, &body)) {
    case body_extent::whole:
      break;
    case body_extent::to_the_end:
      // The body's end was the connection's end, whatever the headers said, so no further request
      // can go over it.
      answer.connection = connection_after::closed;
      break;
    case body_extent::partial:
    case body_extent::malformed:
      return answer;
  }
  // The shape says only that the answer could be read: an IPP status that reports an error gets it
  // too.
  if (read_ipp(body, &answer)) answer.shape = answer_shape::ipp;
  return answer;
}

std::string refusal_words(const scheduler_answer& answer) {
  if (answer.shape == answer_shape::malformed) return "the scheduler's answer could not be read";
  if (answer.shape == answer_shape::http_only) {
    return answer.reason.empty() ? "HTTP status " + std::to_string(answer.http_status)
                                 : answer.reason;
  }
  // The scheduler's own words come first, then the status's standard name, then its number.
  if (!answer.status_message.empty()) return answer.status_message;
  for (const auto& [status, name] : status_names) {
    if (status == answer.ipp_status) return std::string(name);
  }
  std::string words = "IPP status 0x";
  // Four digits from the highest down, zeros kept: 0x0480, which has no name above, ends as "IPP
  // status 0x0480".
  for (int shift = 12; shift >= 0; shift -= 4) {
    words += hex_digits[(answer.ipp_status >> shift) & 0xF];
  }
  return words;
}
