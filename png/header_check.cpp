/*
 * Judges the chunk right after the PNG signature: it must be a 13-byte IHDR with a matching CRC,
 * and its fields are then checked in libpng's order with libpng's messages. Width and height go
 * into the decode state before judging, and a header failing the limits is marked too large rather
 * than damaged.
 */
#include "png/header_check.h"

#include <cstring>

#include "png/big_endian.h"
#include "png/inflate.h"
#include "png/pixel_format.h"

namespace plantscatter::decode_detail {
namespace {

// True for a size the format allows: nonzero and at most kMaxChunkLength.
bool valid_size(uint32_t v) {
  return v != 0 && v <= kMaxChunkLength;
}

// What is wrong with the header, the last fault found in libpng's order; null when nothing.
const char* header_fault(const PngHeader& h, const DecodeLimits& limits) {
  // Each later check overwrites `fault`, so the last one wins: width 0 with bit depth 3 reports
  // "Invalid bit depth in IHDR".
  const char* fault = nullptr;
  if (h.width == 0) {
    fault = "Image width is zero in IHDR";
  } else if (h.width > kMaxChunkLength) {
    fault = "Invalid image width in IHDR";
  } else if (h.width > limits.max_width) {
    fault = "Image width exceeds user limit in IHDR";
  }
  if (h.height == 0) {
    fault = "Image height is zero in IHDR";
  } else if (h.height > kMaxChunkLength) {
    fault = "Invalid image height in IHDR";
  } else if (h.height > limits.max_height) {
    fault = "Image height exceeds user limit in IHDR";
  }
  const uint8_t depth = h.bit_depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
    fault = "Invalid bit depth in IHDR";
  }
  const uint8_t type = h.colour_type;
  if (type == 1 || type == 5 || type > 6) fault = "Invalid color type in IHDR";
  if ((type == kColourPalette && depth > 8) ||
      ((type == kColourRgb || type == kColourGreyAlpha || type == kColourRgba) && depth < 8)) {
    fault = "Invalid color type/bit depth combination in IHDR";
  }
  if (h.interlace > 1) fault = "Unknown interlace method in IHDR";
  if (h.compression != 0) fault = "Unknown compression method in IHDR";
  if (h.filter != 0) fault = "Unknown filter method in IHDR";
  return fault;
}

}  // namespace

bool check_header(DecodeState& s, const uint8_t* bytes, size_t size, PngHeader* header) {
  if (size < 8) {
    // Under 8 bytes the length and type are incomplete; a recorded read errno makes this a read
    // error rather than a truncation.
    s.failure = s.read_errno != 0 ? Failure::kReadError : Failure::kTruncated;
    return false;
  }
  const uint32_t length = read_be32(bytes);
  const uint8_t* type = bytes + 4;
  if (length > kMaxChunkLength) return fail_damaged(s, "PNG unsigned integer out of range");
  if (!valid_chunk_type(type)) return fail_damaged(s, "invalid chunk type");
  if (std::memcmp(type, "IHDR", 4) != 0) return fail_damaged(s, "missing IHDR", type);
  if (length != 13) return fail_damaged(s, "invalid", type);
  if (size < kHeaderChunkBytes) {
    s.failure = s.read_errno != 0 ? Failure::kReadError : Failure::kTruncated;
    return false;
  }
  // The CRC covers the type and the 13 data bytes, 17 bytes from offset 4; the stored CRC sits at
  // 8 + 13 = 21.
  if (read_be32(bytes + 21) != chunk_crc32(0, type, 17)) return fail_damaged(s, "CRC error", type);

  const PngHeader h = parse_header(bytes + 8);
  // Stored before judging, so they are set even when the header is refused.
  s.width = h.width;
  s.height = h.height;
  const DecodeLimits& limits = s.options.limits;
  if (const char* fault = header_fault(h, limits)) {
    // A size the format allows but the limits do not is a picture too large, not a damaged
    // one, whatever else is wrong.
    if (valid_size(h.width) && valid_size(h.height) && !within_limits(h.width, h.height, limits)) {
      s.failure = Failure::kTooLarge;
      return false;
    }
    return fail_damaged(s, fault);
  }
  // A header with no fault can still fail `within_limits`, which is then reported as too large.
  if (!within_limits(h.width, h.height, limits)) {
    s.failure = Failure::kTooLarge;
    return false;
  }
  *header = h;
  return true;
}

}  // namespace plantscatter::decode_detail
