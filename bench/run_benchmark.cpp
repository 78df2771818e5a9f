// SPDX-License-Identifier: Apache-2.0
// The in-memory run (keyword values, length check, model lookup, geometry
// and rewrite) on PPDs of about 4 KB, 1 MB and 64 MB: a fixture padded with
// comment and option lines before and after the custom paper entries, so
// that every search crosses padding.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ppd/custom_paper.h"

namespace {

// The fixture padded by the script the tests and the other benchmarks use.
std::string generated_ppd(std::size_t bytes) {
  const std::string command =
      "'" PADDED_PPD "' '" FIXTURE_DIR "/vq-k20-80.ppd' " + std::to_string(bytes);
  std::string text;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return text;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
    text.append(buffer, got);
  }
  if (::pclose(out) != 0) text.clear();
  return text;
}

void BM_InMemoryRun(benchmark::State& state) {
  const std::string ppd_text = generated_ppd(static_cast<std::size_t>(state.range(0)));
  if (ppd_text.empty()) state.SkipWithError("the padded PPD could not be made");
  for (auto _ : state) {
    custom_paper_plan plan;
    std::string error;
    if (plan_custom_paper(ppd_text, "100", &plan, &error) != plan_outcome::planned) {
      state.SkipWithError("the run failed");
    }
    benchmark::DoNotOptimize(plan.edits.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(ppd_text.size()));
}

}  // namespace

BENCHMARK(BM_InMemoryRun)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
