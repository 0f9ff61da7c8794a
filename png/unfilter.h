// Undoing PNG's row filters in place. A row's bytes depend on the bytes one pixel to the
// left and on the row above, so each row is a chain; for 3- and 4-byte pixels the work is
// done a pixel at a time in SIMD lanes (Paeth above all, where a byte-wise loop spends its
// time in branches).
#ifndef PLANTSCATTER_PNG_UNFILTER_H_
#define PLANTSCATTER_PNG_UNFILTER_H_

#include <cstddef>
#include <cstdint>

namespace plantscatter {

// Filter types as stored in the byte before each row.
enum RowFilter : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// Unfilters `row` (`size` bytes, without its filter byte) in place, given the unfiltered row
// above (`above`, all zeros for the first row) and the bytes per pixel (at least 1).
// `filter` must be below 5.
void unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size, size_t bpp);

// The same without the instructions chosen when the program runs (SSE4.1, and AVX2 for
// Paeth): what runs on processors that lack them.
void unfilter_row_baseline(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                           size_t bpp);

// The byte-wise form of the same, kept as the reference that the fast form is tested
// against.
void unfilter_row_reference(uint8_t filter, uint8_t* row, const uint8_t* above, size_t size,
                            size_t bpp);

}  // namespace plantscatter

#endif  // PLANTSCATTER_PNG_UNFILTER_H_
