// SPDX-License-Identifier: Apache-2.0
#include "confine/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/said_of.h"

namespace {

// Far past the last capability of any kernel yet; prctl says where they end.
constexpr int most_capabilities = 64;

capabilities_result refused(const char* call) {
  return {capabilities_outcome::refused, said_of(call, errno)};
}

bool held(const __user_cap_data_struct (&data)[2]) {
  return std::any_of(std::begin(data), std::end(data), [](const __user_cap_data_struct& word) {
    return (word.effective | word.permitted | word.inheritable) != 0;
  });
}

}  // namespace

uint64_t capability_bits(kept_capabilities kept) {
  switch (kept) {
    case kept_capabilities::none:
      break;
    case kept_capabilities::store:
      return (1ULL << CAP_CHOWN) | (1ULL << CAP_FOWNER);
  }
  return 0;
}

capabilities_result drop_capabilities(kept_capabilities kept) {
  const uint64_t bits = capability_bits(kept);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return refused("capget");
  if (!held(data)) return {};
  // The bounding set first, while CAP_SETPCAP is still had. Without it
  // (a service whose bounding set is narrowed already), what is left there
  // comes back through no program: no_new_privs is set, and none can start.
  const bool may_bound = (data[0].effective & (1U << CAP_SETPCAP)) != 0;
  for (int capability = 0; may_bound && capability < most_capabilities; ++capability) {
    if ((bits & (1ULL << capability)) != 0) continue;
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      if (errno == EINVAL) break;  // past the kernel's last
      return refused("prctl");
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return refused("prctl");
  }
  for (int word = 0; word < 2; ++word) {
    const auto kept_word = static_cast<uint32_t>(bits >> (32 * word));
    data[word].effective &= kept_word;
    data[word].permitted &= kept_word;
    data[word].inheritable = 0;
  }
  if (::syscall(SYS_capset, &header, data) != 0) return refused("capset");
  return {capabilities_outcome::dropped, {}};
}
