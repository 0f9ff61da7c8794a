#include "png/unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLANTSCATTER_SSE2 1
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// Sub and Paeth with SSE4.1 where the processor has it, chosen when the program runs.
#include <smmintrin.h>
#define PLANTSCATTER_SSE41 1
#if !defined(_WIN32)
// AVX2 for the work that Paeth does ahead of its chain. Not on Windows, where GCC may keep
// 32-byte registers in a stack it has not aligned for them.
#include <immintrin.h>
#define PLANTSCATTER_AVX2 1
#endif
#endif
#endif

namespace plantscatter {

// With `newest` false, only what every x86-64 processor has (SSE2) is used.
void unfilter_row_with(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size, size_t bpp,
                       bool newest);

namespace {

inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

void up(uint8_t* row, const uint8_t* above, size_t size) {
  for (size_t i = 0; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
}

#if PLANTSCATTER_SSE2

// One pixel of 3 or 4 bytes in the low lanes of a register. The bytes are put together in
// a general register: going through memory would stall on every pixel (a load that
// straddles narrower stores cannot be forwarded from them).
template <size_t kBpp>
inline __m128i load_pixel(const uint8_t* p) {
  uint32_t v;
  if constexpr (kBpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t low;
    std::memcpy(&low, p, 2);
    v = low | uint32_t{p[2]} << 16;
  }
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t kBpp>
inline void store_pixel(uint8_t* p, __m128i v) {
  const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if constexpr (kBpp == 4) {
    std::memcpy(p, &bits, 4);
  } else {
    const uint16_t low = static_cast<uint16_t>(bits);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<uint8_t>(bits >> 16);
  }
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

#if PLANTSCATTER_SSE41
bool has_sse41() {
  static const bool has = __builtin_cpu_supports("sse4.1");
  return has;
}
#endif
#if PLANTSCATTER_AVX2
bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <size_t kBpp>
void sub_simd(uint8_t* row, size_t size) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < size; i += kBpp) {
    a = _mm_add_epi8(a, load_pixel<kBpp>(row + i));
    store_pixel<kBpp>(row + i, a);
  }
}

#if PLANTSCATTER_SSE41
// Sub as a running sum over a register of whole pixels at a time (five of 3 bytes, four of
// 4): sums within the register by shifted adds, which do not wait on the pixels to the left,
// then the last pixel of the register before added to every one.
template <size_t kBpp>
__attribute__((target("sse4.1"))) void sub_sse41(uint8_t* row, size_t size) {
  constexpr size_t kStep = 16 / kBpp * kBpp;  // whole pixels per register
  // Every lane takes the last whole pixel's byte at its place in the pixel; with 3-byte
  // pixels lane 15 (the next pixel's first byte) takes that of lane 12 as well, so that
  // it comes out right.
  const __m128i spread =
      kBpp == 4 ? _mm_setr_epi8(12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15)
                : _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12);
  __m128i last = _mm_setzero_si128();
  size_t i = 0;
  if (size >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    for (;;) {
      v = _mm_add_epi8(v, _mm_slli_si128(v, kBpp));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * kBpp));
      if constexpr (kBpp == 3) v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
      v = _mm_add_epi8(v, last);
      last = _mm_shuffle_epi8(v, spread);
      if (i + kStep + 16 > size) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
        i += 16;
        break;
      }
      // The next register's bytes are read before this one's store changes the first of
      // them (with 3-byte pixels).
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + kStep));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
      v = next;
      i += kStep;
    }
  }
  for (; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + (i >= kBpp ? row[i - kBpp] : 0));
}
#endif

template <size_t kBpp>
void average_simd(uint8_t* row, const uint8_t* above, size_t size) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < size; i += kBpp) {
    const __m128i b = load_pixel<kBpp>(above + i);
    // The rounded-up average, less the rounding: (a + b) >> 1.
    __m128i mean = _mm_avg_epu8(a, b);
    mean = _mm_sub_epi8(mean, _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(mean, load_pixel<kBpp>(row + i));
    store_pixel<kBpp>(row + i, a);
  }
}

// Paeth, arranged so that the chain from one pixel to the next is short. For a byte with
// the bytes b above and c above-left, the predictor as a function of the left byte a is
// a itself outside the open interval between b and t = 3c - 2b, and inside it the one of b
// and c on whose side of the interval's middle a lies (b on the middle itself): what
// pa <= pb, pa <= pc and pb <= pc say once written out in a. The interval's ends, its
// middle and the two sums the filtered byte may take apart from x + a depend on the row
// above alone and are worked out ahead, many bytes at a time; what is left between two
// pixels is three comparisons, an and, and two selections.
struct PaethAhead {
  // A run of pixels worked out ahead, in 16-bit lanes, one per byte; `out` takes the
  // results before they are packed into the row.
  static constexpr size_t kPixels = 64;
  static constexpr size_t kLanes = kPixels * 4 + 16;  // with room for a wider last load
  alignas(16) int16_t x[kLanes];                      // the filtered byte
  alignas(16) int16_t low[kLanes];                    // the interval's lower end (exclusive)
  alignas(16) int16_t high[kLanes];                   // its upper end (exclusive)
  alignas(16) int16_t middle[kLanes];  // a above this predicts max(b, c), else min(b, c)
  alignas(16) int16_t x_max[kLanes];   // x + max(b, c), modulo 256
  alignas(16) int16_t x_min[kLanes];   // x + min(b, c), modulo 256
  alignas(16) int16_t out[kLanes];
};

// Bytes [from + j, from + n) of the row into `w` from lane j, given that from >= bpp.
void paeth_ahead_sse2(PaethAhead& w, const uint8_t* row, const uint8_t* above, size_t from,
                      size_t j, size_t n, size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  for (; j + 8 <= n; j += 8) {
    const size_t i = from + j;
    const auto load = [&](const uint8_t* p) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const __m128i x = load(row + i);
    const __m128i b = load(above + i);
    const __m128i c = load(above + i - bpp);
    const __m128i c_less_b = _mm_sub_epi16(c, b);
    const __m128i t = _mm_add_epi16(c, _mm_add_epi16(c_less_b, c_less_b));
    const __m128i b_over_c = _mm_cmpgt_epi16(b, c);
    const __m128i middle = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(b, t), b_over_c), 1);
    const auto store = [&](int16_t* p, __m128i v) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p + j), v);
    };
    store(w.x, x);
    store(w.low, _mm_min_epi16(b, t));
    store(w.high, _mm_max_epi16(b, t));
    store(w.middle, middle);
    store(w.x_max, _mm_add_epi8(x, _mm_max_epi16(b, c)));
    store(w.x_min, _mm_add_epi8(x, _mm_min_epi16(b, c)));
  }
  for (; j < n; ++j) {
    const size_t i = from + j;
    const int x = row[i], b = above[i], c = above[i - bpp];
    const int t = 3 * c - 2 * b;
    w.x[j] = static_cast<int16_t>(x);
    w.low[j] = static_cast<int16_t>(std::min(b, t));
    w.high[j] = static_cast<int16_t>(std::max(b, t));
    w.middle[j] = static_cast<int16_t>((b + t - (b > c ? 1 : 0)) >> 1);
    w.x_max[j] = static_cast<int16_t>((x + std::max(b, c)) & 0xFF);
    w.x_min[j] = static_cast<int16_t>((x + std::min(b, c)) & 0xFF);
  }
}

#if PLANTSCATTER_AVX2
// The same sixteen bytes at a time.
__attribute__((target("avx2"))) void paeth_ahead_avx2(PaethAhead& w, const uint8_t* row,
                                                      const uint8_t* above, size_t from, size_t j,
                                                      size_t n, size_t bpp) {
  // No lambdas here: they would not inherit the target.
  for (; j + 16 <= n; j += 16) {
    const size_t i = from + j;
    const __m256i x =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
    const __m256i b =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
    const __m256i c =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - bpp)));
    const __m256i c_less_b = _mm256_sub_epi16(c, b);
    const __m256i t = _mm256_add_epi16(c, _mm256_add_epi16(c_less_b, c_less_b));
    const __m256i b_over_c = _mm256_cmpgt_epi16(b, c);
    const __m256i middle = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(b, t), b_over_c), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x + j), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.low + j), _mm256_min_epi16(b, t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.high + j), _mm256_max_epi16(b, t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.middle + j), middle);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x_max + j),
                        _mm256_add_epi8(x, _mm256_max_epi16(b, c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x_min + j),
                        _mm256_add_epi8(x, _mm256_min_epi16(b, c)));
  }
  paeth_ahead_sse2(w, row, above, from, j, n, bpp);
}
#endif  // PLANTSCATTER_AVX2

inline __m128i load_lanes(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

using PaethAheadFunction = void (*)(PaethAhead&, const uint8_t*, const uint8_t*, size_t, size_t,
                                    size_t, size_t);
// The chain over the first `pixels` pixels in `w`: takes the pixel to their left in `a`,
// leaves the results in w.out and returns the last of them.
using PaethChainFunction = __m128i (*)(PaethAhead&, size_t, __m128i);

template <size_t kBpp>
void paeth_with(uint8_t* row, const uint8_t* above, size_t size, PaethAheadFunction ahead,
                PaethChainFunction chain) {
  // The first pixel has neither a left nor an upper-left neighbour: b is the prediction.
  for (size_t i = 0; i < kBpp && i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
  if (size <= kBpp) return;
  PaethAhead w;
  // The lanes beyond the last pixel are loaded but never used.
  for (size_t j = PaethAhead::kPixels * kBpp; j < PaethAhead::kLanes; ++j) {
    w.x[j] = w.low[j] = w.high[j] = w.middle[j] = w.x_max[j] = w.x_min[j] = 0;
  }
  __m128i a = _mm_unpacklo_epi8(load_pixel<kBpp>(row), _mm_setzero_si128());
  for (size_t from = kBpp; from < size;) {
    const size_t pixels = std::min(PaethAhead::kPixels, (size - from) / kBpp);
    const size_t n = pixels * kBpp;
    ahead(w, row, above, from, 0, n, kBpp);
    a = chain(w, pixels, a);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(w.out + j));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + from + j), _mm_packus_epi16(v, v));
    }
    for (; j < n; ++j) row[from + j] = static_cast<uint8_t>(w.out[j]);
    from += n;
  }
}

template <size_t kBpp>
__m128i paeth_chain_sse2(PaethAhead& w, size_t pixels, __m128i a) {
  for (size_t p = 0, j = 0; p < pixels; ++p, j += kBpp) {
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, load_lanes(w.low + j)),
                                         _mm_cmpgt_epi16(load_lanes(w.high + j), a));
    const __m128i past = _mm_cmpgt_epi16(a, load_lanes(w.middle + j));
    const __m128i from_b_or_c = select(past, load_lanes(w.x_max + j), load_lanes(w.x_min + j));
    a = select(inside, from_b_or_c, _mm_add_epi8(load_lanes(w.x + j), a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w.out + j), a);
  }
  return a;
}

template <size_t kBpp>
void paeth_simd(uint8_t* row, const uint8_t* above, size_t size) {
  paeth_with<kBpp>(row, above, size, paeth_ahead_sse2, paeth_chain_sse2<kBpp>);
}

#if PLANTSCATTER_SSE41
// The same chain with one instruction for each selection.
template <size_t kBpp>
__attribute__((target("sse4.1"))) __m128i paeth_chain_sse41(PaethAhead& w, size_t pixels,
                                                            __m128i a) {
  for (size_t p = 0, j = 0; p < pixels; ++p, j += kBpp) {
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, load_lanes(w.low + j)),
                                         _mm_cmpgt_epi16(load_lanes(w.high + j), a));
    const __m128i past = _mm_cmpgt_epi16(a, load_lanes(w.middle + j));
    const __m128i from_b_or_c =
        _mm_blendv_epi8(load_lanes(w.x_min + j), load_lanes(w.x_max + j), past);
    a = _mm_blendv_epi8(_mm_add_epi8(load_lanes(w.x + j), a), from_b_or_c, inside);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w.out + j), a);
  }
  return a;
}

template <size_t kBpp>
void paeth_sse41(uint8_t* row, const uint8_t* above, size_t size) {
#if PLANTSCATTER_AVX2
  if (has_avx2()) {
    paeth_with<kBpp>(row, above, size, paeth_ahead_avx2, paeth_chain_sse41<kBpp>);
    return;
  }
#endif
  paeth_with<kBpp>(row, above, size, paeth_ahead_sse2, paeth_chain_sse41<kBpp>);
}

#endif  // PLANTSCATTER_SSE41

template <size_t kBpp>
bool unfilter_simd(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                   bool newest = true) {
  switch (filter) {
    case kFilterSub:
#if PLANTSCATTER_SSE41
      if (newest && has_sse41()) {
        sub_sse41<kBpp>(row, size);
        return true;
      }
#endif
      sub_simd<kBpp>(row, size);
      return true;
    case kFilterAverage:
      average_simd<kBpp>(row, above, size);
      return true;
    case kFilterPaeth:
#if PLANTSCATTER_SSE41
      if (newest && has_sse41()) {
        paeth_sse41<kBpp>(row, above, size);
        return true;
      }
#endif
      paeth_simd<kBpp>(row, above, size);
      return true;
    default:
      return false;
  }
}

#endif  // PLANTSCATTER_SSE2

}  // namespace

void unfilter_row_reference(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                            size_t bpp) {
  switch (filter) {
    case kFilterNone:
      break;
    case kFilterSub:
      for (size_t i = bpp; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case kFilterUp:
      up(row, above, size);
      break;
    case kFilterAverage:
      for (size_t i = 0; i < size; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((left + above[i]) >> 1));
      }
      break;
    case kFilterPaeth:
      for (size_t i = 0; i < size; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int upper_left = i >= bpp ? above[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + paeth(left, above[i], upper_left));
      }
      break;
    default:
      break;
  }
}

void unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size, size_t bpp) {
  unfilter_row_with(filter, row, above, size, bpp, true);
}

void unfilter_row_baseline(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                           size_t bpp) {
  unfilter_row_with(filter, row, above, size, bpp, false);
}

void unfilter_row_with(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size, size_t bpp,
                       bool newest) {
  if (filter == kFilterNone) return;
  if (filter == kFilterUp) {
    up(row, above, size);
    return;
  }
#if PLANTSCATTER_SSE2
  // Whole pixels only: a row of 3- or 4-byte pixels is a multiple of its pixel size.
  if (bpp == 4 && size % 4 == 0 && unfilter_simd<4>(filter, row, above, size, newest)) return;
  if (bpp == 3 && size % 3 == 0 && unfilter_simd<3>(filter, row, above, size, newest)) return;
#else
  (void)newest;
#endif
  unfilter_row_reference(filter, row, above, size, bpp);
}

}  // namespace plantscatter
