/*
 * Reads and checks the PNG byte stream for the decoder, through functions that all share one
 * DecodeState. Input comes first from a replay buffer, then from an in-memory block, then from an
 * open C file, and bytes 16 to 23 of the stream are kept as they pass. Every failure is recorded
 * in the state's failure field, with text in its damage field for damaged input, and the function
 * returns false so that callers can simply pass the result up. The chunk readers check the length
 * limit, the type letters and the CRC. The remaining helpers bound sizes without overflow and
 * report progress with a chance to cancel.
 */
#include "png/decode_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "png/big_endian.h"
#include "png/inflate.h"

namespace plantscatter::decode_detail {

size_t read_input(DecodeState& s, uint8_t* out, size_t n) {
  size_t got = 0;
  // Replayed bytes are served first and do not advance s.offset, which counts only bytes taken
  // from memory or the file.
  if (s.replay_at < s.replay_size) {
    got = std::min(n, s.replay_size - s.replay_at);
    std::memcpy(out, s.replay + s.replay_at, got);
    s.replay_at += got;
    if (got == n) return got;
  }
  size_t fresh = 0;
  if (s.offset < s.data_size) {
    // s.offset doubles as the index into the in-memory block; the file is read only once that
    // block is used up.
    fresh = std::min<size_t>(n - got, s.data_size - static_cast<size_t>(s.offset));
    std::memcpy(out + got, s.data + s.offset, fresh);
  }
  if (got + fresh < n && s.file != nullptr) {
    const size_t more = std::fread(out + got + fresh, 1, n - got - fresh, s.file);
    // A short read counts as an error only when ferror is set; otherwise it is the end of the
    // input. EIO stands in when errno is 0.
    if (more < n - got - fresh && std::ferror(s.file)) s.read_errno = errno != 0 ? errno : EIO;
    fresh += more;
  }
  // Bytes at stream offsets 16 to 23 follow the 8-byte PNG signature and the first chunk's length
  // and type, and are kept in header_size.
  for (size_t i = 0; i < fresh && s.offset + i < 24; ++i) {
    if (s.offset + i >= 16) s.header_size[s.offset + i - 16] = out[got + i];
  }
  s.offset += fresh;
  return got + fresh;
}

bool read_exactly(DecodeState& s, uint8_t* out, size_t n) {
  if (read_input(s, out, n) == n) return true;
  // A short read with a recorded read error is a read error; otherwise the input ended early.
  s.failure = s.read_errno != 0 ? Failure::kReadError : Failure::kTruncated;
  return false;
}

bool fail_damaged(DecodeState& s, const char* what, const uint8_t* chunk_type) {
  if (chunk_type != nullptr) {
    // The four type bytes come first, giving messages like "IHDR: CRC error"; snprintf cuts off
    // anything longer than the damage buffer.
    std::snprintf(s.damage, sizeof s.damage, "%c%c%c%c: %s", chunk_type[0], chunk_type[1],
                  chunk_type[2], chunk_type[3], what);
  } else {
    std::snprintf(s.damage, sizeof s.damage, "%s", what);
  }
  s.failure = Failure::kDamaged;
  return false;
}

bool valid_chunk_type(const uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = type[i];
    // Each of the four type bytes must be an ASCII letter, as PNG requires.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// PNG marks a critical chunk by an uppercase first letter, i.e. bit 5 clear: 'I' (0x49) in IDAT is
// critical, 't' (0x74) in tEXt is not.
bool critical_chunk(const uint8_t* type) { return (type[0] & 0x20) == 0; }

bool read_chunk_header(DecodeState& s, uint8_t* header, uint32_t* length) {
  if (!read_exactly(s, header, 8)) return false;
  *length = read_be32(header);
  // The length is checked before the type, and before any data is read.
  if (*length > kMaxChunkLength) return fail_damaged(s, "PNG unsigned integer out of range");
  if (!valid_chunk_type(header + 4)) return fail_damaged(s, "invalid chunk type");
  return true;
}

bool read_chunk(DecodeState& s, const uint8_t* header, uint32_t length, uint8_t* out,
                size_t room) {
  // The PNG CRC covers the type and the data but not the length.
  uint32_t crc = chunk_crc32(0, header + 4, 4);
  uint8_t buffer[16384];
  uint32_t left = length;
  size_t at = 0;
  while (left > 0) {
    const size_t step = std::min<size_t>(left, sizeof buffer);
    if (!read_exactly(s, buffer, step)) return false;
    crc = chunk_crc32(crc, buffer, step);
    // Only the first `room` bytes are copied out; the rest of the chunk is read just for the CRC.
    if (at < room) std::memcpy(out + at, buffer, std::min(step, room - at));
    at += step;
    left -= static_cast<uint32_t>(step);
  }
  uint8_t stored[4];
  if (!read_exactly(s, stored, 4)) return false;
  if (read_be32(stored) != crc) return fail_damaged(s, "CRC error", header + 4);
  return true;
}

bool read_trailing_chunks(DecodeState& s) {
  for (;;) {
    uint8_t header[8];
    uint32_t length = 0;
    if (!read_chunk_header(s, header, &length)) return false;
    const uint8_t* type = header + 4;
    const bool iend = std::memcmp(type, "IEND", 4) == 0;
    // IEND must have no data.
    if (iend && length != 0) return fail_damaged(s, "invalid", type);
    if (std::memcmp(type, "IDAT", 4) == 0) {
      // An empty IDAT after the image data is allowed; one carrying data means the stream holds
      // more image data than expected.
      if (length != 0) {
        s.failure = Failure::kTooMuchData;
        return false;
      }
    } else if (!iend && critical_chunk(type)) {
      return fail_damaged(s, "not allowed after the image data", type);
    }
    // Read only to check its CRC.
    if (!read_chunk(s, header, length)) return false;
    if (iend) return true;
  }
}

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  // Returns the largest value instead of wrapping around, e.g. 2^33 × 2^32 gives 2^64 - 1. When a
  // is 0 the division is skipped and the result is 0.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

bool within_limits(uint32_t width, uint32_t height, const DecodeLimits& limits) {
  // The product is taken in 64 bits: 65536 × 65536 = 2^32 would overflow 32 bits.
  return width <= limits.max_width && height <= limits.max_height &&
         uint64_t{width} * height <= limits.max_pixels;
}

bool report_progress(DecodeState& s, uint64_t done, uint64_t total) {
  // A worker's own callback takes precedence over the one in the options.
  const auto& progress = s.worker_progress ? s.worker_progress : s.options.progress;
  // No callback means the decode goes on; a callback that returns false cancels it.
  if (!progress || progress(done, total)) return true;
  s.failure = Failure::kCancelled;
  return false;
}

}  // namespace plantscatter::decode_detail
