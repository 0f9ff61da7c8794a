/*
 * Holds the Adam7 pass geometry in one table and answers from it how many columns and rows each
 * pass has in a picture of a given size. filtered_data_bytes and rows_to_decode sum over the
 * passes that have pixels, so empty passes count for nothing. decode_passes reads each reduced row
 * through fill and unfilters it against the previous row of the same pass. It then converts the
 * row into target's pass buffer and hands it on as a PixelRun placed at its row in the full
 * picture.
 */
#include "png/interlace.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "png/unfilter.h"

namespace plantscatter::decode_detail {
namespace {

// For each pass: the first column and row, and the distance between its columns and between its
// rows.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[kPasses] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The number of positions first, first+step, and so on that lie below size, by ceiling division.
// For example, width 10 in pass 1 (start 4, step 8) gives (10-4+7)/8 = 1, column 4 only. Width 4
// gives 0.
uint32_t spread(uint32_t size, uint32_t first, uint32_t step) {
  return size <= first ? 0 : (size - first + step - 1) / step;
}

}  // namespace

uint32_t pass_columns(uint32_t width, int pass) {
  return spread(width, kAdam7[pass].x0, kAdam7[pass].dx);
}
uint32_t pass_rows(uint32_t height, int pass) {
  return spread(height, kAdam7[pass].y0, kAdam7[pass].dy);
}
uint32_t pass_first_column(int pass) {
  return kAdam7[pass].x0;
}
uint32_t pass_column_step(int pass) {
  return kAdam7[pass].dx;
}
uint32_t pass_first_row(int pass) {
  return kAdam7[pass].y0;
}
uint32_t pass_row_step(int pass) {
  return kAdam7[pass].dy;
}

uint64_t filtered_data_bytes(uint32_t width, uint32_t height, uint8_t colour_type,
                             uint8_t bit_depth, bool interlaced) {
  auto bytes = [&](uint64_t cols, uint64_t rows) {
    // Each row adds a filter byte. The multiply saturates, so huge sizes cannot wrap to a small
    // total.
    return saturating_multiply(rows, stored_row_bytes(cols, colour_type, bit_depth) + 1);
  };
  if (!interlaced) return bytes(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const uint32_t cols = pass_columns(width, pass);
    const uint32_t rows = pass_rows(height, pass);
    // A pass with no columns or no rows has no filter bytes either, so it adds nothing.
    if (cols != 0 && rows != 0) total = saturating_add(total, bytes(cols, rows));
  }
  return total;
}

uint64_t rows_to_decode(uint32_t width, uint32_t height, bool interlaced) {
  if (!interlaced) return height;
  uint64_t total = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    // Passes without columns are skipped exactly as decode_passes skips them, so progress totals
    // match.
    if (pass_columns(width, pass) != 0) total += pass_rows(height, pass);
  }
  return total;
}

bool decode_passes(DecodeState& s, uint32_t width, uint32_t height, const PixelFormat& format,
                   RowTarget& target, const FillFunction& fill) {
  // A pass never has more columns than the picture, so buffers sized for a full row serve every
  // pass.
  const size_t widest = stored_row_bytes(width, format.colour_type, format.bit_depth);
  std::vector<uint8_t> raw, above;
  try {
    raw.resize(widest + 1);
    above.resize(widest);
  } catch (const std::bad_alloc&) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  const size_t distance = filter_distance(format.colour_type, format.bit_depth);
  const uint64_t total = rows_to_decode(width, height, true);
  uint64_t done = 0;
  uint8_t* pixels = target.pass_buffer();
  for (int pass = 0; pass < kPasses; ++pass) {
    const uint32_t cols = pass_columns(width, pass);
    const uint32_t rows = pass_rows(height, pass);
    if (cols == 0 || rows == 0) continue;
    const size_t row_bytes = stored_row_bytes(cols, format.colour_type, format.bit_depth);
    // The first row of a pass has no row above it, and filters then read zeros.
    std::fill(above.begin(), above.begin() + static_cast<ptrdiff_t>(row_bytes), 0);
    PixelRun run{0, kAdam7[pass].x0, kAdam7[pass].dx, cols, format.channels(), pixels};
    for (uint32_t r = 0; r < rows; ++r) {
      // When fill fails, it has already set the failure.
      if (!fill(raw.data(), row_bytes + 1)) return false;
      // Filter types run from 0 to 4, so anything larger is damaged data.
      if (raw[0] > kFilterPaeth) return fail_damaged(s, "bad adaptive filter value");
      unfilter_row(raw[0], raw.data() + 1, above.data(), row_bytes, distance);
      // The unfiltered row becomes the "above" row for the next row of this pass and also the
      // source that convert_row reads.
      std::copy(raw.begin() + 1, raw.begin() + 1 + static_cast<ptrdiff_t>(row_bytes),
                above.begin());
      // Fails only for a palette index beyond the palette, or an unknown colour type.
      if (!convert_row(format, above.data(), cols, pixels, &s.bad_index)) {
        s.failure = Failure::kBadPalette;
        return false;
      }
      // Places the row in the full picture. For example, pass 6 (start 1, step 2) row 3 is picture
      // row 7.
      run.y = kAdam7[pass].y0 + r * kAdam7[pass].dy;
      target.pass_row(run);
      // Reports every kProgressRows rows but skips the last row.
      if (++done % kProgressRows == 0 && done != total && !report_progress(s, done, total)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace plantscatter::decode_detail
