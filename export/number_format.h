// Number text as the export file writes it: "." as the decimal point whatever the locale.
#ifndef PLANTSCATTER_EXPORT_NUMBER_FORMAT_H_
#define PLANTSCATTER_EXPORT_NUMBER_FORMAT_H_

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

namespace plantscatter {

// Inline, for the export formats millions of numbers.
namespace number_format_detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr uint64_t kPowersOfTen[] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};

// Decimal digits of `value` (1 for 0): from the count of its bits, log10(2) ~ 1233 / 4096,
// then one comparison.
inline int digit_count(uint64_t value) {
  const int guess = (static_cast<int>(std::bit_width(value | 1)) * 1233) >> 12;
  return guess + ((value | 1) >= kPowersOfTen[guess]);
}

// Writes the digits straight into place from the last pair back, with no copy.
inline char* format_unsigned(char* out, uint64_t value) {
  char* const end = out + digit_count(value);
  char* p = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  }
  if (value >= 10) {
    p[-2] = kDigitPairs[value * 2];
    p[-1] = kDigitPairs[value * 2 + 1];
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// |value| * 10^kDecimals, rounded to the nearest integer with ties to even. The float is
// taken apart into an integer significand m and a power of two, |value| = m * 2^e, so the
// product is exact: m < 2^24 and 10^9 < 2^30 keep m * 10^kDecimals below 2^54.
template <int kDecimals>
inline uint64_t scaled_magnitude(uint32_t bits) {
  constexpr uint64_t kScale = kPowersOfTen[kDecimals];
  const uint32_t biased_exponent = (bits >> 23) & 0xff;
  const uint32_t fraction = bits & 0x7fffff;
  uint64_t significand;
  int exponent;
  if (biased_exponent == 0) {  // zero or subnormal
    significand = fraction;
    exponent = -149;
  } else {
    significand = fraction | 0x800000;
    exponent = static_cast<int>(biased_exponent) - 150;
  }
  if (exponent >= 0) return (significand << exponent) * kScale;
  const int shift = -exponent;
  const uint64_t product = significand * kScale;
  // Below 2^54, the product is less than half of 2^shift for any shift of 64 or more.
  if (shift >= 64) return 0;
  const uint64_t quotient = product >> shift;
  const uint64_t remainder = product & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1))) return quotient + 1;
  return quotient;
}

template <int kDecimals>
inline char* format_fixed_with(char* out, float value) {
  constexpr uint64_t kScale = kPowersOfTen[kDecimals];
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t scaled = scaled_magnitude<kDecimals>(bits);
  if ((bits >> 31) && scaled != 0) *out++ = '-';
  out = format_unsigned(out, scaled / kScale);
  if constexpr (kDecimals > 0) {
    *out = '.';
    uint64_t fraction = scaled % kScale;
    int i = kDecimals;
    for (; i >= 2; i -= 2) {
      const unsigned pair = static_cast<unsigned>(fraction % 100) * 2;
      fraction /= 100;
      out[i - 1] = kDigitPairs[pair];
      out[i] = kDigitPairs[pair + 1];
    }
    if (i == 1) out[1] = static_cast<char>('0' + fraction);
    out += kDecimals + 1;
  }
  return out;
}

}  // namespace number_format_detail

// Decimal digits, no leading zeros, spaces or grouping, "-" only for negative values.
// Writes at most 20 characters at `out` and returns the end.
inline char* format_int(char* out, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  return number_format_detail::format_unsigned(out, magnitude);
}

// The exact value of `value` (a float32) with exactly `decimals` digits (0 to 9) after the
// point, rounded to nearest with halves to even; no exponent, no "+", no "-" for zero.
// `value` must be finite with a magnitude below 2^63 / 10^decimals.
// Writes at most 32 characters at `out` and returns the end.
inline char* format_fixed(char* out, float value, int decimals) {
  assert(decimals >= 0 && decimals <= 9);
  // Each count of decimals gets its own instance so that the divisions by powers of ten are
  // by constants.
  switch (decimals) {
    case 0:
      return number_format_detail::format_fixed_with<0>(out, value);
    case 1:
      return number_format_detail::format_fixed_with<1>(out, value);
    case 2:
      return number_format_detail::format_fixed_with<2>(out, value);
    case 3:
      return number_format_detail::format_fixed_with<3>(out, value);
    case 4:
      return number_format_detail::format_fixed_with<4>(out, value);
    case 5:
      return number_format_detail::format_fixed_with<5>(out, value);
    case 6:
      return number_format_detail::format_fixed_with<6>(out, value);
    case 7:
      return number_format_detail::format_fixed_with<7>(out, value);
    case 8:
      return number_format_detail::format_fixed_with<8>(out, value);
    default:
      return number_format_detail::format_fixed_with<9>(out, value);
  }
}

std::string int_text(int64_t value);
std::string fixed_text(float value, int decimals);

}  // namespace plantscatter

#endif  // PLANTSCATTER_EXPORT_NUMBER_FORMAT_H_
