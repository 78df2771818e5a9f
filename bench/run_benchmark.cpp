// SPDX-License-Identifier: Apache-2.0
// The in-memory run (keyword values, length check, model lookup, geometry
// and rewrite) on generated PPDs of about 4 KB, 1 MB and 64 MB: a fixture
// padded with comment and option lines before and after the custom paper
// entries, so that every search crosses padding.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ppd/custom_paper.h"

namespace {

std::string padding(std::size_t bytes, int seed) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    if (i % 5 == 4) {
      text += "*Darkness D" + std::to_string(seed) + "_" + std::to_string(i) + "/Darkness " +
              std::to_string(i) + ": \"<</cupsCompression " + std::to_string(i % 30) +
              ">>setpagedevice\"\n";
    } else {
      text += "*% Padding " + std::to_string(i) + ": a comment line, as a large PPD has many.\n";
    }
  }
  return text;
}

// The fixture with padding spliced in before the custom entries and at the end.
std::string generated_ppd(std::size_t bytes) {
  std::ifstream in(FIXTURE_DIR "/vq-k20-80.ppd", std::ios::binary);
  std::stringstream fixture;
  fixture << in.rdbuf();
  const std::string base = fixture.str();
  const std::size_t split = base.find("*OpenUI *PageSize");
  const std::size_t room = bytes > base.size() ? bytes - base.size() : 0;
  return base.substr(0, split) + padding(room / 2, 1) + base.substr(split) + padding(room / 2, 2);
}

void BM_InMemoryRun(benchmark::State& state) {
  const std::string ppd_text = generated_ppd(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    custom_paper_plan plan;
    std::string err;
    if (!plan_custom_paper(ppd_text, "100", &plan, &err)) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(plan.edits.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(ppd_text.size()));
}

}  // namespace

BENCHMARK(BM_InMemoryRun)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
