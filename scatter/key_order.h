// Ordering many records by a 64-bit key that is spread evenly over a known range, as the
// sampler's candidate keys are: a few linear passes over buckets of the keys' leading bits
// instead of comparison sorting. The results are exactly those of std::sort and
// std::nth_element by the records' operator<, whatever the keys; the range and the even
// spread only decide the speed.
#ifndef PLANTSCATTER_SCATTER_KEY_ORDER_H_
#define PLANTSCATTER_SCATTER_KEY_ORDER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plantscatter {

// Maps keys to buckets by their leading bits within [low, high]: an order-keeping map
// (a lower key never lands in a higher bucket), so the bounds only decide how evenly the
// keys spread, never the result. Keys outside the bounds go to the first or last bucket.
class KeyBuckets {
 public:
  KeyBuckets(uint64_t low, uint64_t high, int bits)
      : low_(low),
        last_((uint64_t{1} << bits) - 1),
        shift_(std::max(0, static_cast<int>(std::bit_width(high - std::min(low, high))) - bits)) {}
  uint64_t count() const { return last_ + 1; }
  uint64_t operator()(uint64_t key) const {
    return key <= low_ ? 0 : std::min(last_, (key - low_) >> shift_);
  }

 private:
  uint64_t low_;
  uint64_t last_;
  int shift_;
};

// Writes `items` (with a `key` member spread evenly over [low, high], and operator<) to
// `sorted`, of the same size, in order: one counting pass by the keys' leading bits into
// buckets of a few items each, then each bucket is put in order by itself. Ties, keys
// outside the bounds and any uneven spread still sort exactly, only slower. Several times
// faster than std::sort on a million candidates.
template <typename T>
void sort_spread_keys(std::span<const T> items, std::span<T> sorted, uint64_t low, uint64_t high) {
  const size_t n = items.size();
  if (n < 256 || n > UINT32_MAX) {
    std::copy(items.begin(), items.end(), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    return;
  }
  // About four items a bucket: the counts stay small enough for the cache, and each bucket
  // is put in order by a few steps of insertion.
  const KeyBuckets bucket(low, high, static_cast<int>(std::bit_width(n)) - 3);
  std::vector<uint32_t> ends(bucket.count());
  for (const T& item : items) ++ends[bucket(item.key)];
  uint32_t start = 0;
  for (uint32_t& end : ends) {
    const uint32_t count = end;
    end = start;  // the bucket's start until it is filled, then its end
    start += count;
  }
  for (const T& item : items) sorted[ends[bucket(item.key)]++] = item;
  uint32_t first_index = 0;
  for (const uint32_t end : ends) {
    const auto first = sorted.begin() + first_index;
    const auto last = sorted.begin() + end;
    first_index = end;
    if (last - first > 16) {
      std::sort(first, last);
      continue;
    }
    for (auto i = first + 1; i < last; ++i) {
      const T item = *i;
      auto j = i;
      for (; j != first && item < *(j - 1); --j) *j = *(j - 1);
      *j = item;
    }
  }
}

// Leaves in `items` only the `keep` smallest (0 < keep < items.size()), in no particular
// order, and returns the largest of them. Keys are expected spread evenly over [low, high].
// One pass builds a histogram of the keys' leading bits, which finds the bucket holding the
// last record kept; a second moves every record of a lower bucket to the front and sets
// that bucket's own aside, and only those few are put in order. nth_element over all the
// records costs several times as much.
template <typename T, typename Allocator>
T keep_smallest(std::vector<T, Allocator>& items, size_t keep, uint64_t low, uint64_t high) {
  const KeyBuckets bucket(low, high, 11);
  std::array<size_t, 2048> histogram{};
  for (const T& item : items) ++histogram[bucket(item.key)];
  size_t below = 0;  // records in the buckets under `split`
  uint64_t split = 0;
  while (below + histogram[split] < keep) below += histogram[split++];

  // Without branches: each record is copied to the front and to the side, and only the
  // right one of the two positions advances.
  std::vector<T> middle(histogram[split] + size_t{1});
  size_t front = 0, aside = 0;
  for (const T& item : items) {
    const uint64_t b = bucket(item.key);
    items[front] = item;
    front += b < split;
    middle[aside] = item;
    aside += b == split;
  }
  middle.resize(aside);
  const auto last_kept = middle.begin() + static_cast<std::ptrdiff_t>(keep - below - 1);
  std::nth_element(middle.begin(), last_kept, middle.end());
  std::copy(middle.begin(), last_kept + 1, items.begin() + static_cast<std::ptrdiff_t>(below));
  items.resize(keep);
  return *last_kept;
}

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_KEY_ORDER_H_
