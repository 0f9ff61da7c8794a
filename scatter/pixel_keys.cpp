#include "scatter/pixel_keys.h"

#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLANTSCATTER_STRETCH_SSE2 1
#endif

// The wide key kernels are built for x86-64 with GCC or Clang, except on Windows: there GCC
// cannot align the stack to 32 or 64 bytes for vector spills, so AVX code could fault.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define PLANTSCATTER_KEYS_WIDE 1
#endif

namespace plantscatter {

namespace {

constexpr uint64_t kMix1 = 0xbf58476d1ce4e5b9ull;
constexpr uint64_t kMix2 = 0x94d049bb133111ebull;

uint32_t keys_plain(uint64_t counter, uint64_t step, uint32_t count, uint64_t limit,
                    uint32_t* hits) {
  uint32_t found = 0;
  for (uint32_t k = 0; k < count; ++k, counter += step) {
    if (key_at(counter) <= limit) hits[found++] = k;
  }
  return found;
}

#if PLANTSCATTER_KEYS_WIDE

// Appends to `hits` the positions k + i of the bits i set in `hit`, of the `lanes` pixels
// from k on, leaving out those at or beyond `count`; returns the new number of hits.
inline uint32_t add_hits(unsigned hit, uint32_t k, uint32_t count, uint32_t lanes, uint32_t* hits,
                         uint32_t found) {
  if (count - k < lanes) hit &= (1u << (count - k)) - 1;
  while (hit != 0) {
    hits[found++] = k + static_cast<uint32_t>(std::countr_zero(hit));
    hit &= hit - 1;
  }
  return found;
}

// 64-bit products lane by lane from 32-bit ones: AVX2 has no 64-bit multiply. `factor_high`
// holds the constant factor shifted right by 32.
__attribute__((target("avx2"))) inline __m256i multiply_low_avx2(__m256i value, __m256i factor,
                                                                 __m256i factor_high) {
  const __m256i low = _mm256_mul_epu32(value, factor);
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(value, 32), factor),
                                         _mm256_mul_epu32(value, factor_high));
  return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

__attribute__((target("avx2"))) uint32_t keys_avx2(uint64_t counter, uint64_t step, uint32_t count,
                                                   uint64_t limit, uint32_t* hits) {
  const __m256i mix1 = _mm256_set1_epi64x(static_cast<long long>(kMix1));
  const __m256i mix1_high = _mm256_set1_epi64x(static_cast<long long>(kMix1 >> 32));
  const __m256i mix2 = _mm256_set1_epi64x(static_cast<long long>(kMix2));
  const __m256i mix2_high = _mm256_set1_epi64x(static_cast<long long>(kMix2 >> 32));
  // Unsigned comparison as signed, both sides with the top bit flipped.
  const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(uint64_t{1} << 63));
  const __m256i bound = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(limit)), flip);
  const __m256i advance = _mm256_set1_epi64x(static_cast<long long>(4 * step));
  __m256i z0 = _mm256_set_epi64x(
      static_cast<long long>(counter + 3 * step), static_cast<long long>(counter + 2 * step),
      static_cast<long long>(counter + step), static_cast<long long>(counter));
  uint32_t found = 0;
  for (uint32_t k = 0; k < count; k += 4) {
    __m256i z = z0;
    z = multiply_low_avx2(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), mix1, mix1_high);
    z = multiply_low_avx2(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), mix2, mix2_high);
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
    const __m256i above = _mm256_cmpgt_epi64(_mm256_xor_si256(z, flip), bound);
    const unsigned hit =
        ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(above))) & 0xfu;
    found = add_hits(hit, k, count, 4, hits, found);
    z0 = _mm256_add_epi64(z0, advance);
  }
  return found;
}

__attribute__((target("avx512f,avx512dq"))) uint32_t keys_avx512(uint64_t counter, uint64_t step,
                                                                 uint32_t count, uint64_t limit,
                                                                 uint32_t* hits) {
  const __m512i mix1 = _mm512_set1_epi64(static_cast<long long>(kMix1));
  const __m512i mix2 = _mm512_set1_epi64(static_cast<long long>(kMix2));
  const __m512i bound = _mm512_set1_epi64(static_cast<long long>(limit));
  const __m512i advance = _mm512_set1_epi64(static_cast<long long>(8 * step));
  __m512i z0 =
      _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(counter)),
                       _mm512_mullo_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0),
                                          _mm512_set1_epi64(static_cast<long long>(step))));
  uint32_t found = 0;
  for (uint32_t k = 0; k < count; k += 8) {
    __m512i z = z0;
    // Shifts in their masked form, all lanes on: GCC 12's plain form trips its own
    // maybe-uninitialized warning.
    z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_maskz_srli_epi64(0xff, z, 30)), mix1);
    z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_maskz_srli_epi64(0xff, z, 27)), mix2);
    z = _mm512_xor_si512(z, _mm512_maskz_srli_epi64(0xff, z, 31));
    const unsigned hit = _mm512_cmple_epu64_mask(z, bound);
    found = add_hits(hit, k, count, 8, hits, found);
    z0 = _mm512_add_epi64(z0, advance);
  }
  return found;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

#endif  // PLANTSCATTER_KEYS_WIDE

KeyKernel best_kernel() {
#if PLANTSCATTER_KEYS_WIDE
  if (has_avx512()) return KeyKernel::kAvx512;
  if (has_avx2()) return KeyKernel::kAvx2;
#endif
  return KeyKernel::kPlain;
}

inline uint32_t colour_of(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

#if PLANTSCATTER_STRETCH_SSE2

// Bit i set where byte i of the 16 at `a` equals that at `b`.
inline uint32_t equal_bytes(const uint8_t* a, const uint8_t* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}

// Bit i set where byte i of the 16 at `p` is 0, 64, 128 or 255.
inline uint32_t level_bytes(const uint8_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i levels = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, _mm_set1_epi8(64))),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(128))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(255)))));
  return static_cast<uint32_t>(_mm_movemask_epi8(levels));
}

#endif

inline bool key_like(const uint8_t* p) {
  const auto level = [](uint8_t c) { return c == 0 || c == 64 || c == 128 || c == 255; };
  return level(p[0]) && level(p[1]) && level(p[2]);
}

}  // namespace

bool key_kernel_available(KeyKernel kernel) {
  switch (kernel) {
    case KeyKernel::kBest:
    case KeyKernel::kPlain:
      return true;
#if PLANTSCATTER_KEYS_WIDE
    case KeyKernel::kAvx2:
      return has_avx2();
    case KeyKernel::kAvx512:
      return has_avx512();
#else
    case KeyKernel::kAvx2:
    case KeyKernel::kAvx512:
      return false;
#endif
  }
  return false;
}

uint32_t keys_at_most(uint64_t counter, uint64_t step, uint32_t count, uint64_t limit,
                      uint32_t* hits, KeyKernel kernel) {
  static const KeyKernel best = best_kernel();
  if (kernel == KeyKernel::kBest) kernel = best;
  switch (kernel) {
#if PLANTSCATTER_KEYS_WIDE
    case KeyKernel::kAvx512:
      return keys_avx512(counter, step, count, limit, hits);
    case KeyKernel::kAvx2:
      return keys_avx2(counter, step, count, limit, hits);
#endif
    default:
      return keys_plain(counter, step, count, limit, hits);
  }
}

uint32_t colour_stretch_end(const uint8_t* pixels, int channels, uint32_t first, uint32_t count) {
  uint32_t end = first + 1;
#if PLANTSCATTER_STRETCH_SSE2
  // Sixteen pixels at a time, each compared with its left neighbour: all equal means all
  // have the first pixel's colour. The first differing byte gives the pixel that ends it.
  if (channels == 3) {
    while (end + 16 <= count) {
      const uint8_t* here = pixels + size_t{end} * 3;
      const uint64_t same = uint64_t{equal_bytes(here, here - 3)} |
                            uint64_t{equal_bytes(here + 16, here + 13)} << 16 |
                            uint64_t{equal_bytes(here + 32, here + 29)} << 32;
      const uint64_t differ = ~same & ((uint64_t{1} << 48) - 1);
      if (differ != 0) return end + static_cast<uint32_t>(std::countr_zero(differ)) / 3;
      end += 16;
    }
  } else {
    // Alpha bytes count as equal.
    constexpr uint64_t kAlpha = 0x8888888888888888ull;
    while (end + 16 <= count) {
      const uint8_t* here = pixels + size_t{end} * 4;
      const uint64_t same = uint64_t{equal_bytes(here, here - 4)} |
                            uint64_t{equal_bytes(here + 16, here + 12)} << 16 |
                            uint64_t{equal_bytes(here + 32, here + 28)} << 32 |
                            uint64_t{equal_bytes(here + 48, here + 44)} << 48;
      const uint64_t differ = ~(same | kAlpha);
      if (differ != 0) return end + static_cast<uint32_t>(std::countr_zero(differ)) / 4;
      end += 16;
    }
  }
#endif
  const size_t size = static_cast<size_t>(channels);
  const uint32_t colour = colour_of(pixels + size_t{first} * size);
  while (end < count && colour_of(pixels + size_t{end} * size) == colour) ++end;
  return end;
}

uint32_t next_key_like(const uint8_t* pixels, int channels, uint32_t first, uint32_t count) {
  uint32_t i = first;
#if PLANTSCATTER_STRETCH_SSE2
  // Sixteen pixels at a time: a pixel is key-like when the bits of its three colour bytes
  // are all set, which the bit of its first byte tells once the mask is folded onto it.
  if (channels == 3) {
    constexpr uint64_t kFirstBytes = 0x249249249249ull;  // bits 0, 3, 6, ... 45
    while (i + 16 <= count) {
      const uint8_t* here = pixels + size_t{i} * 3;
      const uint64_t level = uint64_t{level_bytes(here)} | uint64_t{level_bytes(here + 16)} << 16 |
                             uint64_t{level_bytes(here + 32)} << 32;
      const uint64_t like = level & (level >> 1) & (level >> 2) & kFirstBytes;
      if (like != 0) return i + static_cast<uint32_t>(std::countr_zero(like)) / 3;
      i += 16;
    }
  } else {
    constexpr uint64_t kFirstBytes = 0x1111111111111111ull;  // bits 0, 4, 8, ... 60
    while (i + 16 <= count) {
      const uint8_t* here = pixels + size_t{i} * 4;
      const uint64_t level = uint64_t{level_bytes(here)} | uint64_t{level_bytes(here + 16)} << 16 |
                             uint64_t{level_bytes(here + 32)} << 32 |
                             uint64_t{level_bytes(here + 48)} << 48;
      const uint64_t like = level & (level >> 1) & (level >> 2) & kFirstBytes;
      if (like != 0) return i + static_cast<uint32_t>(std::countr_zero(like)) / 4;
      i += 16;
    }
  }
#endif
  const size_t size = static_cast<size_t>(channels);
  while (i < count && !key_like(pixels + size_t{i} * size)) ++i;
  return i;
}

}  // namespace plantscatter
