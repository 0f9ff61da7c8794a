// Adam7 interlacing: the seven passes' geometry, and the decoding of an interlaced
// picture's image data pass by pass, each reduced row handed on as a run of pixels as soon
// as it is decoded. Internal to png/.
#ifndef PLANTSCATTER_PNG_INTERLACE_H_
#define PLANTSCATTER_PNG_INTERLACE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "png/decode_state.h"
#include "png/pixel_format.h"

namespace plantscatter::decode_detail {

constexpr int kPasses = 7;

// Pixels of pass `pass` in a picture `width` wide, and rows of it in one `height` high.
uint32_t pass_columns(uint32_t width, int pass);
uint32_t pass_rows(uint32_t height, int pass);
// Where the pass starts and how far apart its pixels and rows lie.
uint32_t pass_first_column(int pass);
uint32_t pass_column_step(int pass);
uint32_t pass_first_row(int pass);
uint32_t pass_row_step(int pass);

// Bytes of filtered row data (filter bytes included) the image data inflates to. Passes
// without pixels have no rows at all.
uint64_t filtered_data_bytes(uint32_t width, uint32_t height, uint8_t colour_type,
                             uint8_t bit_depth, bool interlaced);

// Rows to decode, those of every pass together, as progress counts them.
uint64_t rows_to_decode(uint32_t width, uint32_t height, bool interlaced);

// Inflates exactly `n` bytes of image data into `out`; false with the failure set.
using FillFunction = std::function<bool(uint8_t* out, size_t n)>;

// Decodes the seven passes of an interlaced picture `width` x `height` whose rows `fill`
// inflates, into `target` (already begun with format.channels()). Stops at the last row of
// the last pass; the caller checks what follows.
bool decode_passes(DecodeState& s, uint32_t width, uint32_t height, const PixelFormat& format,
                   RowTarget& target, const FillFunction& fill);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_INTERLACE_H_
