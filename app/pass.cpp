// SPDX-License-Identifier: Apache-2.0
#include "app/pass.h"

#include <sys/uio.h>

#include <string_view>
#include <vector>

#include "reapply/apply_kept.h"
#include "reapply/apply_report.h"
#include "report/pass_channel.h"
#include "store/io.h"

namespace {

bool send(int channel, const std::string& text) {
  const iovec whole{const_cast<char*>(text.data()), text.size()};
  return write_all(channel, {&whole, 1});
}

}  // namespace

bool send_pass(const site& where, opened_kept_lengths* kept, const pass_order& order, int channel) {
  // A pass killed after a store leaves the watch the queue that the next
  // pass reports set.
  const auto storing = [channel](std::string_view queue) { send(channel, encode_storing(queue)); };
  const apply_report report =
      apply_kept_lengths(where.ppd_directory, kept, order.scope,
                         {.unsure = order.unsure, .storing = storing}, order.scheduler);
  std::vector<report_line> lines = report_lines(where.state, report);
  // Said once by the watch, for as long as it stands.
  if (!order.unconfined.empty()) {
    lines.push_back({line_weight::note, "confinement", order.unconfined});
  }
  return send(channel, encode_pass_result({lines, worth_retrying(report)}));
}
