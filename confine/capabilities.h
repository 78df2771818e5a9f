// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

// Root's capabilities, given up but for what an action uses: from the
// effective, permitted and inheritable sets, the ambient set and the
// bounding set, so that nothing (no program, no file capability) brings
// one back.

enum class kept_capabilities {
  none,   // what only reads: --show, --dry-run, --forget
  store,  // a store: a new file's owner and group (CAP_CHOWN), then its mode,
          // ACL and times once it is another's (CAP_FOWNER)
};

// The capabilities' bits that each keeps.
uint64_t capability_bits(kept_capabilities kept);

enum class capabilities_outcome {
  dropped,
  had_none,  // not root, and no capability to give up
  refused,   // a step failed: error says which
};

struct capabilities_result {
  capabilities_outcome outcome = capabilities_outcome::had_none;
  std::string error;  // "CALL: REASON"
};

capabilities_result drop_capabilities(kept_capabilities kept);
