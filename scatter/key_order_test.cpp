/*
 * Checks sort_spread_keys and keep_smallest against std::sort on generated records, one set per
 * KeyCase. The cases cover bounds that fit the keys, are too wide, too narrow or reversed, and
 * keys that tie. Each function's result is compared with == to the exact expected records.
 */
#include "scatter/key_order.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scatter/random.h"

namespace plantscatter {
namespace {

struct Record {
  uint64_t key;
  uint64_t index;
  // Ties on key fall back to index, and every index is distinct, so the order is total and
  // std::sort's result is the only correct one.
  friend bool operator<(const Record& a, const Record& b) {
    return a.key < b.key || (a.key == b.key && a.index < b.index);
  }
  friend bool operator==(const Record& a, const Record& b) {
    return a.key == b.key && a.index == b.index;
  }
};

struct KeyCase {
  std::string name;
  size_t count;
  uint64_t low, high;  // the bounds the functions are told
  uint64_t from, to;   // where the keys really lie
  // Keys are folded onto this many values: 20 gives 20 values tied many times over, and 1 makes
  // every key equal.
  uint64_t distinct;   // keys drawn from this many values (0: any), for ties
};

// The bounds fit the keys, are too wide or too narrow, or are wrong way round; keys tie.
const KeyCase kCases[] = {
    {"even over all keys", 5000, 0, UINT64_MAX, 0, UINT64_MAX, 0},
    {"even below a limit", 5000, 0, uint64_t{1} << 40, 0, uint64_t{1} << 40, 0},
    {"between a floor and a limit", 4000, uint64_t{1} << 62, (uint64_t{1} << 62) + 99999,
     uint64_t{1} << 62, (uint64_t{1} << 62) + 99999, 0},
    {"bounds far wider than the keys", 3000, 0, UINT64_MAX, 1000, 2000, 0},
    {"keys on both sides of the bounds", 3000, 500, 600, 0, 1000, 0},
    {"keys far above the bounds", 3000, 500, 600, 0, UINT64_MAX, 0},
    {"bounds wrong way round", 3000, UINT64_MAX, 0, 0, UINT64_MAX, 0},
    {"many ties", 6000, 0, 1000, 0, 1000, 20},
    {"one key", 2000, 0, UINT64_MAX, 77, 77, 1},
    {"small", 300, 0, UINT64_MAX, 0, UINT64_MAX, 0},
    {"too few to bucket", 100, 0, UINT64_MAX, 0, UINT64_MAX, 0},
};

std::vector<Record> make_records(const KeyCase& c) {
  // The seed depends only on the case's count and distinct, so every run draws the same records.
  Random rng(c.count * 31 + c.distinct);
  std::vector<Record> records(c.count);
  for (size_t i = 0; i < c.count; ++i) {
    uint64_t key = c.from + rng.below_or_equal(c.to - c.from);
    if (c.distinct > 0) key = c.from + (key - c.from) % c.distinct;
    // The high 44 bits of a draw give the records an unsorted index order.
    records[i] = {key, rng.next() >> 20};  // distinct indexes, in no order
    // a * count + i leaves remainder i when divided by count, so no two records share an index.
    // With at most 6000 records and 44-bit draws the product stays below 2^57 and cannot overflow.
    records[i].index = records[i].index * c.count + i;
  }
  return records;
}

TEST(KeyOrder, SortsExactlyAsStdSort) {
  for (const KeyCase& c : kCases) {
    std::vector<Record> records = make_records(c);
    std::vector<Record> expected = records;
    std::sort(expected.begin(), expected.end());
    std::vector<Record> sorted(records.size());
    sort_spread_keys<Record>(records, sorted, c.low, c.high);
    EXPECT_TRUE(sorted == expected) << c.name;
  }
}

TEST(KeyOrder, KeepsExactlyTheSmallest) {
  for (const KeyCase& c : kCases) {
    // Each keep lies strictly between 0 and the record count, as keep_smallest requires: for 100
    // records these are 1, 33, 50 and 99.
    for (size_t keep : {size_t{1}, c.count / 3, c.count / 2, c.count - 1}) {
      std::vector<Record> records = make_records(c);
      std::vector<Record> expected = records;
      std::sort(expected.begin(), expected.end());
      expected.resize(keep);
      const Record largest = keep_smallest(records, keep, c.low, c.high);
      // keep_smallest leaves the kept records in no particular order, so they are sorted before
      // the comparison.
      std::sort(records.begin(), records.end());
      EXPECT_TRUE(records == expected) << c.name << ", keeping " << keep;
      EXPECT_TRUE(largest == expected.back()) << c.name << ", keeping " << keep;
    }
  }
}

}  // namespace
}  // namespace plantscatter
