// What the two PNG readers share: the input they read from, how a decode failed, where its
// rows go, and the walk over the chunks that follow the image data. Internal to png/.
#ifndef PLANTSCATTER_PNG_DECODE_STATE_H_
#define PLANTSCATTER_PNG_DECODE_STATE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "png/png_decode.h"

namespace plantscatter::decode_detail {

// Deflate cannot expand data by more than about 1032:1 (a 258-byte match coded in two
// bits), so rows that would need more bytes than this many times the whole input cannot
// be genuine, however the header reads.
constexpr uint64_t kMaxInflateRatio = 1032;

// Progress is reported after every this many rows, and once at the end.
constexpr uint64_t kProgressRows = 64;

// The largest chunk length the format allows.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

enum class Failure {
  kNone,
  kEmpty,
  kNotPng,
  kTruncated,
  kReadError,     // read_errno holds the cause
  kTooLarge,      // beyond DecodeLimits; width and height hold the size
  kCannotFit,     // the rows cannot come out of an input this small
  kTooMuchData,   // the image data goes on after the last row
  kTooLittleData, // the image data ends before the last row
  kBadPalette,    // a pixel names a colour beyond the palette
  kNoMemory,
  kCancelled,
  kDamaged,  // the data breaks the format; `damage` says how
  kUnexpectedLayout,
};

// Everything one decode knows.
struct DecodeState {
  explicit DecodeState(const DecodeOptions& opts) : options(opts) {}

  const DecodeOptions& options;
  // When set, asked instead of options.progress (a decode on a worker thread asks whether
  // the caller's thread still wants its rows).
  std::function<bool(uint64_t done, uint64_t total)> worker_progress;

  // The input: a block of memory, then an open file (either may be missing).
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  bool input_size_known = false;
  uint64_t input_size = 0;
  uint64_t offset = 0;  // bytes consumed so far

  // Bytes read once already (the header, to choose the reader), handed out again first.
  uint8_t replay[25] = {};
  size_t replay_size = 0;
  size_t replay_at = 0;

  // Width and height as they went past in IHDR (file offsets 16 to 23), kept for a message
  // when the header is refused before the size is known.
  uint8_t header_size[8] = {};

  Failure failure = Failure::kNone;
  int read_errno = 0;
  // Fixed buffers: libpng's callbacks that fill them must not allocate.
  char damage[160] = {};
  char warning[160] = {};

  uint32_t width = 0;
  uint32_t height = 0;

  // Palette pictures are coloured by this program, so that an index beyond the palette is
  // caught rather than painted black.
  bool palette = false;
  int palette_size = 0;
  int bad_index = 0;
  std::array<uint8_t, 256 * 4> palette_rgba = {};
  std::vector<uint8_t> indices;
};

// Reads up to `n` bytes; fewer means the input ended (or, with read_errno set, failed).
size_t read_input(DecodeState& s, uint8_t* out, size_t n);

// Reads exactly `n` bytes, or fails as truncated (or unreadable).
bool read_exactly(DecodeState& s, uint8_t* out, size_t n);

// Fails the decode as damaged, with `what` (and the chunk's type, when given) as the reason.
bool fail_damaged(DecodeState& s, const char* what, const uint8_t* chunk_type = nullptr);

// A chunk's type is four ASCII letters; the case of the first says whether it is critical.
bool valid_chunk_type(const uint8_t* type);
bool critical_chunk(const uint8_t* type);

// Reads a chunk's length and type into `header` (8 bytes) and checks both.
bool read_chunk_header(DecodeState& s, uint8_t* header, uint32_t* length);

// Reads a chunk's data (`length` bytes, copied into `out` as far as `room` allows) and its
// CRC, and checks the CRC.
bool read_chunk(DecodeState& s, const uint8_t* header, uint32_t length, uint8_t* out = nullptr,
                size_t room = 0);

// Reads the chunks after the one in which the image data ended, up to IEND, checking each
// one's CRC. Past the image data only ancillary chunks (skipped whatever their length) and
// empty IDAT chunks may come before IEND; a critical chunk is refused, and so is an IDAT
// chunk that holds data (image data beyond the end of the stream). Bytes after IEND are not
// read.
bool read_trailing_chunks(DecodeState& s);

uint64_t saturating_multiply(uint64_t a, uint64_t b);
uint64_t saturating_add(uint64_t a, uint64_t b);

bool within_limits(uint32_t width, uint32_t height, const DecodeLimits& limits);

// Calls the progress callback; false (with the failure set) when it cancels.
bool report_progress(DecodeState& s, uint64_t done, uint64_t total);

// Where decoded rows go: a whole picture or a caller's sink. Rows come as 8-bit RGB or
// RGBA, the channel count given to begin().
class RowTarget {
 public:
  virtual ~RowTarget() = default;
  // False when the memory for the rows cannot be had.
  virtual bool begin(uint32_t width, uint32_t height, int channels) = 0;
  // Where row y is to be written, then row_done(y) once it is.
  virtual uint8_t* row_buffer(uint32_t y) = 0;
  virtual void row_done(uint32_t y) = 0;
  // Row y, ready elsewhere; valid for the call only.
  virtual void row_ready(uint32_t y, const uint8_t* pixels) = 0;
  // Interlace passes: a buffer for one reduced row, and the reduced rows themselves.
  virtual uint8_t* pass_buffer() = 0;
  virtual void pass_row(const PixelRun& run) = 0;
};

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_DECODE_STATE_H_
