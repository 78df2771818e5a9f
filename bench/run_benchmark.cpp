// The in-memory run (keyword values, length check, model lookup, geometry
// and rewrite) on generated PPDs of about 4 KB, 1 MB and 64 MB: a fixture
// padded with comment and option lines before and after the custom paper
// entries, so that every search crosses padding.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ppd_file.h"
#include "paper/length.h"
#include "paper/models.h"
#include "ppd/keyword_values.h"
#include "ppd/rewriter.h"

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

bool in_memory_run(const std::string& ppd_text, std::string* output_text) {
  std::string err;
  int32_t max_media_height = 0;
  paper_length length;
  std::string_view model_name;
  page_geometry page;
  return reserve_output(ppd_text.size(), output_text, &err) &&
         read_max_media_height(ppd_text, &max_media_height, &err) &&
         check_paper_length("100", max_media_height, &length, &err) &&
         read_model_name(ppd_text, &model_name, &err) &&
         lookup_page_geometry(model_name, length, &page, &err) &&
         rewrite_custom_paper(ppd_text, page, output_text, &err);
}

void BM_InMemoryRun(benchmark::State& state) {
  const std::string ppd_text = generated_ppd(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh output each time, allocated as the tool allocates it.
    std::string output_text;
    if (!in_memory_run(ppd_text, &output_text)) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(output_text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(ppd_text.size()));
}

}  // namespace

BENCHMARK(BM_InMemoryRun)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
