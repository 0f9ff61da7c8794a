#include "scatter/spacing.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plantscatter {

namespace {

constexpr int64_t kMaxWholePixels = kMaxSpacing / kSpacingUnit;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The smallest c with c * c >= n.
uint64_t ceil_sqrt(uint64_t n) {
  uint64_t c = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (c > 0 && (c - 1) * (c - 1) >= n) --c;
  while (c * c < n) ++c;
  return c;
}

// The largest f with f * f <= n.
uint64_t floor_sqrt(uint64_t n) {
  uint64_t f = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (f > 0 && f * f > n) --f;
  while ((f + 1) * (f + 1) <= n) ++f;
  return f;
}

// Nonzero whole-pixel offsets whose squared length is below `too_close`: the pixels that one
// plant shuts out of its own type. Counted exactly for spacings up to a few thousand pixels,
// by area beyond.
double lattice_points_below(uint64_t too_close) {
  if (too_close <= 1) return 0;
  if (too_close > 4'000'000) return std::numbers::pi * static_cast<double>(too_close);
  const uint64_t reach = floor_sqrt(too_close - 1);
  uint64_t points = 0;
  for (uint64_t dx = 0; dx <= reach; ++dx) {
    const uint64_t column = 2 * floor_sqrt(too_close - 1 - dx * dx) + 1;
    points += dx == 0 ? column : 2 * column;
  }
  return static_cast<double>(points - 1);
}

uint64_t mix_cell(uint64_t cell) {
  return cell * 0x9e3779b97f4a7c15ull;
}

}  // namespace

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

bool huge(size_t bytes) {
  return bytes >= 2 * kHugePage;
}

}  // namespace

void* allocate_huge(size_t bytes) {
  if (!huge(bytes)) return ::operator new(bytes);
  const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = ::operator new (whole, std::align_val_t{kHugePage});
#ifdef __linux__
  madvise(memory, whole, MADV_HUGEPAGE);  // only advice: ignored where unsupported
#endif
  return memory;
}

void free_huge(void* memory, size_t bytes) {
  if (!huge(bytes)) {
    ::operator delete(memory);
  } else {
    ::operator delete (memory, std::align_val_t{kHugePage});
  }
}

bool PlantSpacings::any() const {
  return std::any_of(micro.begin(), micro.end(), [](int64_t d) { return d > 0; });
}

bool parse_spacing(std::string_view text, int64_t* micro) {
  size_t i = 0;
  int64_t whole = 0;
  while (i < text.size() && is_digit(text[i])) {
    whole = std::min<int64_t>(whole * 10 + (text[i] - '0'), kMaxWholePixels + 1);
    ++i;
  }
  if (i == 0) return false;
  int64_t fraction = 0;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    const size_t first = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const size_t decimals = i - first;
    if (decimals == 0 || decimals > 6 || i != text.size()) return false;
    for (size_t k = first; k < first + 6; ++k) {
      fraction = fraction * 10 + (k < i ? text[k] - '0' : 0);
    }
  }
  *micro = std::min(whole * kSpacingUnit + fraction, kMaxSpacing);
  return true;
}

int64_t spacing_from_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t whole = 0;
  int64_t fraction = 0;
  int decimals = -1;  // -1 before the "."
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (!is_digit(c)) break;
    if (decimals < 0) {
      whole = std::min<int64_t>(whole * 10 + (c - '0'), kMaxWholePixels + 1);
    } else if (decimals < 6) {
      fraction = fraction * 10 + (c - '0');
      ++decimals;
    }
  }
  for (; decimals < 6; ++decimals) fraction *= 10;
  const int64_t value = std::min(whole * kSpacingUnit + fraction, kMaxSpacing);
  return negative ? -value : value;
}

std::string spacing_text(int64_t micro) {
  std::string text = micro < 0 ? "-" : "";
  const uint64_t magnitude =
      micro < 0 ? uint64_t{0} - static_cast<uint64_t>(micro) : static_cast<uint64_t>(micro);
  text += std::to_string(magnitude / kSpacingUnit);
  uint64_t fraction = magnitude % kSpacingUnit;
  if (fraction != 0) {
    const std::string significant = std::to_string(fraction);
    std::string digits = std::string(6 - significant.size(), '0') + significant;
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

bool check_spacings(const PlantSpacings& spacings, std::string* error) {
  std::string message;
  for (const PlantType& type : kPlantTypes) {
    if (spacings[type.id] < 0) {
      message += "The spacing of " + std::string(type.label) + " is " +
                 spacing_text(spacings[type.id]) + "; a spacing cannot be negative.\n";
    }
  }
  if (message.empty()) return true;
  message.pop_back();
  *error = message;
  return false;
}

uint64_t too_close_below(int64_t a_micro, int64_t b_micro) {
  // With s = a + b in millionths, the bound is ceil(s^2 / (4 * 10^12)). Written as
  // s = q * 2 * 10^6 + r, that is q^2 + (q * r) / 10^6 + r^2 / (4 * 10^12), whose parts all
  // fit in 64 bits for spacings up to kMaxSpacing.
  const uint64_t sum = static_cast<uint64_t>(std::clamp<int64_t>(a_micro, 0, kMaxSpacing)) +
                       static_cast<uint64_t>(std::clamp<int64_t>(b_micro, 0, kMaxSpacing));
  constexpr uint64_t kHalfUnit = 2 * kSpacingUnit;
  constexpr uint64_t kQuarterSquare = uint64_t{4} * kSpacingUnit * kSpacingUnit;
  const uint64_t q = sum / kHalfUnit;
  const uint64_t r = sum % kHalfUnit;
  const uint64_t cross = q * r;
  const uint64_t rest = (cross % kSpacingUnit) * 4 * kSpacingUnit + r * r;
  return q * q + cross / kSpacingUnit + (rest + kQuarterSquare - 1) / kQuarterSquare;
}

uint64_t expected_candidates(uint64_t wanted, double footprint, uint64_t pixels) {
  if (wanted >= pixels) return pixels;
  // Each plant shuts `footprint` pixels out; if the shut-out areas fell at random, the share
  // of the type still open after k plants would be exp(-k * footprint / pixels), and placing
  // `wanted` would take the sum of its inverse. Overlapping footprints make the real share
  // larger at first and, near the densest greedy packing, smaller: hence the margin, and
  // another read of the map when it is not enough. The margin grows with the density, as
  // the shut-out areas overlap more.
  const double n = static_cast<double>(wanted);
  const double rho = std::min(40.0, n * footprint / static_cast<double>(pixels));
  const double base = rho < 1e-9 ? n : n * std::expm1(rho) / rho;
  const double with_margin = base * (1.5 + 1.2 * rho) + 6 * std::sqrt(base) + 64;
  if (with_margin >= 0.5 * static_cast<double>(pixels)) return pixels;
  return static_cast<uint64_t>(with_margin);
}

SpacedPlacement::SpacedPlacement(const PlantSpacings& spacings, const PlantCounts& wanted,
                                 uint32_t width, uint32_t height) {
  std::array<uint64_t, kPlantTypeCount> widest{};  // largest bound kept from each type
  for (int t = 1; t <= kPlantTypeCount; ++t) {
    if (wanted[t] <= 0) continue;
    // The type's own plants first: a candidate is most often refused by its neighbours.
    for (int s = t; s >= 1; --s) {
      if (wanted[s] <= 0) continue;
      const uint64_t bound = too_close_below(spacings[t], spacings[s]);
      // Distinct pixels are at least 1 apart, so a bound of 1 refuses nothing.
      if (bound <= 1) continue;
      checks_[index(t)].push_back(
          {s - 1, bound,
           static_cast<uint32_t>(std::min<uint64_t>(floor_sqrt(bound - 1), UINT32_MAX))});
      widest[index(s)] = std::max(widest[index(s)], bound);
    }
    footprint_[index(t)] = lattice_points_below(too_close_below(spacings[t], spacings[t]));
  }
  const uint64_t area = uint64_t{width} * height;
  for (size_t i = 0; i < grids_.size(); ++i) {
    if (widest[i] == 0) continue;
    Grid& grid = grids_[i];
    grid.used = true;
    // Eight bytes a cell: at most 512 KiB or 128 bytes a plant of the type, whichever is
    // more, so that many types with few plants on a large map hold little.
    const uint64_t plants = static_cast<uint64_t>(wanted.count[i]);
    const uint64_t most_cells = std::max<uint64_t>(
        uint64_t{1} << 16, plants > (uint64_t{1} << 40) ? uint64_t{1} << 44 : 16 * plants);
    uint64_t cell = std::max<uint64_t>(1, ceil_sqrt(widest[i]));
    if (area / (cell * cell) > most_cells) cell = ceil_sqrt(area / most_cells);
    cell = std::min(cell, Grid::kWidestCell);
    for (;;) {
      grid.columns = (uint64_t{width} + cell - 1) / cell;
      grid.rows = (uint64_t{height} + cell - 1) / cell;
      if (grid.columns * grid.rows <= most_cells || cell == Grid::kWidestCell) break;
      ++cell;
    }
    grid.cell = cell;
    grid.by_cell = SmallDivider(static_cast<uint32_t>(cell));
    grid.last_x = static_cast<uint32_t>(grid.columns * cell - 1);
    grid.last_y = static_cast<uint32_t>(grid.rows * cell - 1);
    // Two cells more than the grid holds: a row of three cells may be read from the last.
    grid.cells.resize(grid.columns * grid.rows + 2);
    grid.overflow.resize(64);
  }
}

SpacedPlacement::Grid::Slot* SpacedPlacement::Grid::find(uint64_t cell_number) {
  return const_cast<Slot*>(std::as_const(*this).find(cell_number));
}

const SpacedPlacement::Grid::Slot* SpacedPlacement::Grid::find(uint64_t cell_number) const {
  const uint64_t mask = overflow.size() - 1;
  for (uint64_t i = mix_cell(cell_number) >> 32 & mask;; i = (i + 1) & mask) {
    if (overflow[i].cell == cell_number || overflow[i].cell == kNone) return &overflow[i];
  }
}

inline SpacedPlacement::CellRange SpacedPlacement::Grid::cells_within(uint32_t x, uint32_t y,
                                                                    uint32_t reach) const {
  return {by_cell(x > reach ? x - reach : 0),
          by_cell(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x} + reach, last_x))),
          by_cell(y > reach ? y - reach : 0),
          by_cell(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y} + reach, last_y)))};
}

void SpacedPlacement::Grid::insert(uint32_t x, uint32_t y) {
  const uint64_t column = by_cell(x), row = by_cell(y);
  const uint64_t number = row * columns + column;
  const uint32_t spot = kTaken | static_cast<uint32_t>(x - column * cell) |
                        static_cast<uint32_t>(y - row * cell) << 15;
  Cell& home = cells[number];
  if (home.first == 0) {
    home.first = spot;
  } else if (home.second == 0) {
    home.second = spot;
  } else {
    insert_further(number, x, y);
    home.second |= kMore;
  }
}

void SpacedPlacement::Grid::insert_further(uint64_t cell_number, uint32_t x, uint32_t y) {
  if (2 * (filled + 1) > overflow.size()) {
    std::vector<Slot> old(overflow.size() * 2);
    old.swap(overflow);
    for (const Slot& slot : old) {
      if (slot.cell != kNone) *find(slot.cell) = slot;
    }
  }
  const uint64_t number = xs.size();
  xs.push_back(x);
  ys.push_back(y);
  Slot* slot = find(cell_number);
  if (slot->cell == kNone) {
    slot->cell = cell_number;
    ++filled;
  }
  next.push_back(slot->newest);
  slot->newest = number;
}

#ifdef __SSE2__
namespace {

// The slots of three cells of a row, with the candidate `lefts` pixels right of each cell's
// left edge (two lanes a cell) and `top` below the row's top edge, both negative where the
// cell starts before it: the lanes of slots with the `taken` bit that stand too close are
// set in the result, and the slots' bits are added to `seen`.
inline __m128i close_in_row(const void* cells, const __m128i lefts[2], __m128i top,
                            __m128i too_close, __m128i taken, __m128i* seen) {
  const __m128i low15 = _mm_set1_epi32(0x7fff);
  const __m128i slots[2] = {
      _mm_loadu_si128(static_cast<const __m128i*>(cells)),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const char*>(cells) + 16))};
  __m128i hit = _mm_setzero_si128();
  for (int k = 0; k < 2; ++k) {
    const __m128i v = slots[k];
    const __m128i dx = _mm_add_epi32(lefts[k], _mm_and_si128(v, low15));
    const __m128i dy = _mm_add_epi32(top, _mm_and_si128(_mm_srli_epi32(v, 15), low15));
    // dx in the low and dy in the high half of each lane: one multiply-add squares both.
    const __m128i pair =
        _mm_or_si128(_mm_and_si128(dx, _mm_set1_epi32(0xffff)), _mm_slli_epi32(dy, 16));
    const __m128i squared = _mm_madd_epi16(pair, pair);
    const __m128i is_taken = _mm_cmpeq_epi32(_mm_and_si128(v, taken), taken);
    hit = _mm_or_si128(hit, _mm_and_si128(is_taken, _mm_cmplt_epi32(squared, too_close)));
    *seen = _mm_or_si128(*seen, v);
  }
  return hit;
}

}  // namespace
#endif

bool SpacedPlacement::clear_of(const Grid& grid, uint32_t x, uint32_t y, const Check& check) const {
  const CellRange cells = grid.cells_within(x, y, check.reach);
#ifdef __SSE2__
  // Cells are wider than the reach, so a check reads at most three by three of them. Up to
  // kNarrowCell the offsets fit 16 bits and the sums of their squares 31: every slot is
  // checked at once, without a branch for each.
  if (grid.cell <= Grid::kNarrowCell) {
    const int32_t side = static_cast<int32_t>(grid.cell);
    const int32_t far = 2 * static_cast<int32_t>(Grid::kNarrowCell);  // masks a column
    const uint32_t columns = cells.last_column - cells.first_column;    // 0 to 2, less one
    const int32_t left0 =
        static_cast<int32_t>(cells.first_column) * side - static_cast<int32_t>(x);
    const int32_t left1 = columns >= 1 ? left0 + side : far;
    const int32_t left2 = columns >= 2 ? left0 + 2 * side : far;
    const __m128i lefts[2] = {_mm_setr_epi32(left0, left0, left1, left1),
                              _mm_setr_epi32(left2, left2, far, far)};
    const __m128i too_close = _mm_set1_epi32(static_cast<int32_t>(check.too_close_below));
    const __m128i taken = _mm_set1_epi32(static_cast<int32_t>(Grid::kTaken));
    __m128i hit = _mm_setzero_si128();
    __m128i seen = _mm_setzero_si128();
    for (uint32_t row = cells.first_row; row <= cells.last_row; ++row) {
      const __m128i top =
          _mm_set1_epi32(static_cast<int32_t>(row) * side - static_cast<int32_t>(y));
      hit = _mm_or_si128(hit, close_in_row(grid.cells.data() + row * grid.columns +
                                               cells.first_column,
                                           lefts, top, too_close, taken, &seen));
    }
    if (_mm_movemask_epi8(hit) != 0) return false;
    // kMore, the top bit of a second slot, is in lanes 1 and 3: only then are there further
    // plants to check one by one below.
    static_assert(Grid::kMore == uint32_t{1} << 31, "the sign bit of a lane marks kMore");
    if ((_mm_movemask_ps(_mm_castsi128_ps(seen)) & 0xa) == 0) return true;
  }
#endif
  const uint64_t side = grid.cell;
  const uint64_t too_close = check.too_close_below;
  const uint64_t first_column = cells.first_column, last_column = cells.last_column;
  const uint64_t first_row = cells.first_row, last_row = cells.last_row;
  const auto near = [&](uint32_t spot, int64_t left, int64_t top) {
    const int64_t dx = left + (spot & 0x7fff);
    const int64_t dy = top + (spot >> 15 & 0x7fff);
    return static_cast<uint64_t>(dx * dx + dy * dy) < too_close;
  };
  for (uint64_t row = first_row; row <= last_row; ++row) {
    const Grid::Cell* line = grid.cells.data() + row * grid.columns;
    const int64_t top = static_cast<int64_t>(row * side) - int64_t{y};
    for (uint64_t column = first_column; column <= last_column; ++column) {
      const Grid::Cell cell = line[column];
      if (cell.first == 0) continue;
      const int64_t left = static_cast<int64_t>(column * side) - int64_t{x};
      if (near(cell.first, left, top)) return false;
      if (cell.second == 0) continue;
      if (near(cell.second, left, top)) return false;
      if ((cell.second & Grid::kMore) == 0) continue;
      const uint64_t number = row * grid.columns + column;
      for (uint64_t p = grid.find(number)->newest; p != kNone; p = grid.next[p]) {
        const int64_t dx = int64_t{grid.xs[p]} - int64_t{x};
        const int64_t dy = int64_t{grid.ys[p]} - int64_t{y};
        if (static_cast<uint64_t>(dx * dx + dy * dy) < too_close) return false;
      }
    }
  }
  return true;
}

void SpacedPlacement::prefetch(uint32_t x, uint32_t y, int type_id) const {
#if defined(__GNUC__) || defined(__clang__)
  for (const Check& check : checks_[index(type_id)]) {
    const Grid& grid = grids_[static_cast<size_t>(check.other)];
    const CellRange cells = grid.cells_within(x, y, check.reach);
    const uint64_t first_column = cells.first_column, last_column = cells.last_column;
    const uint64_t first_row = cells.first_row, last_row = cells.last_row;
    // Three rows of three cells are all that the usual spacings read; wider reaches are
    // left to the processor.
    for (uint64_t row = first_row; row <= std::min(last_row, first_row + 2); ++row) {
      const Grid::Cell* line = grid.cells.data() + row * grid.columns;
      __builtin_prefetch(line + first_column);
      __builtin_prefetch(line + last_column);
    }
  }
#else
  (void)x;
  (void)y;
  (void)type_id;
#endif
}

bool SpacedPlacement::clear(uint32_t x, uint32_t y, int type_id) const {
  for (const Check& check : checks_[index(type_id)]) {
    if (!clear_of(grids_[static_cast<size_t>(check.other)], x, y, check)) {
      return false;
    }
  }
  return true;
}

bool SpacedPlacement::try_place(uint32_t x, uint32_t y, int type_id) {
  if (!clear(x, y, type_id)) return false;
  plants_.push_back({x, y, type_id});
  ++placed_[index(type_id)];
  if (grids_[index(type_id)].used) grids_[index(type_id)].insert(x, y);
  return true;
}

std::string spacing_shortage_message(const std::vector<SpacingShortage>& shortages) {
  if (shortages.empty()) return {};
  std::string message = "Not enough room for the plants at their spacing; nothing was placed.";
  for (const SpacingShortage& s : shortages) {
    message += '\n';
    message += plant_type(s.type_id).label;
    message += ": " + std::to_string(s.requested) + " requested, only " + std::to_string(s.placed) +
               " could be placed ";
    message += s.spacing > 0 ? spacing_text(s.spacing) + " px apart"
                             : std::string("clear of the other plants' footprints");
    message += " on the " + std::to_string(s.pixels) +
               (s.pixels == 1 ? " pixel of its colour" : " pixels of its colour");
  }
  return message;
}

}  // namespace plantscatter
