// The one pseudo-random source that a processing run shares between the scatter and the
// export. Seeded, it yields the same sequence on every platform and compiler: the engine is
// std::mt19937_64, whose output the C++ standard fixes, and bounded draws are made here
// rather than by the standard library's distributions, whose results differ between
// implementations.
#ifndef PLANTSCATTER_SCATTER_RANDOM_H_
#define PLANTSCATTER_SCATTER_RANDOM_H_

#include <cstdint>
#include <random>

namespace plantscatter {

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}

  // A generator seeded from the system's entropy source and the clock: each process
  // scatters differently.
  static Random from_entropy();

  uint64_t next() { return engine_(); }

  // Uniform on [0, max], both ends included, without bias. Inline: the export draws two
  // values for each of millions of plants.
  uint64_t below_or_equal(uint64_t max);

  // Uniform on [lo, hi], both ends included. Requires lo <= hi.
  int64_t in_range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + below_or_equal(span));
  }

 private:
  std::mt19937_64 engine_;
};

namespace random_detail {

// High and low halves of the 128-bit product a * b.
inline void multiply_64(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 uint128;
  const uint128 product = static_cast<uint128>(a) * b;
  *high = static_cast<uint64_t>(product >> 64);
  *low = static_cast<uint64_t>(product);
#else
  const uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const uint64_t lo_lo = a_lo * b_lo;
  const uint64_t hi_lo = a_hi * b_lo;
  const uint64_t lo_hi = a_lo * b_hi;
  const uint64_t hi_hi = a_hi * b_hi;
  const uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  *high = hi_hi + (hi_lo >> 32) + (cross >> 32);
  *low = (cross << 32) | (lo_lo & 0xffffffffu);
#endif
}

}  // namespace random_detail

inline uint64_t Random::below_or_equal(uint64_t max) {
  if (max == UINT64_MAX) return next();
  // Lemire's multiply-and-reject: the high half of x * range is uniform once the low
  // halves that fall below (2^64 mod range) are thrown back.
  const uint64_t range = max + 1;
  uint64_t high, low;
  random_detail::multiply_64(next(), range, &high, &low);
  if (low < range) {
    const uint64_t threshold = (0 - range) % range;
    while (low < threshold) random_detail::multiply_64(next(), range, &high, &low);
  }
  return high;
}

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_RANDOM_H_
