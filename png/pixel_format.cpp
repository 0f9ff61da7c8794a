/*
 * Turns the stored samples of a PNG row, at any colour type and bit depth, into 8-bit RGB or RGBA
 * pixels. SampleReader walks a row's samples left to right, unpacking sub-byte depths from the
 * high bits down, and widens or scales each sample to 8 bits. convert_row picks the layout by
 * colour type and applies tRNS transparency or palette lookup. The size helpers give a row's byte
 * length and the filters' look-back distance.
 */
#include "png/pixel_format.h"

#include <algorithm>
#include <cstring>

namespace plantscatter::decode_detail {
namespace {

// libpng's rounding of a 16-bit sample to 8 bits: exact for every value, and the reason a
// plain `v >> 8` or `v / 257` would give other pixels.
uint8_t scale_16(uint8_t high, uint8_t low) {
  int32_t v = high;
  // Rounds high/low to the nearest 8-bit value. For example, 0x12FF gives v=18 and
  // (255-18+128)*65535>>24 = 1, so the result is 0x13. 0x12FF/257 is about 18.9.
  v += ((static_cast<int32_t>(low) - v + 128) * 65535) >> 24;
  return static_cast<uint8_t>(v);
}

// Reads samples of any depth from a row, left to right.
class SampleReader {
 public:
  SampleReader(const uint8_t* row, uint8_t depth) : row_(row), depth_(depth) {}

  // The next sample as stored.
  uint16_t next() {
    // 16-bit samples are stored big-endian.
    if (depth_ == 16) {
      const uint16_t v = static_cast<uint16_t>(row_[0] << 8 | row_[1]);
      row_ += 2;
      return v;
    }
    if (depth_ == 8) return *row_++;
    // Sub-byte samples are packed high bits first. At depth 2, bit_ 0 gives shift 6 and bit_ 2
    // gives shift 4; after four samples bit_ reaches 8 and the reader moves to the next byte.
    const int shift = 8 - depth_ - bit_;
    const uint16_t v = static_cast<uint16_t>((*row_ >> shift) & ((1 << depth_) - 1));
    bit_ += depth_;
    if (bit_ == 8) {
      bit_ = 0;
      ++row_;
    }
    return v;
  }

  // The sample just read as 8 bits; `v` must be what next() returned.
  uint8_t to_8(uint16_t v) const {
    switch (depth_) {
      case 1:
        // Multiplying repeats the bits across the byte. For example, 2-bit 2 becomes 0xAA, and
        // 4-bit 0xA becomes 0xAA.
        return static_cast<uint8_t>(v * 0xFF);
      case 2:
        return static_cast<uint8_t>(v * 0x55);
      case 4:
        return static_cast<uint8_t>(v * 0x11);
      case 16:
        return scale_16(static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
      default:
        return static_cast<uint8_t>(v);
    }
  }

 private:
  const uint8_t* row_;
  uint8_t depth_;
  // Bits already taken from the current byte, used only for depths below 8.
  int bit_ = 0;
};

}  // namespace

int samples_per_pixel(uint8_t colour_type) {
  switch (colour_type) {
    case kColourRgb:
      return 3;
    case kColourGreyAlpha:
      return 2;
    case kColourRgba:
      return 4;
    default:
      // Grey and palette store one sample, as does any unknown type.
      return 1;
  }
}

uint64_t stored_row_bytes(uint64_t width, uint8_t colour_type, uint8_t bit_depth) {
  const uint64_t bits = static_cast<uint64_t>(samples_per_pixel(colour_type)) * bit_depth;
  // Rounds up to whole bytes. For example, 5 one-bit grey pixels take 1 byte, and 3 RGB pixels at
  // 16 bits take 144 bits, which is 18 bytes.
  return (width * bits + 7) / 8;
}

size_t filter_distance(uint8_t colour_type, uint8_t bit_depth) {
  // Sub-byte pixels give 0 here, which is raised to 1. For example, RGBA at 16 bits gives 8, and
  // grey at 4 bits gives 1.
  return static_cast<size_t>(std::max(1, samples_per_pixel(colour_type) * bit_depth / 8));
}

bool convert_row(const PixelFormat& f, const uint8_t* row, uint32_t count, uint8_t* out,
                 int* bad_index) {
  SampleReader in(row, f.bit_depth);
  // tRNS values are compared after keeping only the low bit_depth bits, against the sample before
  // widening.
  const uint16_t mask = f.bit_depth == 16 ? 0xFFFF : static_cast<uint16_t>((1 << f.bit_depth) - 1);
  switch (f.colour_type) {
    case kColourGrey: {
      const uint16_t clear = f.transparent[0] & mask;
      for (uint32_t x = 0; x < count; ++x) {
        const uint16_t v = in.next();
        out[0] = out[1] = out[2] = in.to_8(v);
        if (f.transparency) {
          out[3] = v == clear ? 0 : 255;
          out += 4;
        } else {
          out += 3;
        }
      }
      return true;
    }
    case kColourRgb:
      for (uint32_t x = 0; x < count; ++x) {
        // An RGB pixel is transparent only if all three samples match the tRNS colour.
        bool clear = f.transparency;
        for (int i = 0; i < 3; ++i) {
          const uint16_t v = in.next();
          clear = clear && v == (f.transparent[i] & mask);
          out[i] = in.to_8(v);
        }
        if (f.transparency) {
          out[3] = clear ? 0 : 255;
          out += 4;
        } else {
          out += 3;
        }
      }
      return true;
    case kColourGreyAlpha:
      for (uint32_t x = 0; x < count; ++x, out += 4) {
        out[0] = out[1] = out[2] = in.to_8(in.next());
        // Alpha has the same depth as grey, so it is widened the same way.
        out[3] = in.to_8(in.next());
      }
      return true;
    case kColourRgba:
      for (uint32_t x = 0; x < count; ++x, out += 4) {
        for (int i = 0; i < 4; ++i) out[i] = in.to_8(in.next());
      }
      return true;
    case kColourPalette: {
      // The palette holds RGBA entries. With 3 channels the memcpy takes only RGB, dropping alpha.
      const size_t channels = static_cast<size_t>(f.channels());
      for (uint32_t x = 0; x < count; ++x, out += channels) {
        const uint16_t index = in.next();
        // palette_size may be below 256, so a valid sample can still name a missing entry.
        if (index >= f.palette_size) {
          // The largest index of the row names the fault, as when rows are checked whole.
          uint16_t largest = index;
          // The remaining samples are read only to find the largest index.
          for (uint32_t rest = x + 1; rest < count; ++rest) largest = std::max(largest, in.next());
          *bad_index = largest;
          return false;
        }
        std::memcpy(out, f.palette_rgba + size_t{index} * 4, channels);
      }
      return true;
    }
    default:
      // An unknown colour type fails without setting *bad_index.
      return false;
  }
}

}  // namespace plantscatter::decode_detail
