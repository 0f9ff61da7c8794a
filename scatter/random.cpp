/*
 * Seeds a Random from two 32-bit std::random_device draws, combined and mixed with the steady
 * clock's ticks.
 */
#include "scatter/random.h"

#include <chrono>

namespace plantscatter {

Random Random::from_entropy() {
  std::random_device device;
  uint64_t seed = (static_cast<uint64_t>(device()) << 32) ^ device();
  seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Random(seed);
}

}  // namespace plantscatter
