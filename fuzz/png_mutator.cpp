/*
 * Gives libFuzzer a PNG-aware mutation step: mutate_png picks, by seed, among plain byte mutation,
 * byte mutation followed by recomputing every chunk's CRC, and rewriting the image data through
 * zlib. chunks_of walks the chunk length fields from just past the 8-byte signature, and both
 * fix_crcs and mutate_image_data find chunks through it. mutate_image_data leaves its new IDAT
 * with a zeroed CRC, so fix_crcs must run on its result.
 */
#include "fuzz/png_mutator.h"

#include <zlib.h>

#include <cstring>

#include "png/big_endian.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace plantscatter::fuzz {

std::vector<Chunk> chunks_of(const uint8_t* data, size_t size) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  // Stops at the first chunk that does not fit: with size 100 and at 90, fewer than 12 bytes
  // remain and the walk ends. The length test subtracts from size, which cannot underflow after
  // this check, so a huge length cannot wrap the sum.
  while (at + 12 <= size) {
    const uint32_t length = read_be32(data + at);
    if (length > size - at - 12) break;
    chunks.push_back({at, length});
    at += size_t{length} + 12;
  }
  return chunks;
}

namespace {

void fix_crcs(uint8_t* data, size_t size) {
  for (const Chunk& c : chunks_of(data, size)) {
    // The CRC covers the type and data, length + 4 bytes from the type field, and is stored right
    // after the data.
    const uLong crc = crc32(0L, data + c.at + 4, static_cast<uInt>(c.length + 4));
    write_be32(data + c.at + 8 + c.length, static_cast<uint32_t>(crc));
  }
}

// Inflates the IDAT data, mutates the filtered rows, deflates them into one IDAT in place
// of the old ones. Returns the new size, or 0 when the input has no usable image data.
size_t mutate_image_data(uint8_t* data, size_t size, size_t max_size) {
  const std::vector<Chunk> chunks = chunks_of(data, size);
  std::vector<uint8_t> compressed;
  size_t first = 0, last = 0;
  bool found = false;
  for (const Chunk& c : chunks) {
    if (std::memcmp(data + c.at + 4, "IDAT", 4) != 0) continue;
    if (!found) first = c.at;
    found = true;
    last = c.at + c.length + 12;
    compressed.insert(compressed.end(), data + c.at + 8, data + c.at + 8 + c.length);
  }
  if (!found) return 0;

  std::vector<uint8_t> raw(64 * 1024);
  z_stream in{};
  if (inflateInit(&in) != Z_OK) return 0;
  in.next_in = compressed.data();
  in.avail_in = static_cast<uInt>(compressed.size());
  in.next_out = raw.data();
  // Only half the 64 KiB buffer is filled, so the mutation may grow the rows up to the full 64
  // KiB; longer data is cut at 32 KiB, and a corrupt stream keeps whatever inflated before the
  // error.
  in.avail_out = static_cast<uInt>(raw.size() / 2);  // room for the mutation to grow
  inflate(&in, Z_FINISH);
  size_t raw_size = in.total_out;
  inflateEnd(&in);
  raw_size = LLVMFuzzerMutate(raw.data(), raw_size, raw.size());

  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw_size)));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw_size), 1) != Z_OK) {
    return 0;
  }
  const size_t tail = size - last;
  // Everything between the first and last IDAT, other chunks included, is replaced by one IDAT: 12
  // bytes of length, type and CRC around the packed data.
  const size_t new_size = first + 12 + packed_size + tail;
  if (new_size > max_size) return 0;
  std::vector<uint8_t> out(data, data + first);
  out.resize(first + 8);
  write_be32(out.data() + first, static_cast<uint32_t>(packed_size));
  std::memcpy(out.data() + first + 4, "IDAT", 4);
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed_size));
  out.resize(out.size() + 4);  // CRC, filled in below
  out.insert(out.end(), data + last, data + size);
  // Fits because new_size was checked against max_size above.
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace

size_t mutate_png(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  // One seed in eight mutates bytes only, two rewrite the image data, and the rest mutate bytes
  // and then repair the CRCs; a failed rewrite falls through to that last case.
  switch (seed % 8) {
    case 0:  // plain bytes, checksums left as they fall: CRC failures must be clean too
      return LLVMFuzzerMutate(data, size, max_size);
    case 1:
    case 2:
      if (const size_t n = mutate_image_data(data, size, max_size); n != 0) {
        fix_crcs(data, n);
        return n;
      }
      [[fallthrough]];
    default: {
      const size_t n = LLVMFuzzerMutate(data, size, max_size);
      fix_crcs(data, n);
      return n;
    }
  }
}

}  // namespace plantscatter::fuzz
