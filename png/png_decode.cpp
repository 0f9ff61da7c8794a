#include "png/png_decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "png/big_endian.h"
#include "png/c_file.h"
#include "png/decode_state.h"
#include "png/decode_with.h"
#include "png/fast_decode.h"
#include "png/header_check.h"
#include "png/interlace.h"
#include "png/row_pipe.h"
#include "plants/utf8_path.h"

namespace plantscatter {
namespace {

using namespace decode_detail;

// An input whose size the system does not report (a pipe, a device) is read ahead up to the
// point where the inflate-ratio check can no longer refuse any picture within the limits,
// and no further than this.
constexpr uint64_t kMaxReadAhead = uint64_t{64} << 20;

// Where the rows of a whole decode go: straight into the picture when they come as RGBA,
// through one row buffer when alpha must be added or passes spread out.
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
  PixelSink& sink() { return sink_; }

 private:
  PixelSink& sink_;
  std::vector<uint8_t> buffer_;
  uint32_t width_ = 0;
  int channels_ = 3;
};

bool fast_decode_on_a_thread(DecodeState& s, const PngHeader& header, SinkTarget& target);

// This program's own reader, for every kind of picture.
bool decode(DecodeState& s, RowTarget& target) {
  if (!read_signature(s)) return false;
  const size_t got = read_input(s, s.replay, kHeaderChunkBytes);
  PngHeader header;
  if (!check_header(s, s.replay, got, &header)) return false;
  // Pictures that are not interlaced inflate on a second thread by themselves; a large
  // interlaced one, streamed, is decoded pass by pass on a second thread while this one
  // hands the runs on.
  if (auto* streamed = dynamic_cast<SinkTarget*>(&target);
      streamed != nullptr && header.interlace != 0 &&
      filtered_data_bytes(header.width, header.height, header.colour_type, header.bit_depth,
                          true) >= s.options.parallel_min_bytes) {
    return fast_decode_on_a_thread(s, header, *streamed);
  }
  return fast_decode(s, header, target);
}

// The reader on a second thread, the sink on this one: the runs pass through a pipe of a few
// batches. Progress and cancelling stay on this thread; the decoding thread alone touches
// `s` until it is joined.
bool fast_decode_on_a_thread(DecodeState& s, const PngHeader& header, SinkTarget& target) {
  const uint64_t total = rows_to_decode(header.width, header.height, header.interlace != 0);
  RowPipe pipe;
  SinkTarget pipe_target(pipe);
  s.worker_progress = [&pipe](uint64_t, uint64_t) { return !pipe.stopped(); };
  bool decoded = false;
  std::thread decoding;
  try {
    decoding = std::thread([&] {
      decoded = fast_decode(s, header, pipe_target);
      pipe.close();
    });
  } catch (const std::system_error&) {
    s.worker_progress = nullptr;
    return fast_decode(s, header, target);
  }
  // Stops and joins the decoding thread however this frame is left, a throwing sink included.
  struct Joiner {
    RowPipe& pipe;
    std::thread& thread;
    ~Joiner() {
      pipe.stop();
      if (thread.joinable()) thread.join();
    }
  } joiner{pipe, decoding};

  const std::function<bool(uint64_t, uint64_t)>& progress = s.options.progress;
  uint64_t done = 0;
  bool cancelled = false;
  pipe.drain(target.sink(), [&] {
    if (++done % kProgressRows == 0 && done != total && progress && !progress(done, total)) {
      cancelled = true;
      return false;
    }
    return true;
  });
  pipe.stop();
  decoding.join();
  s.worker_progress = nullptr;
  if (cancelled) {
    s.failure = Failure::kCancelled;
    return false;
  }
  if (pipe.out_of_memory()) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  return decoded && report_progress(s, total, total);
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
            width != 0 && height != 0 && width <= kMaxChunkLength && height <= kMaxChunkLength;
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

bool decode_file(const std::filesystem::path& path, RowTarget& target, std::string* error,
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

bool decode_memory(Reader reader, std::span<const uint8_t> data, RowTarget& target,
                   std::string* error, const DecodeOptions& options) {
  DecodeState s(options);
  s.data = data.data();
  s.data_size = data.size();
  s.input_size_known = true;
  s.input_size = data.size();
  if (reader(s, target)) return true;
  *error = describe_failure(s, kMemorySubject);
  return false;
}

}  // namespace

namespace decode_detail {

bool read_signature(DecodeState& s) {
  constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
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
  return true;
}

bool decode_memory_with(Reader reader, std::span<const uint8_t> data, Image* image,
                        PixelSink* sink, std::string* error, const DecodeOptions& options) {
  if (image != nullptr) {
    ImageTarget target;
    if (!decode_memory(reader, data, target, error, options)) return false;
    *image = std::move(target.image());
    return true;
  }
  SinkTarget target(*sink);
  return decode_memory(reader, data, target, error, options);
}

}  // namespace decode_detail

bool decode_png_file(const std::filesystem::path& path, Image* image, std::string* error,
                     const DecodeOptions& options) {
  ImageTarget target;
  if (!decode_file(path, target, error, options)) return false;
  *image = std::move(target.image());
  return true;
}

bool decode_png_memory(std::span<const uint8_t> data, Image* image, std::string* error,
                       const DecodeOptions& options) {
  return decode_memory_with(decode, data, image, nullptr, error, options);
}

bool stream_png_file(const std::filesystem::path& path, PixelSink& sink, std::string* error,
                     const DecodeOptions& options) {
  SinkTarget target(sink);
  return decode_file(path, target, error, options);
}

bool stream_png_memory(std::span<const uint8_t> data, PixelSink& sink, std::string* error,
                       const DecodeOptions& options) {
  return decode_memory_with(decode, data, nullptr, &sink, error, options);
}

}  // namespace plantscatter
