// How the samples of a PNG row, of any colour type and bit depth, become the 8-bit RGB or
// RGBA pixels the rest of the program takes. The conversion is libpng's, byte for byte:
// low-bit grey is widened by repeating its bits, 16-bit samples are scaled to 8 bits with
// rounding, and a tRNS colour (compared with the samples as stored) becomes alpha 0.
// Internal to png/.
#ifndef PLANTSCATTER_PNG_PIXEL_FORMAT_H_
#define PLANTSCATTER_PNG_PIXEL_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace plantscatter::decode_detail {

enum ColourType : uint8_t {
  kColourGrey = 0,
  kColourRgb = 2,
  kColourPalette = 3,
  kColourGreyAlpha = 4,
  kColourRgba = 6,
};

struct PixelFormat {
  uint8_t colour_type = kColourRgb;
  uint8_t bit_depth = 8;
  bool transparency = false;     // a tRNS chunk applies
  uint16_t transparent[3] = {};  // grey (first value) or RGB, as stored
  int palette_size = 0;
  const uint8_t* palette_rgba = nullptr;  // 256 entries of RGBA

  // 4 when the pixels carry alpha, 3 when not.
  int channels() const {
    return colour_type == kColourGreyAlpha || colour_type == kColourRgba || transparency ? 4 : 3;
  }
};

// Samples a pixel stores: 1, 2, 3 or 4.
int samples_per_pixel(uint8_t colour_type);

// Bytes of a row of `width` pixels, without its filter byte.
uint64_t stored_row_bytes(uint64_t width, uint8_t colour_type, uint8_t bit_depth);

// The distance filters look back, in bytes: a whole pixel, at least one byte.
size_t filter_distance(uint8_t colour_type, uint8_t bit_depth);

// Converts the first `count` pixels of an unfiltered row into `out`, channels() bytes each.
// False, with `*bad_index` set, when a palette index lies beyond the palette.
bool convert_row(const PixelFormat& format, const uint8_t* row, uint32_t count, uint8_t* out,
                 int* bad_index);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_PIXEL_FORMAT_H_
