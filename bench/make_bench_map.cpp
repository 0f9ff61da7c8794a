// Writes the benchmark plant map (see bench_map.h).
//
//   make_bench_map OUTPUT.png WIDTH HEIGHT [RARE_PER_MILLION | painted]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_map.h"

// Returns 2 for wrong arguments, 1 if writing fails and 0 on success.
int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s OUTPUT.png WIDTH HEIGHT [RARE_PER_MILLION | painted]\n",
                 argv[0]);
    return 2;
  }
  // Parses base 10 with strtoul; non-numeric text yields 0, and the result is cast to 32 bits.
  const auto number = [](const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  };
  std::string error;
  // A fifth argument of "painted" selects the painted map. Any other fifth argument is read as the
  // rare rate, and without one the rate is 100 per million.
  if (argc == 5 && std::string(argv[4]) == "painted") {
    if (!plantscatter::bench::write_painted_map(argv[1], number(argv[2]), number(argv[3]),
                                                &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (!plantscatter::bench::write_bench_map(argv[1], number(argv[2]), number(argv[3]),
                                            argc == 5 ? number(argv[4]) : 100, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
