#include "png/unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLANTSCATTER_SSE2 1
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// Paeth with SSE4.1 where the processor has it, chosen when the program runs.
#include <smmintrin.h>
#define PLANTSCATTER_SSE41 1
#endif
#endif

namespace plantscatter {

// With `newest` false, only what every x86-64 processor has (SSE2) is used.
void unfilter_row_with(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                       size_t bpp, bool newest);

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

inline __m128i abs_i16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <size_t kBpp>
void sub_simd(uint8_t* row, size_t size) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < size; i += kBpp) {
    a = _mm_add_epi8(a, load_pixel<kBpp>(row + i));
    store_pixel<kBpp>(row + i, a);
  }
}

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

template <size_t kBpp>
void paeth_simd(uint8_t* row, const uint8_t* above, size_t size) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper left, as 16-bit lanes
  for (size_t i = 0; i < size; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel<kBpp>(above + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load_pixel<kBpp>(row + i), zero);
    __m128i pa = _mm_sub_epi16(b, c);  // p - a
    __m128i pb = _mm_sub_epi16(a, c);  // p - b
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = abs_i16(pa);
    pb = abs_i16(pb);
    pc = abs_i16(pc);
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest = select(_mm_cmpeq_epi16(smallest, pa), a,
                                   select(_mm_cmpeq_epi16(smallest, pb), b, c));
    // Bytes added in 8-bit lanes wrap as PNG wants; the high byte of each lane stays 0.
    a = _mm_add_epi8(x, nearest);
    c = b;
    store_pixel<kBpp>(row + i, _mm_packus_epi16(a, a));
  }
}

#if PLANTSCATTER_SSE41
// The same predictor with a shorter chain from one pixel to the next, which is what bounds
// its speed: absolute values and blends in one instruction each, and the choice made by
// comparisons that run side by side rather than by a minimum and then equality.
template <size_t kBpp>
__attribute__((target("sse4.1"))) void paeth_sse41(uint8_t* row, const uint8_t* above,
                                                   size_t size) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < size; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel<kBpp>(above + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load_pixel<kBpp>(row + i), zero);
    const __m128i to_a = _mm_sub_epi16(b, c);  // p - a
    const __m128i to_b = _mm_sub_epi16(a, c);  // p - b
    const __m128i pa = _mm_abs_epi16(to_a);
    const __m128i pb = _mm_abs_epi16(to_b);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(to_a, to_b));
    // a unless pa > pb or pa > pc; otherwise b unless pb > pc; otherwise c.
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    a = _mm_add_epi8(x, _mm_blendv_epi8(a, b_or_c, not_a));
    c = b;
    store_pixel<kBpp>(row + i, _mm_packus_epi16(a, a));
  }
}

bool has_sse41() {
  static const bool has = __builtin_cpu_supports("sse4.1");
  return has;
}
#endif  // PLANTSCATTER_SSE41

template <size_t kBpp>
bool unfilter_simd(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                   bool newest = true) {
  switch (filter) {
    case kFilterSub:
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

void unfilter_row_with(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                       size_t bpp, bool newest) {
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
