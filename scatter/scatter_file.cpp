#include "scatter/scatter.h"

#include <new>
#include <utility>

#include "plants/utf8_path.h"
#include "scatter/census.h"
#include "scatter/plant_memory.h"

namespace plantscatter {

bool scatter_png_file(const std::filesystem::path& path, const PlantCounts& counts, Random& rng,
                      const DecodeLimits& limits, ScatterResult* result, std::string* error,
                      const ProgressFn& progress, const PlantSpacings& spacings) {
  if (!check_counts(counts, error) || !check_counts_fit(counts, error) ||
      !check_spacings(spacings, error)) {
    return false;
  }
  // The decoder uses both cores: it inflates (or runs libpng) on a second thread and hands
  // the rows to the sampler on this one.
  PlantSampler sampler(counts, rng, spacings);
  uint32_t width = 0, height = 0;

  // Notes the picture's size and stops sampling, without throwing through the decoder,
  // when the sampler runs out of memory.
  struct GuardedSink final : PixelSink {
    PixelSink* next;
    uint32_t* width;
    uint32_t* height;
    bool out_of_memory = false;
    void begin(uint32_t w, uint32_t h, int channels) override {
      *width = w;
      *height = h;
      next->begin(w, h, channels);
    }
    void pixels(const PixelRun& run) override {
      if (out_of_memory) return;
      try {
        next->pixels(run);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
  } sink;
  sink.next = &sampler;
  sink.width = &width;
  sink.height = &height;

  DecodeOptions options;
  options.limits = limits;
  if (progress) {
    options.progress = [&](uint64_t done, uint64_t total) {
      return !sink.out_of_memory &&
             progress(total ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
  } else {
    options.progress = [&](uint64_t, uint64_t) { return !sink.out_of_memory; };
  }

  // With spacings, a type that used up the candidates held from one read takes more from
  // another read of the map.
  ScatterResult out;
  try {
    bool first = true;
    while (first || sampler.wants_another_pass()) {
      first = false;
      const bool decoded = stream_png_file(path, sink, error, options);
      if (sink.out_of_memory) throw std::bad_alloc();
      if (!decoded) return false;
    }

    std::array<uint64_t, kPlantTypeCount> available{};
    for (const PlantType& type : kPlantTypes) {
      available[static_cast<size_t>(type.id - 1)] = sampler.available(type.id);
    }
    if (!PlantSampler::shortage_message(counts, available).empty()) {
      // Failing anyway: another read finds the near misses that may explain the shortage.
      const std::string map_name = utf8_from_path(path);
      MapCensus census;
      std::string census_error;
      std::array<uint64_t, kPlantTypeCount> near{};
      const bool counted = census_png_file(path, limits, &census, &census_error);
      for (size_t i = 0; counted && i < near.size(); ++i) near[i] = census.types[i].near;
      *error =
          PlantSampler::shortage_message(counts, available, map_name, counted ? &near : nullptr);
      return false;
    }

    out.width = width;
    out.height = height;
    if (!sampler.finish(&out.plants, error)) return false;
    out.transparent = sampler.transparent_plants();
  } catch (const std::bad_alloc&) {
    *error = plant_memory_message(counts);
    return false;
  }
  *result = std::move(out);
  return true;
}

}  // namespace plantscatter
