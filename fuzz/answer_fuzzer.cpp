// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the reader of the scheduler's answers, which
// parses whatever its socket sends. Besides crashes and sanitizer reports,
// it checks that
//  - what follows a whole answer on the connection (the next answer) never
//    changes what is read of it;
//  - an IPP answer comes with HTTP status 200, and every answer that is
//    not a success has words for its refusal.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cups/ipp_message.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

bool same(const scheduler_answer& a, const scheduler_answer& b) {
  return a.shape == b.shape && a.connection == b.connection && a.http_status == b.http_status &&
         a.reason == b.reason && a.ipp_status == b.ipp_status &&
         a.status_message == b.status_message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const scheduler_answer answer = read_answer(bytes);
  if (answer_is_whole(bytes)) {
    const std::string followed =
        std::string(bytes) + "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
    require(answer_is_whole(followed), "a whole answer stays whole");
    require(same(read_answer(followed), answer), "the next answer changes nothing of this one");
  }
  if (answer.shape == answer_shape::ipp) require(answer.http_status == 200, "IPP only with 200");
  if (answer.shape != answer_shape::ipp || !ipp_succeeded(answer.ipp_status)) {
    require(!refusal_words(answer).empty(), "a refusal has words");
  }
  return 0;
}
