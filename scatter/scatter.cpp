#include "scatter/scatter.h"

#include <new>

#include "scatter/census.h"
#include "scatter/key_order.h"
#include "scatter/pixel_keys.h"
#include "scatter/plant_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace plantscatter {

namespace {

// Calls visit(type_id, first, end) for each stretch [first, end) of the run's pixels that
// share one key colour. Maps are painted in areas of one colour, so matching a stretch once
// instead of each pixel is most of the speed of a pass; what lies between key colours (soft
// edges, noise, other paint) is crossed without matching.
template <int kChannels, typename Visit>
inline void for_each_key_stretch(const PixelRun& run, Visit&& visit) {
  const uint8_t* pixels = run.pixels;
  uint32_t i = 0;
  while (i < run.count) {
    const uint8_t* p = pixels + size_t{i} * kChannels;
    const int id = match_plant_type(p[0], p[1], p[2]);
    if (id == 0) {
      i = next_key_like(pixels, kChannels, i + 1, run.count);
      continue;
    }
    const uint32_t end = colour_stretch_end(pixels, kChannels, i, run.count);
    visit(id, i, end);
    i = end;
  }
}

// How many candidates a type may hold before the surplus is dropped: twice what it needs
// (at least a few thousand), so each shrink pays for itself.
inline size_t keep_capacity(uint64_t wanted) {
  return static_cast<size_t>(wanted + std::max<uint64_t>(wanted, 4096));
}

// From this many plants the types are put in order on two threads.
constexpr size_t kParallelFinishFrom = size_t{1} << 14;

// With spacing, the most candidates a type holds at once beyond twice its count (64 MiB):
// more are taken by further reads of the map.
constexpr uint64_t kHeldCandidates = uint64_t{1} << 22;

inline uint64_t held_cap(uint64_t wanted) {
  return std::max(kHeldCandidates, 2 * wanted);
}

// Room for a spaced type's candidates before the surplus is shed: half as much again, taken
// at once so that the vector does not double past it.
inline size_t spaced_capacity(uint64_t keep) {
  return static_cast<size_t>(keep + std::max<uint64_t>(keep / 2, 4096));
}

// Splits `items` in place into at most 256 stretches by key, each holding only keys below
// those of the next, and calls stretch(first, last) for each that is not empty, in order,
// with offsets into `items`. Keys that are held are spread evenly over their range, so the
// stretches come out about equal.
template <typename Item, typename Stretch>
void split_by_key(std::span<Item> items, Stretch&& stretch) {
  if (items.empty()) return;
  uint64_t low = UINT64_MAX, high = 0;
  for (const Item& item : items) {
    low = std::min(low, item.key);
    high = std::max(high, item.key);
  }
  const int shift = std::max(0, static_cast<int>(std::bit_width(high - low)) - 8);
  const auto bucket = [&](const Item& item) {
    return static_cast<size_t>((item.key - low) >> shift);
  };
  std::array<size_t, 257> start{};
  for (const Item& item : items) ++start[bucket(item) + 1];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::array<size_t, 256> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  // Each item is moved once, straight to the next free place of its stretch.
  for (size_t b = 0; b < next.size(); ++b) {
    while (next[b] < start[b + 1]) {
      Item item = items[next[b]];
      for (size_t to = bucket(item); to != b; to = bucket(item)) {
        std::swap(item, items[next[to]++]);
      }
      items[next[b]++] = item;
    }
  }
  for (size_t b = 1; b < start.size(); ++b) {
    if (start[b] != start[b - 1]) stretch(start[b - 1], start[b]);
  }
}

// Sorts a few items, as short stretches are sorted best.
template <typename Item>
void sort_few(std::span<Item> items) {
  for (size_t i = 1; i < items.size(); ++i) {
    Item item = items[i];
    size_t j = i;
    for (; j > 0 && item < items[j - 1]; --j) items[j] = items[j - 1];
    items[j] = item;
  }
}

std::string colour_text(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

}  // namespace

bool check_counts(const PlantCounts& counts, std::string* error) {
  std::string message;
  for (const PlantType& type : kPlantTypes) {
    if (counts[type.id] < 0) {
      message += "The count of " + std::string(type.label) + " is " +
                 std::to_string(counts[type.id]) + "; a count cannot be negative.\n";
    }
  }
  if (message.empty()) return true;
  message.pop_back();
  *error = message;
  return false;
}

PlantSampler::PlantSampler(const PlantCounts& counts, Random& rng, const PlantSpacings& spacings)
    : spaced_(spacings.any()), spacings_(spacings) {
  for (const PlantType& type : kPlantTypes) {
    TypeState& state = types_[static_cast<size_t>(type.id - 1)];
    state.stream = rng.next();
    state.wanted = counts[type.id] > 0 ? static_cast<uint64_t>(counts[type.id]) : 0;
    state.keep = state.wanted;
    state.capacity = keep_capacity(state.wanted);
    counts_[type.id] = static_cast<int64_t>(state.wanted);
  }
  if (spaced_) {
    const SpacedPlacement rule(spacings_, counts_, 1, 1);
    for (const PlantType& type : kPlantTypes) {
      constrained_[static_cast<size_t>(type.id - 1)] = rule.constrained(type.id);
      footprint_[static_cast<size_t>(type.id - 1)] = rule.footprint(type.id);
    }
  }
}

PlantSampler PlantSampler::fork() const {
  PlantSampler copy;
  copy.width_ = width_;
  copy.height_ = height_;
  for (size_t i = 0; i < types_.size(); ++i) {
    copy.types_[i].stream = types_[i].stream;
    copy.types_[i].wanted = types_[i].wanted;
    copy.types_[i].keep = types_[i].wanted;
    copy.types_[i].capacity = keep_capacity(types_[i].wanted);
  }
  copy.spaced_ = spaced_;
  copy.spacings_ = spacings_;
  copy.counts_ = counts_;
  copy.constrained_ = constrained_;
  copy.footprint_ = footprint_;
  return copy;
}

void PlantSampler::begin(uint32_t width, uint32_t height, int /*channels*/) {
  if (pass_ > 1 && (width != width_ || height != height_)) {
    failure_ = "The map changed while it was read; nothing was placed.";
  }
  width_ = width;
  height_ = height;
}

void PlantSampler::shrink(TypeState& type) {
  if (type.kept.size() <= type.keep) return;
  // Held keys lie above the floor (with spacing) and, but for ones merged from another
  // sampler, below the limit, evenly spread between.
  type.limit = keep_smallest(type.kept, static_cast<size_t>(type.keep),
                             type.floored ? type.floor.key : 0, type.limit.key);
}

void PlantSampler::shrink_spaced(TypeState& type) {
  if (type.kept.size() <= type.keep) return;
  // Spaced placement takes held candidates in key order for as long as it needs them, and
  // fetches more from another read when they run out, so it needs no exact number: a bound
  // at the share keep / held of the keys' range (they are spread evenly below the limit)
  // leaves about `keep`, found in one pass instead of a selection.
  const uint64_t low = type.floored ? type.floor.key : 0;
  const uint64_t range = type.limit.key - low;
  const double part = static_cast<double>(range) * static_cast<double>(type.keep) /
                      static_cast<double>(type.kept.size());
  const uint64_t bound = part >= static_cast<double>(range)
                             ? type.limit.key
                             : low + std::min(range, static_cast<uint64_t>(part));
  type.limit = std::min(type.limit, Candidate{bound, UINT64_MAX});
  drop_from_limit(type);
}

void PlantSampler::drop_from_limit(TypeState& type) {
  // Which candidates go is random: written without a branch to mispredict.
  const Candidate limit = type.limit;
  Candidate* const data = type.kept.data();
  size_t kept = 0;
  for (size_t i = 0; i < type.kept.size(); ++i) {
    const Candidate c = data[i];
    data[kept] = c;
    kept += static_cast<size_t>(c.key < limit.key) |
            (static_cast<size_t>(c.key == limit.key) & static_cast<size_t>(c.index < limit.index));
  }
  type.kept.resize(kept);
}

void PlantSampler::make_room(TypeState& type, int type_id) {
  const size_t i = static_cast<size_t>(type_id - 1);
  if (spaced_ && constrained_[i] && !type.floored && delivered_ > 0) {
    // The first read does not know how many pixels the type has: it judges from the share
    // of the picture seen so far. A guess too low only costs another read.
    const double share = static_cast<double>(delivered_) /
                         (static_cast<double>(width_) * static_cast<double>(height_));
    const uint64_t pixels = static_cast<uint64_t>(static_cast<double>(type.seen) / share) + 1;
    type.keep =
        std::min(held_cap(type.wanted),
                 std::max(type.wanted, expected_candidates(type.wanted, footprint_[i], pixels)));
    if (type.kept.size() >= type.keep) shrink_spaced(type);
    type.capacity = spaced_capacity(type.keep);
    type.kept.reserve(type.capacity);
    return;
  }
  if (type.kept.size() >= type.keep) shrink(type);
  type.capacity = std::max(type.capacity, keep_capacity(type.keep));
}

template <int kChannels>
void PlantSampler::sample_run(const PixelRun& run) {
  // A type is sampled only when the picture could hold its count at all; otherwise its
  // pixels are merely counted, for the message that refuses it.
  const uint64_t pixel_count = uint64_t{width_} * height_;
  std::array<bool, kPlantTypeCount + 1> sampled{};
  for (int id = 1; id <= kPlantTypeCount; ++id) {
    const uint64_t wanted = types_[static_cast<size_t>(id - 1)].wanted;
    sampled[static_cast<size_t>(id)] =
        wanted > 0 && wanted <= pixel_count && types_[static_cast<size_t>(id - 1)].collecting;
  }
  delivered_ += run.count;

  // Only the pixels of a sampled type get keys.
  const uint64_t first_index = uint64_t{run.y} * width_ + run.x0;
  const uint64_t counter_step = kKeyStep * run.x_step;
  for_each_key_stretch<kChannels>(run, [&](int id, uint32_t first, uint32_t end) {
    TypeState& type = types_[static_cast<size_t>(id - 1)];
    type.seen += end - first;
    if (!sampled[static_cast<size_t>(id)]) return;
    // Keys in batches against the type's bound as it stands at the batch's start; the bound
    // only falls, so each hit is checked against it again below.
    uint32_t hits[kKeyBatch];
    for (uint32_t batch = first; batch < end; batch += kKeyBatch) {
      const uint32_t size = std::min<uint32_t>(end - batch, kKeyBatch);
      const uint64_t counter = key_counter(type.stream, first_index + uint64_t{batch} * run.x_step);
      const uint32_t found = keys_at_most(counter, counter_step, size, type.limit.key, hits);
      for (uint32_t h = 0; h < found; ++h) {
        const uint32_t k = batch + hits[h];
        const uint64_t key = key_at(counter + counter_step * hits[h]);
        if (key > type.limit.key) continue;
        Candidate candidate{key, first_index + uint64_t{k} * run.x_step};
        if (kChannels == 4 && run.pixels[size_t{k} * 4 + 3] == 0) {
          candidate.index |= kTransparentBit;
        }
        if (!(candidate < type.limit)) continue;
        if (type.floored) {
          // A later read: what earlier reads held is placed, and a candidate too close to a
          // plant placed already can never be placed, so it is not held.
          if (!(type.floor < candidate)) continue;
          const uint64_t index = candidate.index & ~kTransparentBit;
          if (!placement_->clear(static_cast<uint32_t>(index % width_),
                                 static_cast<uint32_t>(index / width_), id)) {
            continue;
          }
        }
        type.kept.push_back(candidate);
        if (type.kept.size() >= type.capacity) make_room(type, id);
      }
    }
  });
}

void PlantSampler::pixels(const PixelRun& run) {
  if (run.channels == 4) {
    sample_run<4>(run);
  } else {
    sample_run<3>(run);
  }
}

void PlantSampler::merge(PlantSampler&& other) {
  delivered_ += other.delivered_;
  for (size_t i = 0; i < types_.size(); ++i) {
    TypeState& mine = types_[i];
    TypeState& theirs = other.types_[i];
    mine.seen += theirs.seen;
    mine.limit = std::min(mine.limit, theirs.limit);
    mine.kept.insert(mine.kept.end(), theirs.kept.begin(), theirs.kept.end());
    Held().swap(theirs.kept);
    // Candidates above the lower limit were shed by one side and cannot be kept by the other.
    if (spaced_) {
      std::erase_if(mine.kept, [&](const Candidate& c) { return mine.limit < c; });
    }
    if (mine.kept.size() >= mine.capacity) make_room(mine, static_cast<int>(i) + 1);
  }
}

void PlantSampler::expect(const std::array<uint64_t, kPlantTypeCount>& available) {
  const uint64_t pixel_count = uint64_t{width_} * height_;
  for (size_t i = 0; i < types_.size(); ++i) {
    TypeState& type = types_[i];
    const uint64_t n = available[i];
    if (type.wanted == 0 || type.wanted > pixel_count || n < type.wanted) continue;
    if (spaced_ && constrained_[i]) {
      // Spaced placement takes every candidate below the bound, in key order, as far as it
      // needs; the bound aims at what it is expected to need, and a later pass fetches more
      // when that falls short, so the bound never has to be lifted.
      type.keep =
          std::min(held_cap(type.wanted), expected_candidates(type.wanted, footprint_[i], n));
      const double aim = static_cast<double>(type.keep);
      if (type.keep >= n) {
        type.capacity = static_cast<size_t>(n) + 1;
        type.kept.reserve(static_cast<size_t>(n));
        continue;
      }
      type.limit = {static_cast<uint64_t>(aim / static_cast<double>(n) * 18446744073709551616.0),
                    UINT64_MAX};
      type.keep = static_cast<uint64_t>(aim + 6 * std::sqrt(aim) + 64);
      type.capacity = spaced_capacity(type.keep);
      type.kept.reserve(static_cast<size_t>(type.keep));
      continue;
    }
    // Keys below the bound number Binomial(n, bound / 2^64); aiming at six standard
    // deviations above the count makes falling short a one-in-a-billion event. The bound
    // only decides what is held meanwhile, never which plants win, so the floating point
    // here cannot change a result.
    const double wanted = static_cast<double>(type.wanted);
    const double aim = wanted + 6 * std::sqrt(wanted) + 64;
    if (aim >= static_cast<double>(n)) {
      type.capacity = static_cast<size_t>(n) + 1;
      type.kept.reserve(static_cast<size_t>(n));
      continue;
    }
    type.limit = {static_cast<uint64_t>(aim / static_cast<double>(n) * 18446744073709551616.0),
                  UINT64_MAX};
    type.bounded = true;
    const double room = aim + 6 * std::sqrt(aim);
    type.capacity = static_cast<size_t>(2 * room);
    type.kept.reserve(static_cast<size_t>(room));
  }
}

bool PlantSampler::complete() const {
  for (const TypeState& type : types_) {
    if (type.bounded && type.seen >= type.wanted && type.kept.size() < type.wanted) return false;
  }
  return true;
}

void PlantSampler::count_pixels(const PixelRun& run,
                                std::array<uint64_t, kPlantTypeCount>* counts) {
  const auto add = [counts](int id, uint32_t first, uint32_t end) {
    (*counts)[static_cast<size_t>(id - 1)] += end - first;
  };
  if (run.channels == 4) {
    for_each_key_stretch<4>(run, add);
  } else {
    for_each_key_stretch<3>(run, add);
  }
}

std::string PlantSampler::shortage_message(const PlantCounts& counts,
                                           const std::array<uint64_t, kPlantTypeCount>& available,
                                           std::string_view map_name,
                                           const std::array<uint64_t, kPlantTypeCount>* near) {
  std::string shortages;
  for (const PlantType& type : kPlantTypes) {
    const int64_t wanted = counts[type.id];
    const size_t index = static_cast<size_t>(type.id - 1);
    const uint64_t seen = available[index];
    if (wanted <= 0 || seen >= static_cast<uint64_t>(wanted)) continue;
    shortages += "\n" + std::string(type.label) + ": " + std::to_string(wanted) + " requested, " +
                 std::to_string(seen) + " pixels of its colour " + colour_text(type.key) +
                 " in the map";
    if (near && (*near)[index] > 0) {
      shortages += "; " + std::to_string((*near)[index]) +
                   " pixels are close to that colour but not exact (anti-aliased edges, "
                   "soft brushes or colour-managed saves): plants grow only on the exact "
                   "colour, painted with a hard-edged brush";
    }
  }
  if (shortages.empty()) return shortages;
  if (map_name.empty()) {
    return "Not enough pixels of a plant's key colour; nothing was placed." + shortages;
  }
  return std::string(map_name) +
         ": not enough pixels of a plant's key colour; nothing was placed." + shortages;
}

bool PlantSampler::wants_another_pass() {
  if (!spaced_ || !failure_.empty()) return false;
  if (pass_ == 1) {
    for (TypeState& type : types_) type.pixels = type.seen;
  } else {
    for (const TypeState& type : types_) {
      if (type.seen != type.pixels) {
        failure_ = "The map changed while it was read; nothing was placed.";
        return false;
      }
    }
  }
  for (const TypeState& type : types_) {
    if (type.wanted > type.pixels) return false;  // refused by finish(), before any placing
  }
  if (!placement_) placement_.emplace(spacings_, counts_, width_, height_);
  for (; next_type_ <= kPlantTypeCount; ++next_type_) {
    TypeState& type = types_[static_cast<size_t>(next_type_ - 1)];
    if (type.wanted == 0) continue;
    if (!place_held(type, next_type_)) {
      plan_pass(type, next_type_);
      return true;
    }
  }
  return false;
}

namespace {

// With many candidates held, they are put in order on a second thread, ahead of the one
// that places them: placing takes them strictly in key order either way, so the plants are
// the same, and the ordering costs the placing thread nothing.
constexpr size_t kOrderAheadFrom = size_t{1} << 16;
// How far the ordering thread runs ahead of placement at most.
constexpr size_t kOrderAhead = size_t{1} << 18;

}  // namespace

bool PlantSampler::place_held(TypeState& type, int type_id) {
  SpacedPlacement& placement = *placement_;
  const Divider by_width(width_);
  const bool two_threads =
      type.kept.size() >= kOrderAheadFrom && std::thread::hardware_concurrency() > 1;
  spread_by_key(type, two_threads);
  // What the placing side tells the ordering side: how far it got. Relaxed: it only paces
  // the ordering.
  std::atomic<size_t> examined{0};
  // What the ordering side tells the placing side: kept[0, ordered) is in order.
  std::atomic<size_t> ordered{0};
  std::atomic<bool> stop{false};
  std::exception_ptr thrown;
  std::thread orderer;
  if (two_threads) {
    try {
      orderer = std::thread([&] {
        try {
          while (!stop.load(std::memory_order_acquire) && type.ordered < type.kept.size()) {
            if (type.ordered - examined.load(std::memory_order_relaxed) >= kOrderAhead) {
              // Far enough ahead: placement takes milliseconds to catch up.
              std::this_thread::sleep_for(std::chrono::microseconds(100));
              continue;
            }
            order_more(type);
            ordered.store(type.ordered, std::memory_order_release);
          }
        } catch (...) {
          thrown = std::current_exception();
          stop.store(true, std::memory_order_release);
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: this one orders as it goes.
    }
  }
  // Stops and joins the ordering thread however this frame is left.
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop.store(true, std::memory_order_release);
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, orderer};
  const bool ahead = orderer.joinable();

  size_t sorted = ordered.load(std::memory_order_acquire);
  bool exhausted = false;
  while (placement.placed(type_id) < type.wanted) {
    if (type.examined == type.kept.size()) {
      exhausted = true;
      break;
    }
    if (type.examined == sorted) {
      if (ahead) {
        while ((sorted = ordered.load(std::memory_order_acquire)) == type.examined) {
          if (stop.load(std::memory_order_acquire)) break;
          std::this_thread::yield();
        }
        if (sorted == type.examined) break;  // the ordering thread failed
      } else {
        order_more(type);
        sorted = type.ordered;
      }
    }
    // The candidates' places are known ahead: their memory is fetched while earlier ones
    // are checked.
    constexpr size_t kAhead = 16;
    if (type.examined + kAhead < sorted) {
      const uint64_t next = type.kept[type.examined + kAhead].index & ~kTransparentBit;
      const uint64_t row = by_width(next);
      placement.prefetch(static_cast<uint32_t>(next - row * width_), static_cast<uint32_t>(row),
                         type_id);
    }
    const Candidate& c = type.kept[type.examined++];
    ++type.offered;
    // The rate of success over the latest few thousand candidates.
    if (++type.recent_offered >= 8192) {
      type.recent_offered /= 2;
      type.recent_placed /= 2;
    }
    const uint64_t index = c.index & ~kTransparentBit;
    const uint64_t row = by_width(index);
    if (placement.try_place(static_cast<uint32_t>(index - row * width_), static_cast<uint32_t>(row),
                            type_id)) {
      ++type.recent_placed;
      transparent_[static_cast<size_t>(type_id - 1)] += (c.index & kTransparentBit) != 0;
    }
    if (ahead && type.examined % 1024 == 0) {
      examined.store(type.examined, std::memory_order_relaxed);
    }
  }
  stop.store(true, std::memory_order_release);
  if (orderer.joinable()) orderer.join();
  if (thrown) std::rethrow_exception(thrown);
  if (exhausted) {
    // Every candidate above the floor was held: the type has no more.
    if (!(type.limit.key == UINT64_MAX && type.limit.index == UINT64_MAX)) return false;
    shortages_.push_back({type_id, static_cast<int64_t>(type.wanted), placement.placed(type_id),
                          spacings_[type_id], type.pixels});
  }
  forget_held(type);
  type.collecting = false;
  return true;
}

void PlantSampler::spread_by_key(TypeState& type, bool two_threads) {
  // Held keys lie above the floor and not above the limit, spread evenly between: 256
  // stretches of equal key ranges hold about equally many. They are counted, then each
  // candidate is copied once to the next free place of its stretch, both steps on two
  // threads for large sets, each over half the candidates. Placing then sorts only the
  // stretches it reaches, and touches no memory beyond the one it sorts.
  const KeyBuckets buckets(type.floored ? type.floor.key : 0, type.limit.key, 8);
  const auto stretch = [&buckets](const Candidate& c) {
    return static_cast<size_t>(buckets(c.key));
  };
  const size_t n = type.kept.size();
  const std::array<size_t, 3> part{0, two_threads ? n / 2 : n, n};
  std::array<std::array<size_t, 256>, 2> next{};
  const auto on_both = [two_threads](const auto& work) {
    std::thread helper;
    if (two_threads) {
      try {
        helper = std::thread(work, 1);
      } catch (const std::system_error&) {
        work(1);  // no thread to be had
      }
    }
    work(0);
    if (helper.joinable()) helper.join();
    if (!two_threads) work(1);
  };
  on_both([&](int p) {
    for (size_t i = part[static_cast<size_t>(p)]; i < part[static_cast<size_t>(p) + 1]; ++i) {
      ++next[static_cast<size_t>(p)][stretch(type.kept[i])];
    }
  });
  type.coarse.clear();
  size_t end = 0;
  for (size_t b = 0; b < 256; ++b) {
    const size_t first_half = next[0][b], second_half = next[1][b];
    next[0][b] = end;
    next[1][b] = end + first_half;
    end += first_half + second_half;
    if (first_half + second_half > 0) type.coarse.push_back(end);
  }
  Held spread;
  spread.resize(n);  // left uninitialized: every place is written below
  on_both([&](int p) {
    std::array<size_t, 256>& to = next[static_cast<size_t>(p)];
    for (size_t i = part[static_cast<size_t>(p)]; i < part[static_cast<size_t>(p) + 1]; ++i) {
      const Candidate& c = type.kept[i];
      spread[to[stretch(c)]++] = c;
    }
  });
  type.kept.swap(spread);
  type.next_coarse = 0;
  type.ordered = 0;
  type.examined = 0;
}

void PlantSampler::order_more(TypeState& type) {
  // The next stretch is split by key into fine ones, each sorted.
  const size_t first = type.ordered;
  const size_t end = type.coarse[type.next_coarse++];
  const std::span<Candidate> stretch(type.kept.data() + first, end - first);
  if (stretch.size() <= 32) {
    sort_few(stretch);
  } else {
    split_by_key(stretch, [&](size_t from, size_t to) {
      if (to - from <= 32) {
        sort_few(stretch.subspan(from, to - from));
      } else {
        std::sort(stretch.begin() + static_cast<std::ptrdiff_t>(from),
                  stretch.begin() + static_cast<std::ptrdiff_t>(to));
      }
    });
  }
  type.ordered = end;
}

void PlantSampler::forget_held(TypeState& type) {
  Held().swap(type.kept);
  type.examined = type.ordered = 0;
  type.coarse.clear();
  type.next_coarse = 0;
}

void PlantSampler::plan_pass(TypeState& type, int type_id) {
  const size_t i = static_cast<size_t>(type_id - 1);
  const uint64_t missing = type.wanted - placement_->placed(type_id);
  const uint64_t unseen = type.pixels - type.offered;
  // At the latest rate of success, slowing as the type fills up.
  const double rate = (static_cast<double>(type.recent_placed) + 1) /
                      (static_cast<double>(type.recent_offered) + 1);
  const double rho = std::min(
      40.0, static_cast<double>(missing) * footprint_[i] / static_cast<double>(type.pixels));
  const double slowing = rho < 1e-9 ? 1.0 : std::expm1(rho) / rho;
  // Each further read for the same type asks for twice as much again, so reads end.
  const double more = (static_cast<double>(missing) / rate * slowing * 1.5 + 4096) *
                      std::ldexp(1.0, std::min(type.reads++, 40));

  if (!type.kept.empty()) {
    type.floor = std::max(type.floored ? type.floor : type.kept.front(),
                          *std::max_element(type.kept.begin(), type.kept.end()));
    type.floored = true;
  }
  forget_held(type);
  // Only candidates clear of the plants placed so far are held, about `rate` of the rest.
  const uint64_t cap = held_cap(type.wanted);
  const double clear = static_cast<double>(unseen) * rate * 1.5 + 4096;
  if (more >= 0.5 * static_cast<double>(unseen) || clear <= static_cast<double>(cap) / 2) {
    type.limit = {UINT64_MAX, UINT64_MAX};
    type.keep = std::min<uint64_t>(cap, static_cast<uint64_t>(clear));
    type.capacity = spaced_capacity(type.keep);
  } else {
    // Keys above the floor are uniform on what is left of the key range.
    const double from = type.floored ? static_cast<double>(type.floor.key) : 0.0;
    const double span = 18446744073709551616.0 - from;
    const double aim = std::min(more, static_cast<double>(cap) / 2) + 6 * std::sqrt(more) + 64;
    const double bound = from + span * aim / static_cast<double>(unseen);
    type.limit = {bound >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(bound),
                  UINT64_MAX};
    type.keep = static_cast<uint64_t>(2 * aim);
    type.capacity = spaced_capacity(type.keep);
  }
  for (TypeState& other : types_) {
    other.collecting = false;
    other.seen = 0;
  }
  type.collecting = true;
  delivered_ = 0;
  ++pass_;
}

bool PlantSampler::finish(std::vector<PlantRecord>* plants, std::string* error) {
  if (spaced_) {
    if (!placement_ && failure_.empty() && wants_another_pass()) {
      *error = "The map must be read again to place plants at their spacing.";
      return false;
    }
    if (!failure_.empty()) {
      *error = failure_;
      return false;
    }
  }
  PlantCounts counts;
  std::array<uint64_t, kPlantTypeCount> available{};
  for (size_t i = 0; i < types_.size(); ++i) {
    counts.count[i] = static_cast<int64_t>(types_[i].wanted);
    available[i] = types_[i].seen;
  }
  if (std::string message = shortage_message(counts, available); !message.empty()) {
    *error = std::move(message);
    return false;
  }

  if (spaced_) {
    if (next_type_ <= kPlantTypeCount) {
      *error = "The map must be read again to place plants at their spacing.";
      return false;
    }
    if (!shortages_.empty()) {
      *error = spacing_shortage_message(shortages_);
      return false;
    }
    std::vector<PlantRecord> out;
    out.reserve(placement_->plants().size());
    for (const SpacedPlacement::Spot& spot : placement_->plants()) {
      out.push_back({spot.x, spot.y, spot.type_id});
    }
    *plants = std::move(out);
    return true;
  }

  // The types are put in order on two threads at once; then their plants are written out
  // in type order, each type's candidates freed as soon as its plants stand in the result,
  // so the memory held never exceeds the candidates' own.
  std::array<std::span<const Candidate>, kPlantTypeCount> sorted{};
  auto sort_type = [&](size_t i) {
    TypeState& state = types_[i];
    if (state.wanted == 0) return;
    shrink(state);
    // The bucket sort needs room for a second copy: the spare capacity the candidates had
    // before shedding, when there is enough. Otherwise they are sorted in place.
    Held& kept = state.kept;
    const size_t n = kept.size();
    if (kept.capacity() >= 2 * n) {
      kept.resize(2 * n);
      sort_spread_keys<Candidate>(std::span(kept).first(n), std::span(kept).subspan(n), 0,
                                  state.limit.key);
      sorted[i] = std::span(kept).subspan(n);
    } else {
      std::sort(kept.begin(), kept.end());
      sorted[i] = kept;
    }
  };
  std::atomic<size_t> next_type{0};
  std::atomic<bool> out_of_memory{false};
  auto run = [&] {
    try {
      for (size_t i; (i = next_type++) < types_.size();) sort_type(i);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      next_type = types_.size();
    }
  };
  uint64_t total = 0;
  for (const TypeState& state : types_) total += state.wanted;
  std::thread helper;
  if (total >= kParallelFinishFrom && std::thread::hardware_concurrency() > 1) {
    try {
      helper = std::thread(run);
    } catch (const std::system_error&) {
      // No second thread: this one does it all.
    }
  }
  run();
  if (helper.joinable()) helper.join();
  if (out_of_memory) throw std::bad_alloc();

  std::vector<PlantRecord> out;
  out.reserve(static_cast<size_t>(total));
  for (size_t i = 0; i < types_.size(); ++i) {
    const int type_id = static_cast<int>(i) + 1;
    for (const Candidate& c : sorted[i]) {
      const uint64_t index = c.index & ~kTransparentBit;
      transparent_[i] += (c.index & kTransparentBit) != 0;
      out.push_back(
          {static_cast<uint32_t>(index % width_), static_cast<uint32_t>(index / width_), type_id});
    }
    Held().swap(types_[i].kept);
  }
  *plants = std::move(out);
  return true;
}

namespace {

// Runs `work(first_row, last_row, worker)` over bands of about a mebipixel of `image`, on
// the calling thread (worker 0) and, for pictures large enough to repay it, a second
// thread (worker 1). Progress is reported from the calling thread only, as `first` plus
// `share` times the fraction of bands done. Returns false when progress cancelled.
template <typename Work>
bool for_each_band(const Image& image, Work&& work, const ProgressFn& progress, double first,
                   double share, bool parallel) {
  const uint32_t band_rows = std::max<uint32_t>(1, (1u << 20) / std::max<uint32_t>(1, image.width));
  const uint32_t band_count = (image.height + band_rows - 1) / band_rows;
  std::mutex mutex;
  uint32_t next_band = 0;
  uint32_t bands_done = 0;
  bool cancelled = false;
  auto run = [&](int worker) {
    for (;;) {
      uint32_t band;
      {
        std::lock_guard lock(mutex);
        if (cancelled || next_band == band_count) return;
        band = next_band++;
      }
      const uint32_t first_row = band * band_rows;
      work(first_row, std::min(image.height, first_row + band_rows), worker);
      std::lock_guard lock(mutex);
      ++bands_done;
      if (worker == 0 && progress &&
          !progress(first + share * static_cast<double>(bands_done) / band_count)) {
        cancelled = true;
      }
    }
  };
  if (parallel) {
    std::thread helper(run, 1);
    run(0);
    helper.join();
  } else {
    run(0);
  }
  return !cancelled;
}

}  // namespace

namespace {

bool scatter_image_or_throw(const Image& image, const PlantCounts& counts, Random& rng,
                            std::vector<PlantRecord>* plants, std::string* error,
                            const ProgressFn& progress, const PlantSpacings& spacings,
                            std::string_view map_name) {
  const bool parallel = uint64_t{image.width} * image.height >= (uint64_t{1} << 21) &&
                        std::thread::hardware_concurrency() > 1;
  auto row_run = [&](uint32_t y) { return PixelRun{y, 0, 1, image.width, 4, image.row(y)}; };

  // First pass: count each type's pixels, on both cores. A short type is refused before
  // any key is drawn, and the counts let the sampler hold barely more than it keeps.
  std::array<std::array<uint64_t, kPlantTypeCount>, 2> counted{};
  const auto count_band = [&](uint32_t first_row, uint32_t last_row, int worker) {
    for (uint32_t y = first_row; y < last_row; ++y) {
      PlantSampler::count_pixels(row_run(y), &counted[static_cast<size_t>(worker)]);
    }
  };
  if (!for_each_band(image, count_band, progress, 0.0, 0.3, parallel)) {
    *error = "cancelled";
    return false;
  }
  std::array<uint64_t, kPlantTypeCount> available{};
  for (size_t i = 0; i < available.size(); ++i) available[i] = counted[0][i] + counted[1][i];
  if (!PlantSampler::shortage_message(counts, available).empty()) {
    const MapCensus census = census_image(image);
    std::array<uint64_t, kPlantTypeCount> near{};
    for (size_t i = 0; i < near.size(); ++i) near[i] = census.types[i].near;
    *error = PlantSampler::shortage_message(counts, available, map_name, &near);
    return false;
  }

  // Second pass: draw keys. One sampler on one thread, so each candidate is held once.
  PlantSampler sampler(counts, rng, spacings);
  sampler.begin(image.width, image.height, 4);
  PlantSampler unbounded = sampler.fork();
  sampler.expect(available);
  const auto sample_band = [&](uint32_t first_row, uint32_t last_row, int) {
    for (uint32_t y = first_row; y < last_row; ++y) sampler.pixels(row_run(y));
  };
  if (!for_each_band(image, sample_band, progress, 0.3, 0.7, false)) {
    *error = "cancelled";
    return false;
  }
  PlantSampler* used = &sampler;
  if (!sampler.complete()) {
    const auto resample_band = [&](uint32_t first_row, uint32_t last_row, int) {
      for (uint32_t y = first_row; y < last_row; ++y) unbounded.pixels(row_run(y));
    };
    if (!for_each_band(image, resample_band, progress, 0.3, 0.7, false)) {
      *error = "cancelled";
      return false;
    }
    used = &unbounded;
  }
  while (used->wants_another_pass()) {
    used->begin(image.width, image.height, 4);
    const auto more_band = [&](uint32_t first_row, uint32_t last_row, int) {
      for (uint32_t y = first_row; y < last_row; ++y) used->pixels(row_run(y));
    };
    if (!for_each_band(image, more_band, progress, 0.3, 0.7, false)) {
      *error = "cancelled";
      return false;
    }
  }
  return used->finish(plants, error);
}

}  // namespace

bool scatter_image(const Image& image, const PlantCounts& counts, Random& rng,
                   std::vector<PlantRecord>* plants, std::string* error, const ProgressFn& progress,
                   const PlantSpacings& spacings, std::string_view map_name) {
  if (!check_counts(counts, error) || !check_counts_fit(counts, error) ||
      !check_spacings(spacings, error)) {
    return false;
  }
  // Only the calling thread allocates; the helper thread of the first pass merely counts.
  try {
    return scatter_image_or_throw(image, counts, rng, plants, error, progress, spacings, map_name);
  } catch (const std::bad_alloc&) {
    *error = plant_memory_message(counts);
    return false;
  }
}

std::array<uint64_t, kPlantTypeCount> transparent_plants(const Image& image,
                                                         std::span<const PlantRecord> plants) {
  std::array<uint64_t, kPlantTypeCount> transparent{};
  for (const PlantRecord& plant : plants) {
    transparent[static_cast<size_t>(plant.type_id - 1)] += image.alpha(plant.x, plant.y) == 0;
  }
  return transparent;
}

void mark_plants(Image* image, std::span<const PlantRecord> plants) {
  for (const PlantRecord& plant : plants) image->set_pixel(plant.x, plant.y, kMarkerColour);
}

}  // namespace plantscatter
