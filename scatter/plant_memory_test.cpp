/*
 * Tests the count sum and the memory check on counts built by counts_of. The cases cover sums that
 * would wrap around, negative counts that are skipped, the exact byte boundary of 28 bytes a
 * plant, and the error texts each refusal gives.
 */
#include "scatter/plant_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace plantscatter {
namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

// Types not named keep the count a default PlantCounts gives them.
PlantCounts counts_of(std::initializer_list<std::pair<int, int64_t>> given) {
  PlantCounts counts;
  for (const auto& [type, count] : given) counts[type] = count;
  return counts;
}

// Sums that wrap around in 64 bits must not pass for small ones (two maxima and 2 wrap to 0,
// "no plants to process").
TEST(CountsFit, RefusesSumsBeyondTheLargestCount) {
  // Each case gives whether the counts fit and the total counts_total reports, which is kMost
  // whenever they do not.
  const struct {
    PlantCounts counts;
    bool fits;
    uint64_t total;
  } cases[] = {
      {counts_of({{1, 5}, {7, 20}}), true, 25},
      {counts_of({{1, kMost}}), true, uint64_t{kMost}},
      {counts_of({{1, kMost}, {2, -5}}), true, uint64_t{kMost}},
      {counts_of({{1, kMost}, {2, kMost}, {3, 2}}), false, uint64_t{kMost}},
      {counts_of({{1, kMost}, {10, 1}}), false, uint64_t{kMost}},
      {counts_of({{1, kMost},
                  {2, kMost},
                  {3, kMost},
                  {4, kMost},
                  {5, kMost},
                  {6, kMost},
                  {7, kMost},
                  {8, kMost},
                  {9, kMost},
                  {10, kMost}}),
       false, uint64_t{kMost}},
  };
  for (const auto& c : cases) {
    uint64_t total = 0;
    // The total is checked on refusal too: it must be kMost, not a wrapped partial sum.
    EXPECT_EQ(counts_total(c.counts, &total), c.fits) << c.total;
    EXPECT_EQ(total, c.total);
    std::string error;
    EXPECT_EQ(check_counts_fit(c.counts, &error), c.fits);
    if (!c.fits) {
      EXPECT_EQ(error,
                "the counts are too large: together they ask for more than "
                "9223372036854775807 plants, the most a run can count");
    }
  }
}

TEST(PlantMemory, RefusesPlantsBeyondReachWithTheFigureNeeded) {
  std::string error;
  // 200000000 plants at 28 bytes need 5.6e9 bytes, 5.2 GiB: they fit in 8 GiB but not in 4000000
  // KiB, which is 3.8 GiB.
  const PlantCounts huge = counts_of({{8, 200000000}});
  EXPECT_TRUE(check_plant_memory(huge, uint64_t{8} << 30, &error)) << error;
  EXPECT_FALSE(check_plant_memory(huge, 4000000 * uint64_t{1024}, &error));
  EXPECT_EQ(error,
            "not enough memory to place 200000000 plants: they need at least 5.2 GiB and this "
            "process can use at most 3.8 GiB");
  // 28000 bytes hold exactly 1000 plants of 28 bytes; one byte less refuses them.
  EXPECT_TRUE(check_plant_memory(counts_of({{1, 1000}}), 28000, &error));
  EXPECT_FALSE(check_plant_memory(counts_of({{1, 1000}}), 27999, &error));
  // Even with no memory bound, a sum beyond the largest count is refused by the count check, with
  // its message.
  EXPECT_FALSE(check_plant_memory(counts_of({{1, kMost}, {2, kMost}}), UINT64_MAX, &error));
  EXPECT_NE(error.find("the counts are too large"), std::string::npos) << error;
}

}  // namespace
}  // namespace plantscatter
