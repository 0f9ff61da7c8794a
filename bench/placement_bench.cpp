// Spaced placement alone: candidates offered in random order over a patch of an 8192-pixel
// map, as the sampler offers a type's pixels in key order, until the count is placed. The
// job is the one the bench times, 100,000 plants 6 pixels apart, on a square patch where
// greedy placement fits about as many more as on that type's pixels of the generated map
// (the plants are four fifths of the room).
//
// Reported: time per candidate offered (items per second counts candidates).
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "plants/count_text.h"
#include "scatter/spacing.h"

namespace plantscatter {
namespace {

constexpr uint32_t kMapSide = 8192;
constexpr uint32_t kPatchSide = 2600;
constexpr int kType = 7;
constexpr int64_t kCount = 100'000;

void BM_SpacedPlacement(benchmark::State& state) {
  // Distinct pixels of the patch in random order; far more than placing takes.
  std::vector<uint32_t> order(uint64_t{kPatchSide} * kPatchSide);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  PlantSpacings spacings;
  spacings[kType] = 6 * kSpacingUnit;
  PlantCounts counts;
  counts[kType] = kCount;
  int64_t offered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SpacedPlacement placement(spacings, counts, kMapSide, kMapSide);
    state.ResumeTiming();
    constexpr size_t kAhead = 16;  // as the sampler fetches ahead
    size_t i = 0;
    for (; placement.placed(kType) < static_cast<uint64_t>(kCount); ++i) {
      if (i == order.size()) {
        state.SkipWithError("the patch has no room for the plants");
        return;
      }
      if (i + kAhead < order.size()) {
        const uint32_t next = order[i + kAhead];
        placement.prefetch(next % kPatchSide + 1000, next / kPatchSide + 1000, kType);
      }
      placement.try_place(order[i] % kPatchSide + 1000, order[i] / kPatchSide + 1000, kType);
    }
    offered += static_cast<int64_t>(i);
  }
  state.SetItemsProcessed(offered);
}
BENCHMARK(BM_SpacedPlacement)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plantscatter
