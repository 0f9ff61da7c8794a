// The unfiltering loops chosen when the program runs, and the baseline ones, against the
// byte-wise reference.
#include "png/unfilter.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plantscatter {
namespace {

// Every filter type and pixel size over rows of 1 to 70 pixels and a few longer ones, so
// that the wide loops, their tails and the runs that Paeth works out ahead all end in
// every way. Bytes drawn from all values, and from the extremes and the middle alone,
// where Paeth's ties and the interval ends lie.
TEST(Unfilter, MatchesTheByteWiseReference) {
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (size_t w : {127, 128, 129, 130, 131, 193, 200, 257}) widths.push_back(w);
  const uint8_t extremes[] = {0, 1, 2, 3, 126, 127, 128, 129, 252, 253, 254, 255};
  std::mt19937 random(5);
  for (bool only_extremes : {false, true}) {
    for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
      for (uint8_t filter = 0; filter < 5; ++filter) {
        for (size_t width : widths) {
          const size_t size = bpp * width;
          auto draw = [&] {
            std::vector<uint8_t> bytes(size);
            for (uint8_t& byte : bytes) {
              byte = only_extremes ? extremes[random() % std::size(extremes)]
                                   : static_cast<uint8_t>(random());
            }
            return bytes;
          };
          const std::vector<uint8_t> above = draw();
          std::vector<uint8_t> fast = draw();
          std::vector<uint8_t> baseline = fast;
          std::vector<uint8_t> reference = fast;
          unfilter_row(filter, fast.data(), above.data(), size, bpp);
          unfilter_row_baseline(filter, baseline.data(), above.data(), size, bpp);
          unfilter_row_reference(filter, reference.data(), above.data(), size, bpp);
          const auto what = [&] {
            return "bpp " + std::to_string(bpp) + " filter " + std::to_string(filter) + " width " +
                   std::to_string(width) + (only_extremes ? " extremes" : "");
          };
          ASSERT_EQ(fast, reference) << what();
          ASSERT_EQ(baseline, reference) << what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace plantscatter
