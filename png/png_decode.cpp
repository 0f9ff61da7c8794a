#include "png/png_decode.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "png/big_endian.h"
#include "png/c_file.h"
#include "png/decode_state.h"
#include "png/fast_decode.h"
#include "png/inflate.h"
#include "plants/utf8_path.h"

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only
// trivially destructible locals, and the callbacks libpng runs (reading, errors, warnings)
// neither allocate nor throw, so a longjmp never skips a destructor. Objects that own
// memory live in the callers' frames and are released there on every path.

namespace plantscatter {
namespace {

using namespace decode_detail;

// An input whose size the system does not report (a pipe, a device) is read ahead up to the
// point where the inflate-ratio check can no longer refuse any picture within the limits,
// and no further than this.
constexpr uint64_t kMaxReadAhead = uint64_t{64} << 20;

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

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

// Where the rows of a whole decode go: straight into the picture when libpng already
// delivers RGBA, through one row buffer when alpha must be added or passes spread out.
class ImageTarget final : public RowTarget {
 public:
  bool begin(uint32_t width, uint32_t height, int channels) override {
    const uint64_t bytes = uint64_t{width} * height * 4;
    if (bytes > image_.rgba.max_size()) return false;
    try {
      buffer_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
      image_.allocate(width, height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    channels_ = channels;
    return true;
  }

  uint8_t* row_buffer(uint32_t y) override {
    return channels_ == 4 ? image_.row(y) : buffer_.data();
  }

  void row_done(uint32_t y) override {
    if (channels_ != 4) row_ready(y, buffer_.data());
  }

  void row_ready(uint32_t y, const uint8_t* pixels) override {
    uint8_t* dst = image_.row(y);
    if (channels_ == 4) {
      if (pixels != dst) std::memcpy(dst, pixels, image_.stride());
      return;
    }
    const uint8_t* src = pixels;
    for (uint32_t x = 0; x < image_.width; ++x, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
    }
  }

  uint8_t* pass_buffer() override { return buffer_.data(); }

  void pass_row(const PixelRun& run) override {
    const uint8_t* src = run.pixels;
    uint8_t* dst = image_.row(run.y) + size_t{run.x0} * 4;
    const size_t step = size_t{run.x_step} * 4;
    for (uint32_t i = 0; i < run.count; ++i, src += channels_, dst += step) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = channels_ == 4 ? src[3] : 255;
    }
  }

  Image& image() { return image_; }

 private:
  Image image_;
  std::vector<uint8_t> buffer_;
  int channels_ = 4;
};

// Where the rows of a streamed decode go: one row buffer, handed to the sink row by row.
class SinkTarget final : public RowTarget {
 public:
  explicit SinkTarget(PixelSink& sink) : sink_(sink) {}

  bool begin(uint32_t width, uint32_t height, int channels) override {
    try {
      buffer_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
      return false;
    }
    width_ = width;
    channels_ = channels;
    sink_.begin(width, height, channels);
    return true;
  }

  uint8_t* row_buffer(uint32_t) override { return buffer_.data(); }
  void row_done(uint32_t y) override { row_ready(y, buffer_.data()); }
  void row_ready(uint32_t y, const uint8_t* pixels) override {
    sink_.pixels(PixelRun{y, 0, 1, width_, channels_, pixels});
  }
  uint8_t* pass_buffer() override { return buffer_.data(); }
  void pass_row(const PixelRun& run) override { sink_.pixels(run); }

 private:
  PixelSink& sink_;
  std::vector<uint8_t> buffer_;
  uint32_t width_ = 0;
  int channels_ = 3;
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
template <typename Target>
bool decode_rows(png_structp png, png_infop info, DecodeState& s, Target& target) {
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

template <typename Target>
bool decode(DecodeState& s, Target& target) {
  uint8_t signature[sizeof kSignature];
  const size_t got = read_input(s, signature, sizeof signature);
  if (s.read_errno != 0) {
    s.failure = Failure::kReadError;
    return false;
  }
  if (got == 0) {
    s.failure = Failure::kEmpty;
    return false;
  }
  if (std::memcmp(signature, kSignature, got) != 0) {
    s.failure = Failure::kNotPng;
    return false;
  }
  if (got < sizeof signature) {
    s.failure = Failure::kTruncated;
    return false;
  }

  // The header chooses the reader: the fast one for the kinds it takes, libpng for the
  // rest and for every header that is not plainly sound (libpng then says what is wrong).
  // Either way the header's bytes are read once; libpng gets them again.
  const size_t header_bytes = read_input(s, s.replay, sizeof s.replay);
  if (header_bytes == sizeof s.replay && !s.options.libpng_only &&
      read_be32(s.replay) == 13 && std::memcmp(s.replay + 4, "IHDR", 4) == 0 &&
      read_be32(s.replay + 21) == chunk_crc32(0, s.replay + 4, 17)) {
    const PngHeader header = parse_header(s.replay + 8);
    if (fast_reader_takes(header)) return fast_decode(s, header, target);
  }
  s.replay_size = header_bytes;
  s.replay_at = 0;

  PngReader reader(&s);
  if (!reader.ok()) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  png_structp png = reader.png();
  png_set_read_fn(png, &s, read_callback);
  png_set_sig_bytes(png, sizeof signature);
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

std::string too_large_message(const std::string& subject, uint32_t width, uint32_t height,
                              const DecodeLimits& limits) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width > limits.max_width) {
    return subject + " is " + size + ", wider than the limit of " +
           std::to_string(limits.max_width) + " pixels";
  }
  if (height > limits.max_height) {
    return subject + " is " + size + ", higher than the limit of " +
           std::to_string(limits.max_height) + " pixels";
  }
  return subject + " is " + size + ", more than the limit of " + std::to_string(limits.max_pixels) +
         " pixels";
}

std::string too_much_data_message(const std::string& subject, const std::string& size) {
  return subject + " is damaged: its image data is longer than " + size + " pixels need";
}

std::string too_little_data_message(const std::string& subject, const std::string& size) {
  return subject + " is damaged: its image data is shorter than " + size + " pixels need";
}

std::string describe_failure(const DecodeState& s, const std::string& subject) {
  const std::string size = std::to_string(s.width) + " x " + std::to_string(s.height);
  switch (s.failure) {
    case Failure::kNone:
      break;
    case Failure::kEmpty:
      return subject + " is empty";
    case Failure::kNotPng:
      return subject + " is not a PNG file";
    case Failure::kTruncated:
      return subject + " is truncated";
    case Failure::kReadError:
      return "cannot read " + subject + ": " + std::generic_category().message(s.read_errno);
    case Failure::kTooLarge:
      return too_large_message(subject, s.width, s.height, s.options.limits);
    case Failure::kCannotFit:
      return subject + " is truncated or damaged: " + std::to_string(s.input_size) +
             " bytes cannot hold a picture of " + size + " pixels";
    case Failure::kTooMuchData:
      return too_much_data_message(subject, size);
    case Failure::kTooLittleData:
      return too_little_data_message(subject, size);
    case Failure::kBadPalette:
      return subject + " is damaged: a pixel uses colour " + std::to_string(s.bad_index) +
             " of a palette of " + std::to_string(s.palette_size) + " colours";
    case Failure::kNoMemory:
      return "not enough memory to decode " + subject +
             (s.width != 0 ? " (" + size + " pixels)" : std::string());
    case Failure::kCancelled:
      return "cancelled";
    case Failure::kUnexpectedLayout:
      return subject + " uses a pixel layout this program cannot convert";
    case Failure::kDamaged: {
      const std::string message = s.damage;
      if (message.find("memory") != std::string::npos) {
        return "not enough memory to decode " + subject;
      }
      if (message.find("Too much image data") != std::string::npos ||
          message.find("Extra compressed data") != std::string::npos ||
          message.find("Too many IDATs") != std::string::npos) {
        return too_much_data_message(subject, size);
      }
      if (message == "Not enough image data") return too_little_data_message(subject, size);
      if (message == "Invalid IHDR data") {
        // libpng refuses the header before reporting the size; it explains in a warning.
        const uint32_t width = read_be32(s.header_size);
        const uint32_t height = read_be32(s.header_size + 4);
        const bool valid =
            width != 0 && height != 0 && width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX;
        if (valid && !within_limits(width, height, s.options.limits)) {
          return too_large_message(subject, width, height, s.options.limits);
        }
        if (s.warning[0] != '\0') return subject + " is damaged: " + s.warning;
      }
      return subject + " is damaged: " + message;
    }
  }
  return subject + " cannot be decoded";
}

const char kMemorySubject[] = "the picture data";

// The file's size, when it is a regular file whose size the system reports.
bool regular_file_size(std::FILE* file, uint64_t* size) {
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
#endif
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The most filtered row data a picture within `limits` can need: 8 bytes a pixel at most,
// and a filter byte for each row of each interlace pass (fewer than 2 per picture row).
uint64_t largest_raw_data(const DecodeLimits& limits) {
  const uint64_t rows = std::min<uint64_t>(limits.max_height, limits.max_pixels);
  return saturating_add(saturating_multiply(limits.max_pixels, 8), saturating_multiply(rows, 3));
}

// Reads the start of an input of unknown size into `ahead`, which `s` then reads first: the
// whole input when it is short enough for the inflate-ratio check to matter, which then
// applies as to a file of known size.
bool read_ahead(DecodeState& s, std::vector<uint8_t>* ahead) {
  const uint64_t wanted =
      std::min(kMaxReadAhead, largest_raw_data(s.options.limits) / kMaxInflateRatio + 1);
  try {
    ahead->resize(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  errno = 0;
  const size_t got = std::fread(ahead->data(), 1, ahead->size(), s.file);
  if (got < ahead->size() && std::ferror(s.file)) {
    s.read_errno = errno != 0 ? errno : EIO;
    s.failure = Failure::kReadError;
    return false;
  }
  s.data = ahead->data();
  s.data_size = got;
  if (got < ahead->size()) {  // the whole input
    s.file = nullptr;
    s.input_size_known = true;
    s.input_size = got;
  }
  return true;
}

template <typename Target>
bool decode_file(const std::filesystem::path& path, Target& target, std::string* error,
                 const DecodeOptions& options) {
  const std::string subject = utf8_from_path(path);
  errno = 0;
  CFile file = open_c_file(path, "rb");
  if (!file) {
    const int cause = errno != 0 ? errno : ENOENT;
    *error = "cannot open " + subject + ": " + std::generic_category().message(cause);
    return false;
  }
  DecodeState s(options);
  s.file = file.get();
  s.input_size_known = regular_file_size(file.get(), &s.input_size);
  std::vector<uint8_t> ahead;
  if (!s.input_size_known && !read_ahead(s, &ahead)) {
    *error = describe_failure(s, subject);
    return false;
  }
  if (decode(s, target)) return true;
  *error = describe_failure(s, subject);
  return false;
}

template <typename Target>
bool decode_memory(std::span<const uint8_t> data, Target& target, std::string* error,
                   const DecodeOptions& options) {
  DecodeState s(options);
  s.data = data.data();
  s.data_size = data.size();
  s.input_size_known = true;
  s.input_size = data.size();
  if (decode(s, target)) return true;
  *error = describe_failure(s, kMemorySubject);
  return false;
}

}  // namespace

bool decode_png_file(const std::filesystem::path& path, Image* image, std::string* error,
                     const DecodeOptions& options) {
  ImageTarget target;
  if (!decode_file(path, target, error, options)) return false;
  *image = std::move(target.image());
  return true;
}

bool decode_png_memory(std::span<const uint8_t> data, Image* image, std::string* error,
                       const DecodeOptions& options) {
  ImageTarget target;
  if (!decode_memory(data, target, error, options)) return false;
  *image = std::move(target.image());
  return true;
}

bool stream_png_file(const std::filesystem::path& path, PixelSink& sink, std::string* error,
                     const DecodeOptions& options) {
  SinkTarget target(sink);
  return decode_file(path, target, error, options);
}

bool stream_png_memory(std::span<const uint8_t> data, PixelSink& sink, std::string* error,
                       const DecodeOptions& options) {
  SinkTarget target(sink);
  return decode_memory(data, target, error, options);
}

}  // namespace plantscatter
