/*
 * Encodes an RGBA Image as PNG, either into an OutputFile or into a byte vector. Both public entry
 * points first validate the picture with check_image. Then encode runs write_png, which emits the
 * signature, IHDR, a run of IDAT chunks and IEND through put_chunk and put. EncodeState carries
 * the one sink (file or vector) and records the first failure's kind and message, which encode
 * turns into detail text. Write and allocation exceptions are caught along the way and turned into
 * a Failure.
 */
#include "png/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_file.h"
#include "plants/utf8_path.h"
#include "png/big_endian.h"
#include "png/inflate.h"

namespace plantscatter {
namespace {

// Image data goes out in IDAT chunks of at most this many bytes.
constexpr size_t kChunkBytes = size_t{256} << 10;

// kNone stays set while every write succeeds; encode reads the value only after write_png has
// returned false.
enum class Failure { kNone, kWriteError, kNoMemory, kDeflate };

// The caller sets exactly one of file and out; put checks file first and otherwise appends to out.
struct EncodeState {
  OutputFile* file = nullptr;
  std::vector<uint8_t>* out = nullptr;
  Failure failure = Failure::kNone;
  std::string write_error;  // the output's own message, "cannot write PATH: REASON"
  std::string deflate_error;
};

// Returns false after recording the failure, so callers chain calls with && and stop at the first
// one that fails. An exception from the file write leaves write_error empty, and encode_png_output
// then uses its own "cannot write" message instead.
bool put(EncodeState& s, const uint8_t* data, size_t n) {
  if (s.file != nullptr) {
    bool written = false;
    try {
      written =
          s.file->write(std::string_view(reinterpret_cast<const char*>(data), n), &s.write_error);
    } catch (const std::exception&) {
      s.write_error.clear();
    }
    if (!written) s.failure = Failure::kWriteError;
    return written;
  }
  try {
    s.out->insert(s.out->end(), data, data + n);
  } catch (const std::exception&) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  return true;
}

// One chunk: its length, type, data and CRC.
bool put_chunk(EncodeState& s, const char* type, const uint8_t* data, size_t n) {
  uint8_t head[8];
  write_be32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  uint8_t crc[4];
  // The CRC covers the four type bytes and then the data, the second call continuing from the
  // first one's result; the length field is not part of it.
  write_be32(crc, chunk_crc32(chunk_crc32(0, head + 4, 4), data, n));
  // A chunk with no data, such as IEND, skips the data write, so data may be null when n is 0.
  return put(s, head, 8) && (n == 0 || put(s, data, n)) && put(s, crc, 4);
}

// Starts at offset 3, the first alpha byte, and steps one pixel (4 bytes) at a time. ANDing every
// alpha keeps 255 only if each one is 255; a single 254 leaves 254. This relies on check_image
// having refused empty pixel data.
bool all_opaque(const Image& image) {
  const uint8_t* p = image.rgba.data();
  const uint8_t* end = p + image.rgba.size();
  uint8_t all = 255;
  for (p += 3; p < end; p += 4) all &= *p;
  return all == 255;
}

// Owns a deflate stream.
struct Deflater {
  // Value-initialised; deflateEnd runs only once deflateInit has succeeded and ready has been set.
  z_stream z{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

bool write_png(const Image& image, EncodeState& s) {
  const bool opaque = all_opaque(image);
  const size_t channels = opaque ? 3 : 4;
  const size_t row_bytes = size_t{image.width} * channels;
  std::vector<uint8_t> rows, chunk;
  try {
    // Two buffers of row_bytes + 1 each: the current row with its filter byte in front, then the
    // previous row. A 300-pixel RGB picture needs 2 × 901 bytes.
    rows.resize(2 * (row_bytes + 1));
    chunk.resize(kChunkBytes);
  } catch (const std::bad_alloc&) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  uint8_t header[13] = {};
  write_be32(header, image.width);
  write_be32(header + 4, image.height);
  // Bit depth 8. Colour type 2 is RGB and 6 is RGBA. Bytes 10 to 12 stay zero: compression method
  // 0, filter method 0, no interlacing.
  header[8] = 8;
  header[9] = opaque ? 2 : 6;
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!put(s, kSignature, 8) || !put_chunk(s, "IHDR", header, sizeof header)) return false;

  // Maps are large areas of flat colour: one fixed filter (Up) and deflate's fastest level
  // keep them small at a quarter of the time adaptive filtering and the default level take.
  Deflater deflater;
  z_stream& z = deflater.z;
  const int init = deflateInit(&z, 1);
  if (init != Z_OK) {
    s.failure = init == Z_MEM_ERROR ? Failure::kNoMemory : Failure::kDeflate;
    s.deflate_error = z.msg != nullptr ? z.msg : "cannot start compressing";
    return false;
  }
  deflater.ready = true;
  z.next_out = chunk.data();
  z.avail_out = static_cast<uInt>(chunk.size());
  uint8_t* row = rows.data();
  uint8_t* above = rows.data() + row_bytes + 1;  // the previous row, unfiltered
  // The first row is filtered against zeros, so its bytes go out unchanged.
  std::fill(above, above + row_bytes + 1, 0);
  // Runs height + 1 times. The extra pass feeds no row and only finishes the stream with Z_FINISH,
  // which flushes what deflate still holds.
  for (uint32_t y = 0; y <= image.height; ++y) {
    const bool last = y == image.height;
    if (!last) {
      const uint8_t* src = image.row(y);
      uint8_t* plain = row + 1;
      if (opaque) {
        for (uint32_t x = 0; x < image.width; ++x, src += 4, plain += 3) std::memcpy(plain, src, 3);
      } else {
        std::memcpy(plain, src, row_bytes);
      }
      // The filtered row goes in place of the unfiltered one, which is kept as `above`.
      row[0] = 2;  // Up
      for (size_t i = 1; i <= row_bytes; ++i) {
        const uint8_t value = row[i];
        // Up stores the difference from the byte above, modulo 256: above 10 and current 13 gives
        // 3; above 200 and current 5 gives 61.
        row[i] = static_cast<uint8_t>(value - above[i]);
        above[i] = value;
      }
      z.next_in = row;
      z.avail_in = static_cast<uInt>(row_bytes + 1);
    }
    // With Z_NO_FLUSH this loops until deflate has taken the whole row. On the final pass it loops
    // until Z_STREAM_END. Each full output buffer goes out as one IDAT chunk, and the remainder
    // goes out as the last one.
    for (;;) {
      const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR) {
        s.failure = Failure::kDeflate;
        s.deflate_error = z.msg != nullptr ? z.msg : "compression failed";
        return false;
      }
      if (z.avail_out == 0 || (last && r == Z_STREAM_END)) {
        const size_t n = chunk.size() - z.avail_out;
        if (n > 0 && !put_chunk(s, "IDAT", chunk.data(), n)) return false;
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
      }
      if (last ? r == Z_STREAM_END : z.avail_in == 0) break;
    }
  }
  return put_chunk(s, "IEND", nullptr, 0);
}

bool check_image(const Image& image, std::string* detail) {
  if (image.width == 0 || image.height == 0) {
    *detail = "the picture is empty";
    return false;
  }
  // Computed in 64 bits, so a 70000 × 70000 picture's 19,600,000,000 bytes are compared without
  // wrapping.
  if (image.rgba.size() != uint64_t{image.width} * image.height * 4) {
    *detail = "the picture's pixel data does not match its size";
    return false;
  }
  return true;
}

bool encode(const Image& image, EncodeState& s, std::string* detail) {
  if (write_png(image, s)) return true;
  // kNone has no message of its own and shares the deflate text.
  switch (s.failure) {
    case Failure::kWriteError:
      *detail = s.write_error;
      break;
    case Failure::kNoMemory:
      *detail = "not enough memory";
      break;
    case Failure::kDeflate:
    case Failure::kNone:
      *detail = s.deflate_error;
      break;
  }
  return false;
}

}  // namespace

bool encode_png_output(const Image& image, const OutputTarget& target, std::string* error) {
  std::string detail;
  // The check comes before open, so a refused picture never creates or touches the file.
  if (!check_image(image, &detail)) {
    *error = "cannot write " + utf8_from_path(target.shown) + ": " + detail;
    return false;
  }
  OutputFile file;
  if (!file.open(target, error)) return false;
  EncodeState s;
  s.file = &file;
  if (!encode(image, s, &detail)) {
    // A write error already names the file; other failures are zlib's or memory's.
    *error = s.failure == Failure::kWriteError && !s.write_error.empty()
                 ? s.write_error
                 : "cannot write " + utf8_from_path(target.shown) + ": " + detail;
    return false;
  }
  // The output is committed only after every chunk up to IEND has been written.
  return file.commit(error);
}

bool encode_png_file(const Image& image, const std::filesystem::path& path, std::string* error) {
  OutputTarget target;
  // A failure from resolve_output returns its own message unchanged.
  return resolve_output(path, &target, error) && encode_png_output(image, target, error);
}

bool encode_png_memory(const Image& image, std::vector<uint8_t>* out, std::string* error) {
  // Encodes into a local vector and moves it into *out only on success, so any failure leaves *out
  // as it was.
  std::vector<uint8_t> bytes;
  EncodeState s;
  s.out = &bytes;
  std::string detail;
  if (!check_image(image, &detail) || !encode(image, s, &detail)) {
    *error = "cannot encode the picture: " + detail;
    return false;
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace plantscatter
