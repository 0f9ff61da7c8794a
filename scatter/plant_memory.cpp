/*
 * Checks, before the map is read, whether the requested counts can be summed at all and whether
 * their plants can fit in the memory this process may use. counts_total sums the positive counts
 * and stops at the largest signed 64-bit value. check_counts_fit and check_plant_memory both build
 * on that sum, and plant_memory_message gives the text used both here and when a placement runs
 * out of memory. memory_within_reach supplies the byte bound that check_plant_memory is given.
 */
#include "scatter/plant_memory.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/sysinfo.h>
#endif

namespace plantscatter {

namespace {

std::string gibibytes(uint64_t bytes) {
  char text[32];
  // Divides by 2^30 and keeps one decimal, so 4000000 KiB prints as "3.8 GiB".
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}

}  // namespace

uint64_t memory_within_reach() {
  // Starts at UINT64_MAX, so where no limit is known (or off Linux) memory never refuses a run.
  uint64_t reach = std::numeric_limits<uint64_t>::max();
#ifdef __linux__
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      reach = std::min<uint64_t>(reach, limit.rlim_cur);
    }
  }
  struct sysinfo info;
  if (sysinfo(&info) == 0 && info.mem_unit > 0) {
    // Ram and swap are counted in mem_unit units; the product is skipped when it would overflow 64
    // bits, leaving the bound found so far.
    const uint64_t units = uint64_t{info.totalram} + info.totalswap;
    if (units <= std::numeric_limits<uint64_t>::max() / info.mem_unit) {
      reach = std::min(reach, units * info.mem_unit);
    }
  }
#endif
  return reach;
}

bool counts_total(const PlantCounts& counts, uint64_t* total) {
  constexpr uint64_t kMost = std::numeric_limits<int64_t>::max();
  uint64_t sum = 0;
  for (int64_t count : counts.count) {
    if (count <= 0) continue;
    sum += static_cast<uint64_t>(count);  // two values of at most 2^63 - 1 cannot wrap
    // Stops at the first count that pushes past kMost and reports kMost itself, so the error shows
    // a fixed figure.
    if (sum > kMost) {
      *total = kMost;
      return false;
    }
  }
  *total = sum;
  return true;
}

bool check_counts_fit(const PlantCounts& counts, std::string* error) {
  uint64_t total = 0;
  if (counts_total(counts, &total)) return true;
  *error = "the counts are too large: together they ask for more than " + std::to_string(total) +
           " plants, the most a run can count";
  return false;
}

bool check_plant_memory(const PlantCounts& counts, uint64_t within_reach, std::string* error) {
  uint64_t total = 0;
  if (!check_counts_fit(counts, error)) return false;
  // check_counts_fit has already shown the sum fits, so this call only fetches it.
  counts_total(counts, &total);
  // Compares by division so total * 28 cannot overflow: 28000 bytes hold 1000 plants (28000 / 28 =
  // 1000), but 27999 bytes hold only 999.
  if (total <= within_reach / kLeastBytesPerPlant) return true;
  // The product is taken in double and capped at 1.8e19, just under 2^64, so the cast back to 64
  // bits stays in range.
  const double needed = static_cast<double>(total) * kLeastBytesPerPlant;
  *error = plant_memory_message(counts) + ": they need at least " +
           gibibytes(static_cast<uint64_t>(std::min(needed, 1.8e19))) +
           " and this process can use at most " + gibibytes(within_reach);
  return false;
}

std::string plant_memory_message(const PlantCounts& counts) {
  uint64_t total = 0;
  counts_total(counts, &total);
  return "not enough memory to place " + std::to_string(total) + " plants";
}

}  // namespace plantscatter
