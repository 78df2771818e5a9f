// SPDX-License-Identifier: Apache-2.0
#include "cups/ipp_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the high byte first, the order IPP uses for its numbers: 0x0406 becomes the bytes 04 06.
// Bits above the low sixteen are masked off, so a length over 65535 would be written wrongly.
std::string u16(int value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// Lays out one attribute as tag, name length, name, value length, value, each length in two bytes.
// "attributes-charset" with "utf-8" takes 1 + 2 + 18 + 2 + 5 = 28 bytes.
std::string attribute(char tag, const std::string& name, const std::string& value) {
  return std::string(1, tag) + u16(static_cast<int>(name.size())) + name +
         u16(static_cast<int>(value.size())) + value;
}

// An IPP answer: version, status, request-id, then the operation group.
std::string ipp_answer(int status, const std::string& message = "") {
  // The literals hold zero bytes, so their lengths are given; read as C strings they would end at
  // the first zero and shift everything after them.
  std::string body = std::string("\x02\x00", 2) + u16(status) + std::string("\0\0\0\1", 4);
  body += '\x01';
  body += attribute('\x47', "attributes-charset", "utf-8");
  // Without a message the attribute is left out altogether, which makes refusal_words fall back on
  // the status's name.
  if (!message.empty()) body += attribute('\x41', "status-message", message);
  body += '\x04';  // a printer group, whose attributes are not ours
  body += attribute('\x42', "printer-name", "Receipt");
  body += '\x03';
  return body;
}

// The length counts the body alone, not the headers or the blank line before it.
std::string with_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(IppMessage, TheQueueIsNamedInAUri) {
  EXPECT_EQ(printer_uri_of("Receipt_80-b.x~"), "ipp://localhost/printers/Receipt_80-b.x~");
  // Encoding works byte by byte, so the two UTF-8 bytes of é give two escapes. The slash must be
  // escaped too, or the name would split into two path segments.
  EXPECT_EQ(printer_uri_of("a b/c%\xC3\xA9"), "ipp://localhost/printers/a%20b%2Fc%25%C3%A9");
}

TEST(IppMessage, ARequestAsTheSchedulerReadsIt) {
  const std::string uri = "ipp://localhost/printers/Q";
  const std::string ask = ipp_request(ipp_operation::get_printer_attributes, uri,
                                      {auth_scheme::peer_credentials, "root", {}});
  // Nine bytes: version (2), operation (2), request-id (4) and the tag that opens the operation
  // group (1). The attributes' order matters, as the whole request is compared below.
  const std::string body = std::string("\x02\x00\x00\x0B\0\0\0\1\x01", 9) +
                           attribute('\x47', "attributes-charset", "utf-8") +
                           attribute('\x48', "attributes-natural-language", "en") +
                           attribute('\x45', "printer-uri", uri) +
                           attribute('\x42', "requesting-user-name", "root") +
                           attribute('\x44', "requested-attributes", "printer-name") + "\x03";
  EXPECT_EQ(ask,
            "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
            "Authorization: PeerCred root\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);

  const std::string change = ipp_request(ipp_operation::cups_add_modify_printer, uri,
                                         {auth_scheme::local_certificate, "root", "0a1b2c"});
  EXPECT_TRUE(change.starts_with("POST /admin/ HTTP/1.1\r\n")) << change;
  EXPECT_NE(change.find("\r\nAuthorization: Local 0a1b2c\r\n"), std::string::npos) << change;
  EXPECT_EQ(change.find("requested-attributes"), std::string::npos);
  // The operation code follows the version directly, so 0x4003 is looked for as 40 03 right after
  // 02 00.
  EXPECT_NE(change.find(std::string("\x02\x00\x40\x03", 4)), std::string::npos);
  // Default credentials have no scheme and an empty user, so both the header and the user
  // attribute must be absent.
  const std::string anonymous = ipp_request(ipp_operation::get_printer_attributes, uri, {});
  EXPECT_EQ(anonymous.find("Authorization"), std::string::npos);
  EXPECT_EQ(anonymous.find("requesting-user-name"), std::string::npos);
}

TEST(IppMessage, AnswersReadAndWorded) {
  const std::string chunked_body = ipp_answer(0x0000);
  // Empty words mean the wording isn't checked, and ipp_status counts only in rows whose shape is
  // ipp. Rows that don't name a connection expect it to be kept.
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
    answer_shape shape;
    int ipp_status;
    std::string words;
    connection_after connection = connection_after::kept;
  } cases[] = {
      {"success, by its length", with_length(ipp_answer(0x0000)), true, answer_shape::ipp, 0, ""},
      {"success, chunked",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" +
           [&] {
             // Chunk sizes are bare hex. The 63-byte body is cut into 58 ("3a") and 5, which
             // splits the value "Receipt", so the reader has to join chunks before it parses
             // attributes.
             char size[16];
             std::snprintf(size, sizeof size, "%zx", chunked_body.size() - 5);
             return std::string(size) + "\r\n" + chunked_body.substr(0, chunked_body.size() - 5) +
                    "\r\n5\r\n" + chunked_body.substr(chunked_body.size() - 5) + "\r\n0\r\n\r\n";
           }(),
       true, answer_shape::ipp, 0, ""},
      {"no such queue, in its words",
       with_length(ipp_answer(0x0406, "The printer does not exist.")), true, answer_shape::ipp,
       0x0406, "The printer does not exist."},
      {"a refusal without words", with_length(ipp_answer(0x0401)), true, answer_shape::ipp, 0x0401,
       "client-error-forbidden"},
      {"a status without a name", with_length(ipp_answer(0x04FE)), true, answer_shape::ipp, 0x04FE,
       "IPP status 0x04FE"},
      {"refused before IPP",
       "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true,
       answer_shape::http_only, 0, "Unauthorized", connection_after::closed},
      {"an answer that keeps the connection",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
           std::to_string(ipp_answer(0).size()) + "\r\n\r\n" + ipp_answer(0),
       true, answer_shape::ipp, 0, ""},
      {"cut short", with_length(ipp_answer(0)).substr(0, 100), false, answer_shape::malformed, 0,
       "the scheduler's answer could not be read"},
      {"an attribute past the end",
       with_length(ipp_answer(0).substr(0, 12) + "\x47\x00\x40" + "attr"), true,
       answer_shape::malformed, 0, "the scheduler's answer could not be read"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, answer_shape::malformed, 0,
       "the scheduler's answer could not be read"},
      // Whole as far as it will ever be: no more bytes make it readable.
      {"a length that is not a number",
       "HTTP/1.1 200 OK\r\nContent-Length: 12 bytes\r\n\r\n" + ipp_answer(0x0000), true,
       answer_shape::malformed, 0, "the scheduler's answer could not be read"},
      // Without a length, it ends with the connection.
      {"no length", "HTTP/1.1 200 OK\r\n\r\n" + ipp_answer(0x0000), false, answer_shape::ipp, 0, "",
       connection_after::closed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_is_whole(c.bytes), c.whole) << c.name;
    // Read even when the answer isn't whole: the row without a length is never whole by its bytes,
    // yet still parses as IPP.
    const scheduler_answer answer = read_answer(c.bytes);
    EXPECT_EQ(answer.shape, c.shape) << c.name;
    if (c.shape != answer_shape::malformed) {
      EXPECT_EQ(answer.connection, c.connection) << c.name;
    }
    if (c.shape == answer_shape::ipp) {
      EXPECT_EQ(answer.ipp_status, c.ipp_status) << c.name;
      // Holds because 0 is the only success status in the table; ipp_succeeded accepts up to
      // 0x00FF, so a row with 0x0001 would need another expectation here.
      EXPECT_EQ(ipp_succeeded(answer.ipp_status), c.ipp_status == 0) << c.name;
    }
    if (!c.words.empty()) {
      EXPECT_EQ(refusal_words(answer), c.words) << c.name;
    }
  }
}

}  // namespace
