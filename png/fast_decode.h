// The project's own PNG reader for the kinds paint programs write: 8-bit RGB and RGBA,
// 8-bit grey and palette pictures of 1 to 8 bits (with tRNS), not interlaced. It inflates
// with ISA-L (or zlib), checks every chunk's CRC and the stream's Adler-32, and refuses
// what the libpng reader refuses. Large pictures inflate on a second thread while the
// calling thread unfilters, expands and delivers rows. Internal to png/.
#ifndef PLANTSCATTER_PNG_FAST_DECODE_H_
#define PLANTSCATTER_PNG_FAST_DECODE_H_

#include <cstdint>

#include "png/decode_state.h"

namespace plantscatter::decode_detail {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  uint8_t compression = 0;
  uint8_t filter = 0;
  uint8_t interlace = 0;
};

// The header from IHDR's 13 data bytes.
PngHeader parse_header(const uint8_t* data);

// True for the headers the fast reader takes: a valid header of one of its kinds.
bool fast_reader_takes(const PngHeader& header);

// Decodes the picture whose signature and IHDR chunk `s` has read, into `target`: the
// chunks before the image data, the rows, and the chunks after them up to IEND.
bool fast_decode(DecodeState& s, const PngHeader& header, RowTarget& target);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_FAST_DECODE_H_
