// Plants that keep their distance: a minimum spacing per plant type.
//
// A type's spacing D is its plant's footprint diameter in pixels. Two plants of types a and b
// stand at least (D_a + D_b) / 2 apart, measured between pixel centres; two plants of one type
// at least D apart. Types are placed in ascending order; within a type the candidates come in
// the sampler's key order, and a candidate is skipped when it stands closer than that to any
// plant placed before it. With every spacing 0 nothing is ever skipped, so the plants are
// exactly those of the plain sampler.
//
// Spacings are held in millionths of a pixel: decimal text such as 2.5 or 0.1 is held exactly,
// and whether a pair is too close is decided in whole numbers.
#ifndef PLANTSCATTER_SCATTER_SPACING_H_
#define PLANTSCATTER_SCATTER_SPACING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plants/count_text.h"
#include "plants/plant_types.h"

namespace plantscatter {

// Millionths of a pixel in a pixel.
inline constexpr int64_t kSpacingUnit = 1'000'000;
// Larger spacings act as this one, which is more than any distance within a map that can be
// read (maps are at most 1,000,000 pixels wide and high).
inline constexpr int64_t kMaxSpacing = int64_t{10'000'000} * kSpacingUnit;

// Each type's spacing in millionths of a pixel; index 0 is type 1. 0 (the default) is none.
struct PlantSpacings {
  std::array<int64_t, kPlantTypeCount> micro{};

  int64_t& operator[](int type_id) { return micro[static_cast<size_t>(type_id - 1)]; }
  int64_t operator[](int type_id) const { return micro[static_cast<size_t>(type_id - 1)]; }

  // Whether some type has a spacing above 0.
  bool any() const;
};

// The command line's rule: digits, optionally followed by "." and one to six more digits
// ("8", "2.5", "0.125"). Anything else, a sign included, is refused. Values above
// kMaxSpacing are held as kMaxSpacing.
bool parse_spacing(std::string_view text, int64_t* micro);

// The window field's lenient rule, like count_from_text(): leading blanks and tabs are
// skipped, one sign is taken, then digits with at most one "." among them are read until
// the first other character; decimals past the sixth are dropped. Text that holds no number
// yields 0. A "-" yields a negative value, which check_spacings() refuses.
int64_t spacing_from_text(std::string_view text);

// A spacing as the shortest decimal text: "8", "2.5", "0.000001", "-3".
std::string spacing_text(int64_t micro);

// Refuses negative spacings, with one line per type.
bool check_spacings(const PlantSpacings& spacings, std::string* error);

// Plants with spacings a and b (millionths of a pixel, 0 to kMaxSpacing) whose pixel centres
// are less than (a + b) / 2 apart are too close. Since squared distances between pixel
// centres are whole numbers, that is: too close when the squared distance is below the
// number returned, the square of (a + b) / 2 rounded up.
uint64_t too_close_below(int64_t a_micro, int64_t b_micro);

// How many candidates greedy placement is expected to examine to place `wanted` plants of a
// type with `pixels` pixels when each plant shuts out `footprint` further pixels, with a
// margin; at most `pixels`.
uint64_t expected_candidates(uint64_t wanted, double footprint, uint64_t pixels);

// Division by a divisor fixed ahead, through its reciprocal: exact for numerators below
// 2^52, and several times quicker than a division where many are made.
class Divider {
 public:
  Divider() = default;
  explicit Divider(uint64_t divisor)
      : divisor_(divisor), reciprocal_(1.0 / static_cast<double>(divisor)) {}

  uint64_t divisor() const { return divisor_; }
  uint64_t operator()(uint64_t n) const {
    // The rounded product is within 1 of the quotient.
    uint64_t q = static_cast<uint64_t>(static_cast<double>(n) * reciprocal_);
    if (q * divisor_ > n) {
      --q;
    } else if (n - q * divisor_ >= divisor_) {
      ++q;
    }
    return q;
  }

 private:
  uint64_t divisor_ = 1;
  double reciprocal_ = 1.0;
};

// Division of numbers below 2^23 (pixel positions) by a divisor below 2^17 fixed ahead: a
// multiplication and a shift.
class SmallDivider {
 public:
  SmallDivider() = default;
  explicit SmallDivider(uint32_t divisor) : multiplier_((uint64_t{1} << 40) / divisor + 1) {}

  // With m = floor(2^40 / d) + 1 = (2^40 + e) / d for some 0 < e <= d, n * m / 2^40 exceeds
  // n / d by less than n / 2^40, which is below 1 / d while n * d < 2^40: too little to
  // reach the next whole number.
  uint32_t operator()(uint32_t n) const {
    return static_cast<uint32_t>((uint64_t{n} * multiplier_) >> 40);
  }

 private:
  uint64_t multiplier_ = uint64_t{1} << 40;
};

// Memory for a large table: on Linux it asks for huge pages, so that filling it takes a page
// fault per 2 MiB instead of per 4 KiB, and reads all over it do not also miss the
// processor's page tables.
void* allocate_huge(size_t bytes);
void free_huge(void* memory, size_t bytes);

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_huge(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { free_huge(p, n * sizeof(T)); }
  // Elements that resize() adds are default-initialized: a large table that is written
  // before it is read is not first filled with zeros.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

// Greedy placement: candidates are offered type by type, in ascending type order, and each is
// placed unless it stands too close to a plant placed before it. Placed plants are kept in
// per-type grids of cells at least as wide as the largest distance any later candidate must
// keep from them, so a candidate is checked against the plants of at most nine cells a type.
class SpacedPlacement {
 public:
  struct Spot {
    uint32_t x;
    uint32_t y;
    int type_id;
  };

  // `wanted` (index 0 is type 1) says which types take part: a type with a count of 0 is
  // never offered and never constrains another.
  SpacedPlacement(const PlantSpacings& spacings, const PlantCounts& wanted, uint32_t width,
                  uint32_t height);

  // Whether a candidate of the type can be refused at all: false when neither the type nor a
  // type placed before it has a spacing, so that its candidates are all placed.
  bool constrained(int type_id) const { return !checks_[index(type_id)].empty(); }

  // The pixels one plant of the type shuts out of its own type (its footprint in pixels, less
  // its own pixel); 0 without a spacing.
  double footprint(int type_id) const { return footprint_[index(type_id)]; }

  // Whether a plant of the type at (x, y) would stand clear of every plant placed so far.
  bool clear(uint32_t x, uint32_t y, int type_id) const;

  // Asks the processor to fetch what clear() will read for a plant of the type at (x, y).
  // Candidates come in random places, so a check waits mostly on memory; fetching for a
  // candidate a few places ahead overlaps those waits. Changes no result.
  void prefetch(uint32_t x, uint32_t y, int type_id) const;

  // Places a plant of the type at (x, y) unless it stands too close to one placed before.
  // Types must be offered in ascending order.
  bool try_place(uint32_t x, uint32_t y, int type_id);

  // The plants placed so far, in placement order.
  const std::vector<Spot>& plants() const { return plants_; }
  uint64_t placed(int type_id) const { return placed_[index(type_id)]; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  // The cells a plant at (x, y) can be too close to: columns and rows, first to last.
  struct CellRange {
    uint32_t first_column, last_column, first_row, last_row;
  };

  // The placed plants of one type. Candidates arrive in random order all over the map, so
  // a check must touch little memory: each cell of a dense grid holds its first two plants
  // itself, as their positions within the cell, and flags a cell that holds more. Those
  // further plants (cells wider than a plant's spacing, or of a type without one) are
  // chained per cell from an open-addressing table keyed by cell number. The grid has at
  // most a few words per plant of the type or a few mebibytes, whichever is more: cells are
  // widened on large maps with few plants.
  struct Grid {
    // A cell's slot: 0 when empty, else kTaken with the plant's position in the cell
    // (x in bits 0-14, y in bits 15-29). The second slot's kMore says that the cell's
    // further plants are in the overflow table.
    static constexpr uint32_t kTaken = uint32_t{1} << 30;
    static constexpr uint32_t kMore = uint32_t{1} << 31;
    static constexpr uint64_t kWidestCell = 32767;
    // Cells up to this wide are checked with vector instructions.
    static constexpr uint64_t kNarrowCell = 8192;
    struct Cell {
      uint32_t first = 0;
      uint32_t second = 0;
    };
    struct Slot {
      uint64_t cell = kNone;
      uint64_t newest = kNone;
    };

    bool used = false;
    uint64_t cell = 1;  // cell width and height in pixels
    SmallDivider by_cell;
    uint32_t last_x = 0, last_y = 0;  // the last pixel column and row the cells cover
    uint64_t columns = 1;  // cells per row
    uint64_t rows = 1;
    std::vector<Cell, HugePageAllocator<Cell>> cells;  // row by row
    // The plants beyond a cell's first two.
    std::vector<uint32_t> xs, ys;
    std::vector<uint64_t> next;  // the previous plant in the same cell, or kNone
    std::vector<Slot> overflow;
    uint64_t filled = 0;

    CellRange cells_within(uint32_t x, uint32_t y, uint32_t reach) const;
    Slot* find(uint64_t cell_number);
    const Slot* find(uint64_t cell_number) const;
    void insert(uint32_t x, uint32_t y);
    void insert_further(uint64_t cell_number, uint32_t x, uint32_t y);
  };
  struct Check {
    int other;                 // index of the type placed before (or the same type)
    uint64_t too_close_below;  // squared distances below this are too close
    uint32_t reach;            // the largest offset along one axis that can be too close
  };

  static size_t index(int type_id) { return static_cast<size_t>(type_id - 1); }
  bool clear_of(const Grid& grid, uint32_t x, uint32_t y, const Check& check) const;

  std::array<std::vector<Check>, kPlantTypeCount> checks_;
  std::array<double, kPlantTypeCount> footprint_{};
  std::array<Grid, kPlantTypeCount> grids_;
  std::array<uint64_t, kPlantTypeCount> placed_{};
  std::vector<Spot> plants_;
};

// One type that ran out of candidates before its count.
struct SpacingShortage {
  int type_id = 0;
  int64_t requested = 0;
  uint64_t placed = 0;
  int64_t spacing = 0;  // millionths of a pixel
  uint64_t pixels = 0;  // pixels of the type's key colour in the map
};

// The message refusing a run whose types could not all be placed at their spacings, one
// line per type, or an empty text when `shortages` is empty.
std::string spacing_shortage_message(const std::vector<SpacingShortage>& shortages);

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_SPACING_H_
