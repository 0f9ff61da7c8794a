#include "png/libpng_reference.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "png/decode_state.h"
#include "png/decode_with.h"

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only
// trivially destructible locals, and the callbacks libpng runs (reading, errors, warnings)
// neither allocate nor throw, so a longjmp never skips a destructor. Objects that own
// memory live in the callers' frames and are released there on every path.

namespace plantscatter {
namespace {

using namespace decode_detail;

void copy_message(char (&to)[160], const char* message) {
  std::snprintf(to, sizeof to, "%s", message != nullptr ? message : "");
}

void read_callback(png_structp png, png_bytep out, size_t n) {
  DecodeState& s = *static_cast<DecodeState*>(png_get_io_ptr(png));
  if (!read_exactly(s, out, n)) png_error(png, "input ended");
}

[[noreturn]] void error_callback(png_structp png, png_const_charp message) {
  DecodeState& s = *static_cast<DecodeState*>(png_get_error_ptr(png));
  if (s.failure == Failure::kNone) {
    s.failure = Failure::kDamaged;
    copy_message(s.damage, message);
  }
  png_longjmp(png, 1);
}

void warning_callback(png_structp png, png_const_charp message) {
  DecodeState& s = *static_cast<DecodeState*>(png_get_error_ptr(png));
  copy_message(s.warning, message);
}

// Bytes of filtered row data the compressed stream must inflate to.
uint64_t raw_data_bytes(uint32_t width, uint32_t height, int pixel_bits, bool interlaced) {
  auto rows_bytes = [pixel_bits](uint64_t cols, uint64_t rows) {
    const uint64_t row_bytes = (cols * static_cast<uint64_t>(pixel_bits) + 7) / 8;
    return saturating_multiply(rows, row_bytes + 1);  // each row starts with a filter byte
  };
  if (!interlaced) return rows_bytes(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const uint64_t cols = PNG_PASS_COLS(uint64_t{width}, pass);
    const uint64_t rows = PNG_PASS_ROWS(uint64_t{height}, pass);
    if (cols != 0 && rows != 0) total = saturating_add(total, rows_bytes(cols, rows));
  }
  return total;
}

// Rows of all passes together, as the progress callback counts them.
uint64_t total_rows(uint32_t width, uint32_t height, bool interlaced) {
  if (!interlaced) return height;
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    if (PNG_PASS_COLS(uint64_t{width}, pass) != 0) total += PNG_PASS_ROWS(uint64_t{height}, pass);
  }
  return total;
}

// Owns libpng's read structures for one decode.
class PngReader {
 public:
  explicit PngReader(DecodeState* state)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, state, error_callback,
                                    warning_callback)) {
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() {
    if (png_ != nullptr)
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Takes the palette and its tRNS alpha from libpng into palette_rgba.
void load_palette(png_structp png, png_infop info, DecodeState& s) {
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_get_tRNS(png, info, &alpha, &alpha_count, nullptr);
  }
  count = std::clamp(count, 0, 256);
  for (int i = 0; i < count; ++i) {
    uint8_t* entry = s.palette_rgba.data() + i * 4;
    entry[0] = colours[i].red;
    entry[1] = colours[i].green;
    entry[2] = colours[i].blue;
    entry[3] = alpha != nullptr && i < alpha_count ? alpha[i] : 255;
  }
  s.palette = true;
  s.palette_size = count;
}

bool allocate_indices(DecodeState& s, uint32_t width) {
  try {
    s.indices.resize(width);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool colour_indices(DecodeState& s, uint32_t count, int channels, uint8_t* out) {
  const uint8_t* indices = s.indices.data();
  uint8_t max_index = 0;
  for (uint32_t i = 0; i < count; ++i) max_index = std::max(max_index, indices[i]);
  if (max_index >= s.palette_size) {
    s.bad_index = max_index;
    s.failure = Failure::kBadPalette;
    return false;
  }
  const uint8_t* table = s.palette_rgba.data();
  if (channels == 4) {
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(out + size_t{i} * 4, table + indices[i] * 4, 4);
  } else {
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(out + size_t{i} * 3, table + indices[i] * 4, 3);
  }
  return true;
}

// Reads the next row, or reduced row of an interlace pass, of `count` pixels into `out` as
// 8-bit RGB or RGBA.
bool read_row(png_structp png, DecodeState& s, uint32_t count, int channels, uint8_t* out) {
  if (!s.palette) {
    png_read_row(png, out, nullptr);
    return true;
  }
  png_read_row(png, s.indices.data(), nullptr);
  return colour_indices(s, count, channels, out);
}

// Reads the header, checks the size, sets up the conversion to 8-bit RGB(A) and hands the
// rows to `target`. Calls setjmp: see the note at the top of the file.
bool decode_rows(png_structp png, png_infop info, DecodeState& s, RowTarget& target) {
  if (setjmp(png_jmpbuf(png))) return false;

  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const int colour_type = png_get_color_type(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  s.width = width;
  s.height = height;

  if (!within_limits(width, height, s.options.limits)) {
    s.failure = Failure::kTooLarge;
    return false;
  }
  const uint64_t raw_bytes =
      raw_data_bytes(width, height, bit_depth * png_get_channels(png, info), interlaced);
  if (s.input_size_known && raw_bytes > saturating_multiply(s.input_size, kMaxInflateRatio)) {
    s.failure = Failure::kCannotFit;
    return false;
  }

  // 8-bit RGB and RGBA need no conversion at all; everything else is widened or narrowed
  // to that. No gamma, background or colour-profile handling is ever set up.
  const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
  const int channels = alpha ? 4 : 3;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    if (bit_depth < 8) png_set_packing(png);
    load_palette(png, info, s);
  } else {
    if (bit_depth < 8 || has_trns) png_set_expand(png);
    if (bit_depth == 16) png_set_scale_16(png);
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  }
  png_read_update_info(png, info);
  // From here on libpng's "benign" errors are errors: image data that inflates past the
  // last row (a zip bomb in a small picture, a second stream) would otherwise pass with a
  // warning. libpng stops inflating at the first byte too many, so refusing costs nothing.
  png_set_benign_errors(png, 0);
  const int read_channels = s.palette ? 1 : channels;
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != read_channels ||
      png_get_rowbytes(png, info) != size_t{width} * static_cast<size_t>(read_channels)) {
    s.failure = Failure::kUnexpectedLayout;
    return false;
  }

  if ((s.palette && !allocate_indices(s, width)) || !target.begin(width, height, channels)) {
    s.failure = Failure::kNoMemory;
    return false;
  }

  const uint64_t total = total_rows(width, height, interlaced);
  uint64_t done = 0;
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) {
      if (!read_row(png, s, width, channels, target.row_buffer(y))) return false;
      target.row_done(y);
      if (++done % kProgressRows == 0 && done != total && !report_progress(s, done, total)) {
        return false;
      }
    }
  } else {
    uint8_t* buffer = target.pass_buffer();
    for (int pass = 0; pass < 7; ++pass) {
      const uint32_t cols = PNG_PASS_COLS(width, pass);
      const uint32_t rows = PNG_PASS_ROWS(height, pass);
      if (cols == 0 || rows == 0) continue;  // libpng skips empty passes too
      PixelRun run{0,
                   static_cast<uint32_t>(PNG_PASS_START_COL(pass)),
                   static_cast<uint32_t>(PNG_PASS_COL_OFFSET(pass)),
                   cols,
                   channels,
                   buffer};
      for (uint32_t row = 0; row < rows; ++row) {
        if (!read_row(png, s, cols, channels, buffer)) return false;
        run.y = static_cast<uint32_t>(PNG_ROW_FROM_PASS_ROW(row, pass));
        target.pass_row(run);
        if (++done % kProgressRows == 0 && done != total && !report_progress(s, done, total)) {
          return false;
        }
      }
    }
  }

  // What follows the image data is read by the same rule as after the fast reader's; libpng
  // has read up to the end of the chunk in which the image data's stream ended.
  return read_trailing_chunks(s) && report_progress(s, total, total);
}

bool libpng_decode(DecodeState& s, RowTarget& target) {
  if (!read_signature(s)) return false;
  PngReader reader(&s);
  if (!reader.ok()) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  png_structp png = reader.png();
  png_set_read_fn(png, &s, read_callback);
  png_set_sig_bytes(png, 8);
  // A damaged chunk is an error whatever the chunk: a plant map must be read exactly.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  constexpr uint32_t kFormatMax = PNG_UINT_31_MAX;
  png_set_user_limits(png, std::min(s.options.limits.max_width, kFormatMax),
                      std::min(s.options.limits.max_height, kFormatMax));
  // Chunks are not limited in length beyond what the format allows, before the image data
  // as after it: the ones not read (all but PLTE and tRNS, which are small) are skipped.
  png_set_chunk_malloc_max(png, 0);
  // Skip every ancillary chunk except tRNS: gamma, colour profiles, sBIT, background and
  // text have no say in a pixel's value here.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  return decode_rows(png, reader.info(), s, target);
}

}  // namespace

bool decode_png_memory_libpng(std::span<const uint8_t> data, Image* image, std::string* error,
                              const DecodeOptions& options) {
  return decode_memory_with(libpng_decode, data, image, nullptr, error, options);
}

bool stream_png_memory_libpng(std::span<const uint8_t> data, PixelSink& sink, std::string* error,
                              const DecodeOptions& options) {
  return decode_memory_with(libpng_decode, data, nullptr, &sink, error, options);
}

}  // namespace plantscatter
