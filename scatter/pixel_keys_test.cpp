#include "scatter/pixel_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plantscatter {
namespace {

// Positions whose key is at most `limit`, one key at a time.
std::vector<uint32_t> expected_hits(uint64_t counter, uint64_t step, uint32_t count,
                                    uint64_t limit) {
  std::vector<uint32_t> hits;
  for (uint32_t k = 0; k < count; ++k) {
    if (key_at(counter + k * step) <= limit) hits.push_back(k);
  }
  return hits;
}

TEST(PixelKeys, KeysAreSplitMix64) {
  // SplitMix64 seeded with 0: its first outputs are published values.
  EXPECT_EQ(key_at(key_counter(0, 0)), 0xe220a8397b1dcdafull);
  EXPECT_EQ(key_at(key_counter(0, 1)), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(key_at(key_counter(0, 2)), 0x06c45d188009454full);
}

TEST(PixelKeys, EveryKernelFindsTheSameKeys) {
  struct Case {
    uint64_t counter, step;
    uint32_t count;
    uint64_t limit;
  };
  const uint64_t quarter = uint64_t{1} << 62;
  const Case cases[] = {
      {1, kKeyStep, 0, UINT64_MAX},                 // nothing to do
      {1, kKeyStep, 1, UINT64_MAX},                 // one pixel, always a hit
      {5, kKeyStep, 7, UINT64_MAX},                 // shorter than any vector
      {5, kKeyStep, 9, quarter},                    // one full vector and a tail of one
      {77, kKeyStep, 255, quarter},                 // tails of every kernel
      {77, kKeyStep, kKeyBatch, quarter},           // a full batch
      {123, 3 * kKeyStep, kKeyBatch, 3 * quarter},  // interlaced columns: a wider step
      {UINT64_MAX - 40, kKeyStep, 100, quarter},    // counters that wrap around
      {9, kKeyStep, kKeyBatch, 0},                  // nothing below the bound
      {9, kKeyStep, kKeyBatch, uint64_t{1} << 56},  // a few hits, as in a real pass
  };
  for (const KeyKernel kernel :
       {KeyKernel::kPlain, KeyKernel::kAvx2, KeyKernel::kAvx512, KeyKernel::kBest}) {
    if (!key_kernel_available(kernel)) continue;
    for (const Case& c : cases) {
      uint32_t hits[kKeyBatch];
      const uint32_t found = keys_at_most(c.counter, c.step, c.count, c.limit, hits, kernel);
      EXPECT_EQ(std::vector<uint32_t>(hits, hits + found),
                expected_hits(c.counter, c.step, c.count, c.limit))
          << "kernel " << static_cast<int>(kernel) << ", counter " << c.counter << ", count "
          << c.count << ", limit " << c.limit;
    }
  }
  // A key equal to the bound is a hit.
  const uint64_t key = key_at(key_counter(42, 0));
  for (const KeyKernel kernel : {KeyKernel::kPlain, KeyKernel::kAvx2, KeyKernel::kAvx512}) {
    if (!key_kernel_available(kernel)) continue;
    uint32_t hits[kKeyBatch];
    EXPECT_EQ(keys_at_most(key_counter(42, 0), kKeyStep, 1, key, hits, kernel), 1u)
        << "kernel " << static_cast<int>(kernel);
    EXPECT_EQ(keys_at_most(key_counter(42, 0), kKeyStep, 1, key - 1, hits, kernel), 0u)
        << "kernel " << static_cast<int>(kernel);
  }
}

TEST(PixelKeys, ColourStretchEndsAtTheFirstOtherColour) {
  // A row of one colour with one pixel changed at `change` (none when it is the length),
  // starting the stretch at `first`. Alpha varies everywhere and never ends a stretch.
  for (const int channels : {3, 4}) {
    for (const uint32_t length : {1u, 2u, 16u, 17u, 40u, 70u}) {
      for (uint32_t change = 0; change <= length; ++change) {
        for (uint32_t changed_byte = 0; changed_byte < 3; ++changed_byte) {
          std::vector<uint8_t> row(size_t{length} * static_cast<size_t>(channels));
          for (uint32_t i = 0; i < length; ++i) {
            uint8_t* p = &row[size_t{i} * static_cast<size_t>(channels)];
            p[0] = 10;
            p[1] = 20;
            p[2] = 30;
            if (channels == 4) p[3] = static_cast<uint8_t>(i * 37);
          }
          if (change < length)
            row[size_t{change} * static_cast<size_t>(channels) + changed_byte] ^= 1;
          for (const uint32_t first : {0u, 1u}) {
            if (first >= length) continue;
            // A stretch that starts on the changed pixel ends at the next, unchanged one.
            uint32_t expected = length;
            if (change < length && change >= first) expected = change > first ? change : first + 1;
            EXPECT_EQ(colour_stretch_end(row.data(), channels, first, length), expected)
                << channels << " channels, length " << length << ", change at " << change
                << " in byte " << changed_byte << ", first " << first;
          }
        }
      }
    }
  }
}

TEST(PixelKeys, NextKeyLikePixelSkipsOnlyColoursNoKeyCanHave) {
  // Rows of a colour no key has, with one pixel at `at` whose three colour bytes are `bytes`.
  // Only a pixel with every colour byte at 0, 64, 128 or 255 stops the search; alpha is
  // never looked at.
  struct Case {
    uint8_t bytes[3];
    bool key_like;
  };
  const Case cases[] = {
      {{0, 255, 255}, true},  {{64, 64, 64}, true},
      {{128, 0, 255}, true},  {{64, 0, 128}, true},  // no type's colour, but made of key levels
      {{1, 255, 255}, false}, {{0, 254, 255}, false},
      {{0, 255, 192}, false}, {{127, 128, 128}, false},
  };
  for (const int channels : {3, 4}) {
    for (const uint32_t length : {1u, 15u, 16u, 17u, 33u, 50u}) {
      for (uint32_t at = 0; at < length; ++at) {
        for (const Case& c : cases) {
          std::vector<uint8_t> row(size_t{length} * static_cast<size_t>(channels));
          for (uint32_t i = 0; i < length; ++i) {
            uint8_t* p = &row[size_t{i} * static_cast<size_t>(channels)];
            // 255 and 0 beside a stray byte: one level byte short of a key-like pixel.
            p[0] = 255;
            p[1] = 0;
            p[2] = static_cast<uint8_t>(100 + i % 7);
            if (channels == 4) p[3] = i % 2 == 0 ? 0 : 255;
          }
          std::copy(c.bytes, c.bytes + 3, &row[size_t{at} * static_cast<size_t>(channels)]);
          for (const uint32_t first : {0u, 1u, at}) {
            if (first >= length) continue;
            const uint32_t expected = c.key_like && at >= first ? at : length;
            EXPECT_EQ(next_key_like(row.data(), channels, first, length), expected)
                << channels << " channels, length " << length << ", pixel at " << at << " ("
                << int{c.bytes[0]} << "," << int{c.bytes[1]} << "," << int{c.bytes[2]}
                << "), first " << first;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace plantscatter
