// SPDX-License-Identifier: Apache-2.0
#pragma once

// LeakSanitizer, as the process ends, lists its threads in /proc and stops
// them with ptrace: a build with it lets the run do both, and no other.
#if defined(__SANITIZE_ADDRESS__)
#define ZOR_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_LEAK_CHECKED 1
#endif
#endif
