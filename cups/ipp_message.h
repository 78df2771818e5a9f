// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The two IPP requests a run makes of the local scheduler, and what it
// reads of the answers. Written here rather than asked of libcups, whose
// loading alone (with gnutls, Kerberos, Avahi) takes longer than a whole
// store of a small PPD.

enum class ipp_operation : uint16_t {
  get_printer_attributes = 0x000B,
  cups_add_modify_printer = 0x4003,
};

inline constexpr int ipp_not_found = 0x0406;

// "ipp://localhost/printers/QUEUE", the name percent-encoded.
std::string printer_uri_of(std::string_view queue);

// How a request proves who sends it, as CUPS's own clients do on the
// local socket: root by the scheduler's root certificate ("Local"), which
// the scheduler takes whatever its PeerCred setting; anyone by the
// credentials the scheduler reads off the socket ("PeerCred USER").
enum class auth_scheme { none, local_certificate, peer_credentials };

struct credentials {
  auth_scheme scheme = auth_scheme::none;
  std::string user;         // the requesting user's name
  std::string certificate;  // local_certificate: the certificate's text
};

// The whole HTTP/1.1 POST of one request about printer_uri: to "/" for
// attributes (only printer-name asked), to "/admin/" for a change, which
// needs credentials. The connection is kept for the next request.
std::string ipp_request(ipp_operation operation, std::string_view printer_uri,
                        const credentials& from);

enum class answer_shape {
  ipp,        // an HTTP 200 with an IPP answer: ipp_status holds
  http_only,  // another HTTP status: reason holds
  malformed,  // neither
};

// Whether the scheduler takes another request on the connection after
// this answer ("Connection: close" says not).
enum class connection_after { kept, closed };

struct scheduler_answer {
  answer_shape shape = answer_shape::malformed;
  connection_after connection = connection_after::kept;
  int http_status = 0;
  std::string reason;  // the HTTP status line's words
  int ipp_status = 0;
  std::string status_message;  // the IPP answer's own words, if it gave any
};

// Whether bytes hold a whole answer, by its length or its last chunk (or
// one whose length no more bytes would make readable): a scheduler that
// refuses may keep the connection open all the same.
bool answer_is_whole(std::string_view bytes);

// Reads a whole answer.
scheduler_answer read_answer(std::string_view bytes);

inline bool ipp_succeeded(int status) { return status >= 0 && status <= 0x00FF; }

// The scheduler's words for a refusal: its status-message, else the HTTP
// reason or the IPP status's name.
std::string refusal_words(const scheduler_answer& answer);
