/*
 * Counts a map's pixels per plant type by feeding rows of pixels through CensusSink, either from
 * an Image in memory (each row passed as a run of 4-channel pixels) or from a PNG file decoded by
 * stream_png_file. begin() must come first because it clears the counts and records the size.
 * pixels() then adds to them, choosing the 3- or 4-channel loop for each run.
 */
#include "scatter/census.h"

namespace plantscatter {

namespace {

// A pixel is tested for a type's exact key colour first, and near_plant_type is asked only when
// that returns 0, so each pixel counts at most once. Type id N lands at index N - 1. Only
// 4-channel pixels with alpha 0 count as transparent.
template <int kChannels>
void count_run(const PixelRun& run, MapCensus* census) {
  const uint8_t* p = run.pixels;
  for (uint32_t i = 0; i < run.count; ++i, p += kChannels) {
    const bool transparent = kChannels == 4 && p[kChannels - 1] == 0;
    if (const int id = match_plant_type(p[0], p[1], p[2]); id != 0) {
      TypeCensus& type = census->types[static_cast<size_t>(id - 1)];
      ++type.exact;
      type.exact_transparent += transparent;
    } else if (const int near = near_plant_type(p[0], p[1], p[2]); near != 0) {
      TypeCensus& type = census->types[static_cast<size_t>(near - 1)];
      ++type.near;
      type.near_transparent += transparent;
    }
  }
}

}  // namespace

void CensusSink::begin(uint32_t width, uint32_t height, int /*channels*/) {
  // Clearing the whole census drops the counts of any picture streamed earlier through the same
  // sink.
  census_ = MapCensus{};
  census_.width = width;
  census_.height = height;
}

void CensusSink::pixels(const PixelRun& run) {
  if (run.channels == 4) {
    count_run<4>(run, &census_);
  } else {
    count_run<3>(run, &census_);
  }
}

MapCensus census_image(const Image& image) {
  CensusSink sink;
  sink.begin(image.width, image.height, 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    sink.pixels(PixelRun{y, 0, 1, image.width, 4, image.row(y)});
  }
  return sink.census();
}

bool census_png_file(const std::filesystem::path& path, const DecodeLimits& limits,
                     MapCensus* census, std::string* error, const ProgressFn& progress) {
  CensusSink sink;
  DecodeOptions options;
  options.limits = limits;
  if (progress) {
    // Turns byte counts into a fraction for the caller, 50 of 200 giving 0.25, and reports 1.0
    // when the total is 0.
    options.progress = [&](uint64_t done, uint64_t total) {
      return progress(total ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
  }
  // On failure `census` is left as it was.
  if (!stream_png_file(path, sink, error, options)) return false;
  *census = sink.census();
  return true;
}

}  // namespace plantscatter
