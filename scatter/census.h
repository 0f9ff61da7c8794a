// A count of a map's pixels by plant type: those of each type's exact key colour, those
// that only come close to it (see near_plant_type()), and how many of each are fully
// transparent. It tells a user why a type has fewer pixels than the map seems to show.
#ifndef PLANTSCATTER_SCATTER_CENSUS_H_
#define PLANTSCATTER_SCATTER_CENSUS_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "plants/plant_types.h"
#include "png/image.h"
#include "png/png_decode.h"
#include "scatter/scatter.h"

namespace plantscatter {

struct TypeCensus {
  uint64_t exact = 0;              // pixels of the key colour: where plants may grow
  uint64_t exact_transparent = 0;  // of those, fully transparent (alpha 0)
  uint64_t near = 0;               // near misses: close to the key colour, not equal
  uint64_t near_transparent = 0;
  friend bool operator==(const TypeCensus&, const TypeCensus&) = default;
};

struct MapCensus {
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<TypeCensus, kPlantTypeCount> types{};  // index 0 is type 1

  const TypeCensus& type(int id) const { return types[static_cast<size_t>(id - 1)]; }
};

// Counts the pixels of a streamed picture.
class CensusSink final : public PixelSink {
 public:
  void begin(uint32_t width, uint32_t height, int channels) override;
  void pixels(const PixelRun& run) override;
  const MapCensus& census() const { return census_; }

 private:
  MapCensus census_;
};

MapCensus census_image(const Image& image);

// Reads the PNG file a few rows at a time.
bool census_png_file(const std::filesystem::path& path, const DecodeLimits& limits,
                     MapCensus* census, std::string* error, const ProgressFn& progress = {});

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_CENSUS_H_
