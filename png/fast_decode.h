// The project's own PNG reader, for every kind of picture the format allows. It inflates
// with ISA-L (or zlib), checks every chunk's CRC and the stream's Adler-32, and refuses what
// libpng refuses. Large pictures that are not interlaced inflate on a second thread while
// the calling thread unfilters, expands and delivers rows; interlaced ones are delivered
// pass by pass. Internal to png/.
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

// Decodes the picture whose signature and IHDR chunk `s` has read, into `target`: the
// chunks before the image data, the rows, and the chunks after them up to IEND.
bool fast_decode(DecodeState& s, const PngHeader& header, RowTarget& target);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_FAST_DECODE_H_
