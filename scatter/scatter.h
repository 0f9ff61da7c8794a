// Placing plants: for each type, the requested number of distinct pixels of the type's key
// colour, each drawn uniformly from the type's pixels not chosen yet.
//
// The sampler gives every pixel of a type a pseudo-random key from a counter-based stream
// (seeded from the caller's Random) that depends only on the pixel's position, and keeps the
// pixels with the smallest keys, smallest first. For independent uniform keys that is exactly
// a uniform random ordered sample without replacement - the same distribution as drawing
// random pixels until enough of the right colour turn up - but it takes one pass over the
// picture, costs the same for a rare colour as for a common one, holds only a little more
// than the chosen pixels in memory, and gives the same result in whatever order the pixels
// arrive (streamed rows, interlace passes, or several threads).
#ifndef PLANTSCATTER_SCATTER_SCATTER_H_
#define PLANTSCATTER_SCATTER_SCATTER_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plants/count_text.h"
#include "plants/plant_types.h"
#include "png/image.h"
#include "png/png_decode.h"
#include "scatter/random.h"
#include "scatter/spacing.h"

namespace plantscatter {

// One placed plant: its pixel, counted from the map's top-left corner, and its type.
struct PlantRecord {
  uint32_t x = 0;
  uint32_t y = 0;
  int type_id = 0;
  friend bool operator==(const PlantRecord&, const PlantRecord&) = default;
};

// Refuses counts that cannot be processed: a negative count (its plants could not be placed,
// and the plant count would disagree with the plants listed).
bool check_counts(const PlantCounts& counts, std::string* error);

class PlantSampler final : public PixelSink {
 public:
  // Draws one stream key per type from `rng`, for all ten types in id order. With spacings
  // (see spacing.h) the sampler holds more candidates than plants, places them greedily in
  // key order, and may need the pixels more than once: see wants_another_pass().
  PlantSampler(const PlantCounts& counts, Random& rng, const PlantSpacings& spacings = {});

  // An empty sampler with the same counts and keys, to be fed other pixels of the same
  // picture (from another thread, say) and merged back.
  PlantSampler fork() const;

  void begin(uint32_t width, uint32_t height, int channels) override;
  void pixels(const PixelRun& run) override;

  // Takes over everything `other` (a fork of this sampler) has seen.
  void merge(PlantSampler&& other);

  // For a picture whose key-colour pixels are already counted (index 0 is type 1): lets
  // through only keys below a bound that leaves, with overwhelming odds, a little more than
  // each type's count, so the sampler holds barely more than the plants it keeps and never
  // has to shed any. The plants chosen are the same as without the bound, unless
  // complete() says otherwise afterwards.
  void expect(const std::array<uint64_t, kPlantTypeCount>& available);

  // After the pixels: false when a bound set by expect() turned out too tight for some type
  // (odds below one in a billion); the pixels must then be offered again to a new sampler
  // without bounds.
  bool complete() const;

  // The ten key-colour pixel counts of a run, added to `counts` (index 0 is type 1).
  static void count_pixels(const PixelRun& run, std::array<uint64_t, kPlantTypeCount>* counts);

  // The message refusing the types whose `available` pixels fall short of their counts, or
  // an empty text when none do. It names `map_name` unless that is empty; with `near`, the
  // near misses of each type's colour in the map (index 0 is type 1), a short type that
  // has some is told that they are close but not exact and how to paint them.
  static std::string shortage_message(const PlantCounts& counts,
                                      const std::array<uint64_t, kPlantTypeCount>& available,
                                      std::string_view map_name = {},
                                      const std::array<uint64_t, kPlantTypeCount>* near = nullptr);

  // With spacings, after every pixel of a pass has been seen: places the plants that the
  // candidates held so far allow, and returns true when a type ran out of them while its
  // map holds more. The pixels must then be offered once more (begin() again, then every
  // pixel, in any order), and this asked again. Without spacings, or once every type is
  // placed or refused, returns false and finish() gives the result. A map that changes
  // between passes is refused.
  bool wants_another_pass();

  // After every pixel has been seen: the plants in placement order (all of type 1 first,
  // then type 2, ...), or false with a message naming each type whose map holds fewer
  // pixels of its key colour than its count, or, with spacings, each type that could not be
  // placed at its spacing.
  bool finish(std::vector<PlantRecord>* plants, std::string* error);

  // Pixels of the type's key colour seen so far.
  uint64_t available(int type_id) const { return types_[static_cast<size_t>(type_id - 1)].seen; }

  // After finish(): how many of the plants of each type (index 0 is type 1) stand on fully
  // transparent pixels. Their colour counts as any other; this is for warning the user.
  const std::array<uint64_t, kPlantTypeCount>& transparent_plants() const { return transparent_; }

 private:
  // Set in a candidate's index when its pixel is fully transparent. Indexes stay below
  // 2^40 (a million by a million pixels), so the bit is free; it only breaks ties between
  // equal keys, the same way for every order of arrival.
  static constexpr uint64_t kTransparentBit = uint64_t{1} << 63;
  struct Candidate {
    uint64_t key;
    uint64_t index;  // y * width + x, and kTransparentBit
    friend bool operator<(const Candidate& a, const Candidate& b) {
      return a.key < b.key || (a.key == b.key && a.index < b.index);
    }
  };
  // Spaced types may hold millions of candidates.
  using Held = std::vector<Candidate, HugePageAllocator<Candidate>>;
  struct TypeState {
    uint64_t stream = 0;  // key of the type's pseudo-random stream
    uint64_t wanted = 0;  // 0 for types that are not sampled
    uint64_t seen = 0;
    Candidate limit{UINT64_MAX, UINT64_MAX};  // only candidates below it can still be chosen
    bool bounded = false;                     // limit set by expect(), not by shedding
    size_t capacity = 0;                      // kept is shed back to `keep` at this size
    uint64_t keep = 0;  // candidates held after shedding: `wanted`, or more with spacing
    Held kept;

    // With spacing. Candidates up to `floor` were taken in earlier passes.
    bool floored = false;
    Candidate floor{0, 0};
    bool collecting = true;  // takes candidates in this pass
    size_t ordered = 0;      // kept[0, ordered) is sorted
    size_t examined = 0;     // kept[0, examined) has been offered for placement
    // When placing: kept is split by key into stretches, each holding only keys below those
    // of the next, which end at these; the next one to be sorted.
    std::vector<size_t> coarse;
    size_t next_coarse = 0;
    uint64_t offered = 0;                            // candidates offered in every pass
    uint64_t pixels = 0;                             // pixels of the colour, from the first pass
    uint64_t recent_offered = 0, recent_placed = 0;  // over the latest stretch
    int reads = 0;  // further reads of the map asked for by this type
  };

  PlantSampler() = default;
  template <int kChannels>
  void sample_run(const PixelRun& run);
  static void shrink(TypeState& type);
  static void shrink_spaced(TypeState& type);
  static void drop_from_limit(TypeState& type);
  static void spread_by_key(TypeState& type, bool two_threads);
  static void order_more(TypeState& type);
  static void forget_held(TypeState& type);
  void make_room(TypeState& type, int type_id);
  bool place_held(TypeState& type, int type_id);
  void plan_pass(TypeState& type, int type_id);

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::array<TypeState, kPlantTypeCount> types_;
  std::array<uint64_t, kPlantTypeCount> transparent_{};

  // Spacing: the rule, what it means for each type, and the greedy placement so far.
  bool spaced_ = false;
  PlantSpacings spacings_;
  PlantCounts counts_;
  std::array<bool, kPlantTypeCount> constrained_{};
  std::array<double, kPlantTypeCount> footprint_{};
  int pass_ = 1;
  uint64_t delivered_ = 0;  // pixels offered in this pass
  int next_type_ = 1;       // the first type not placed yet
  std::optional<SpacedPlacement> placement_;
  std::vector<SpacingShortage> shortages_;
  std::string failure_;
};

// A scattered map: its size and the plants placed on it.
struct ScatterResult {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<PlantRecord> plants;
  // Plants of each type (index 0 is type 1) that stand on fully transparent pixels.
  std::array<uint64_t, kPlantTypeCount> transparent{};
};

// Progress of long work as a fraction from 0 to 1; returning false cancels.
using ProgressFn = std::function<bool(double fraction)>;

// Scatters over a decoded picture, using both cores on large pictures. The picture is not
// changed; see mark_plants(). A message refusing short types names `map_name` if given.
bool scatter_image(const Image& image, const PlantCounts& counts, Random& rng,
                   std::vector<PlantRecord>* plants, std::string* error,
                   const ProgressFn& progress = {}, const PlantSpacings& spacings = {},
                   std::string_view map_name = {});

// Scatters over a PNG file without holding the picture: the decoder inflates on a second
// thread while this one unfilters and samples (see DecodeOptions::parallel_min_bytes).
// Memory stays at a few rows plus the chosen plants (with spacings, plus the candidates
// examined; the map is read again when the first read held too few). When a type falls
// short, the file is read once more to count the near misses the message tells of.
bool scatter_png_file(const std::filesystem::path& path, const PlantCounts& counts, Random& rng,
                      const DecodeLimits& limits, ScatterResult* result, std::string* error,
                      const ProgressFn& progress = {}, const PlantSpacings& spacings = {});

// How many of each type's plants (index 0 is type 1) stand on fully transparent pixels.
std::array<uint64_t, kPlantTypeCount> transparent_plants(const Image& image,
                                                         std::span<const PlantRecord> plants);

// Paints every plant's pixel with the marker colour.
void mark_plants(Image* image, std::span<const PlantRecord> plants);

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_SCATTER_H_
