// Undoing the row filters of one 8192-pixel row, the width of the large maps, for each
// filter type and pixel size, with the instructions chosen when the program runs and with
// the baseline ones.
//
// Arguments of each benchmark: the filter type and the bytes per pixel.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "png/unfilter.h"

namespace plantscatter {
namespace {

constexpr size_t kWidth = 8192;

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

template <bool kNewest>
void BM_Unfilter(benchmark::State& state) {
  const auto filter = static_cast<uint8_t>(state.range(0));
  const auto bpp = static_cast<size_t>(state.range(1));
  const size_t size = kWidth * bpp;
  const std::vector<uint8_t> above = random_bytes(size, 7);
  std::vector<uint8_t> row = random_bytes(size, 8);
  // The row is unfiltered again and again in place: its bytes change, which Paeth and the
  // others do not care about.
  for (auto _ : state) {
    if (kNewest) {
      unfilter_row(filter, row.data(), above.data(), size, bpp);
    } else {
      unfilter_row_baseline(filter, row.data(), above.data(), size, bpp);
    }
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/pixel"] = benchmark::Counter(
      static_cast<double>(kWidth),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void filters_and_pixel_sizes(benchmark::internal::Benchmark* b) {
  for (int filter = kFilterSub; filter <= kFilterPaeth; ++filter) {
    for (int bpp : {3, 4}) b->Args({filter, bpp});
  }
}

BENCHMARK(BM_Unfilter<true>)->Apply(filters_and_pixel_sizes);
BENCHMARK(BM_Unfilter<false>)->Apply(filters_and_pixel_sizes);

}  // namespace
}  // namespace plantscatter
