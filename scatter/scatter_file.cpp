#include "scatter/scatter.h"

#include <new>
#include <utility>

#include "scatter/plant_memory.h"

namespace plantscatter {

bool scatter_png_file(const std::filesystem::path& path, const PlantCounts& counts, Random& rng,
                      const DecodeLimits& limits, ScatterResult* result, std::string* error,
                      const ProgressFn& progress) {
  if (!check_counts(counts, error) || !check_counts_fit(counts, error)) return false;
  // The decoder uses both cores: it inflates on a second thread and hands the rows to the
  // sampler on this one, whose running out of memory comes out of the decode as bad_alloc.
  PlantSampler sampler(counts, rng);
  uint32_t width = 0, height = 0;

  struct SizeSpy final : PixelSink {
    PixelSink* next;
    uint32_t* width;
    uint32_t* height;
    void begin(uint32_t w, uint32_t h, int channels) override {
      *width = w;
      *height = h;
      next->begin(w, h, channels);
    }
    void pixels(const PixelRun& run) override { next->pixels(run); }
  } spy;
  spy.next = &sampler;
  spy.width = &width;
  spy.height = &height;

  DecodeOptions options;
  options.limits = limits;
  if (progress) {
    options.progress = [&](uint64_t done, uint64_t total) {
      return progress(total ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
  }

  bool decoded = false;
  try {
    decoded = stream_png_file(path, spy, error, options);
  } catch (const std::bad_alloc&) {
    *error = plant_memory_message(counts);
    return false;
  }
  if (!decoded) return false;

  ScatterResult out;
  out.width = width;
  out.height = height;
  try {
    if (!sampler.finish(&out.plants, error)) return false;
  } catch (const std::bad_alloc&) {
    *error = plant_memory_message(counts);
    return false;
  }
  *result = std::move(out);
  return true;
}

}  // namespace plantscatter
