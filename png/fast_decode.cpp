#include "png/fast_decode.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "png/big_endian.h"
#include "png/inflate.h"
#include "png/interlace.h"
#include "png/pixel_format.h"
#include "png/unfilter.h"

namespace plantscatter::decode_detail {

namespace {

constexpr uint8_t kGrey = 0;
constexpr uint8_t kRgb = 2;
constexpr uint8_t kPalette = 3;
constexpr uint8_t kRgba = 6;

// Rows are inflated into blocks of about this many bytes (at least one row each), and this
// many blocks are in flight between the inflating and the unfiltering thread.
constexpr size_t kBlockBytes = size_t{256} << 10;
constexpr int kBlocksInFlight = 8;

// Compressed data is read in pieces that start small and double up to the largest size, so
// that a short picture followed by a flood of image data stops after a few kilobytes.
constexpr size_t kFirstInputPiece = size_t{16} << 10;
constexpr size_t kInputPiece = size_t{256} << 10;

// What the chunks ahead of the image data say about the pixels.
struct Preamble {
  bool have_palette = false;
  bool have_transparency = false;
  int palette_size = 0;
  uint8_t palette[256 * 3] = {};
  int alpha_count = 0;
  uint8_t alpha[256] = {};
  uint16_t transparent[3] = {};  // grey (first value) or RGB
  uint32_t first_idat_length = 0;
  uint8_t first_idat_header[8] = {};
};

bool is_type(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// Reads the chunks between IHDR and the first IDAT. Apart from PLTE and tRNS, chunks are
// skipped (their CRC checked); what a chunk holds that libpng would only warn about is
// ignored the same way libpng ignores it.
bool read_preamble(DecodeState& s, const PngHeader& h, Preamble* p) {
  bool seen_palette_chunk = false;
  for (;;) {
    uint8_t header[8];
    uint32_t length = 0;
    if (!read_chunk_header(s, header, &length)) return false;
    const uint8_t* type = header + 4;
    if (is_type(type, "IDAT")) {
      if (h.colour_type == kPalette && !p->have_palette) {
        return fail_damaged(s, "Missing PLTE before IDAT");
      }
      p->first_idat_length = length;
      std::memcpy(p->first_idat_header, header, 8);
      return true;
    }
    if (is_type(type, "PLTE")) {
      if (seen_palette_chunk) return fail_damaged(s, "duplicate", type);
      seen_palette_chunk = true;
      uint8_t data[256 * 3];
      if (!read_chunk(s, header, length, data, sizeof data)) return false;
      if (h.colour_type == kGrey) continue;  // a suggestion for grey pictures; ignored
      if (length > sizeof data || length % 3 != 0) {
        if (h.colour_type == kPalette) return fail_damaged(s, "invalid", type);
        continue;
      }
      int count = static_cast<int>(length / 3);
      // Entries beyond what the bit depth can index are dropped, as libpng drops them.
      if (h.colour_type == kPalette) count = std::min(count, 1 << h.bit_depth);
      if (count == 0) return fail_damaged(s, "Invalid palette");
      if (h.colour_type != kPalette) continue;
      std::memcpy(p->palette, data, static_cast<size_t>(count) * 3);
      p->palette_size = count;
      p->have_palette = true;
      if (p->have_transparency) {
        // Transparency given before its palette does not count.
        p->have_transparency = false;
        p->alpha_count = 0;
      }
      continue;
    }
    if (is_type(type, "tRNS")) {
      uint8_t data[256];
      if (!read_chunk(s, header, length, data, sizeof data)) return false;
      if (p->have_transparency) continue;  // a second one is ignored
      switch (h.colour_type) {
        case kPalette:
          if (!p->have_palette || length == 0 || length > static_cast<uint32_t>(p->palette_size)) {
            continue;
          }
          std::memcpy(p->alpha, data, length);
          p->alpha_count = static_cast<int>(length);
          break;
        case kGrey:
          if (length != 2) continue;
          p->transparent[0] = static_cast<uint16_t>(data[0] << 8 | data[1]);
          break;
        case kRgb:
          if (length != 6) continue;
          for (int i = 0; i < 3; ++i) {
            p->transparent[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
          }
          break;
        default:
          continue;  // pictures with an alpha channel have no tRNS
      }
      p->have_transparency = true;
      continue;
    }
    if (critical_chunk(type)) {
      if (is_type(type, "IEND")) return fail_damaged(s, "No image in file");
      if (is_type(type, "IHDR")) return fail_damaged(s, "out of place", type);
      return fail_damaged(s, "unknown critical chunk", type);
    }
    if (!read_chunk(s, header, length)) return false;
  }
}

// The image data: the contents of consecutive IDAT chunks, one zlib stream, inflated into
// the caller's buffers. Used by one thread at a time.
class ImageData {
 public:
  ImageData(DecodeState& s, const Preamble& p) : s_(s), chunk_left_(p.first_idat_length) {
    std::memcpy(chunk_type_, p.first_idat_header + 4, 4);
    crc_ = chunk_crc32(0, chunk_type_, 4);
  }

  bool ok() const { return inflater_.ok() && input_ != nullptr; }

  bool allocate() {
    input_.reset(new (std::nothrow) uint8_t[kInputPiece]);
    return ok();
  }

  // Inflates exactly `n` bytes into `out`.
  // The inflater may hold decoded bytes back after taking in all the input it was given,
  // so more input is read only once it gives nothing from what it has.
  bool fill(uint8_t* out, size_t n) {
    while (n > 0) {
      const uint8_t* before = next_;
      const size_t room = n;
      const Inflater::Result r = inflater_.inflate(&next_, &avail_, &out, &n);
      if (r == Inflater::Result::kError) return fail_damaged(s_, inflater_.message(), chunk_type_);
      if (r == Inflater::Result::kEnd && n > 0) {
        s_.failure = Failure::kTooLittleData;
        return false;
      }
      if (next_ == before && n == room) {
        if (avail_ != 0) return fail_damaged(s_, "inflate makes no progress", chunk_type_);
        if (!refill()) return false;
      }
    }
    return true;
  }

  // After the last row: the stream must end here, and no image data may follow it. Leaves
  // the input after the CRC of the chunk in which the stream ended.
  bool finish() {
    for (;;) {
      uint8_t scratch[64];
      uint8_t* out = scratch;
      size_t room = sizeof scratch;
      const uint8_t* before = next_;
      const Inflater::Result r = inflater_.inflate(&next_, &avail_, &out, &room);
      if (r == Inflater::Result::kError) return fail_damaged(s_, inflater_.message(), chunk_type_);
      if (room != sizeof scratch) {
        s_.failure = Failure::kTooMuchData;
        return false;
      }
      if (r == Inflater::Result::kEnd) break;
      if (avail_ == 0) {
        if (!refill()) return false;
      } else if (next_ == before) {
        return fail_damaged(s_, "inflate makes no progress", chunk_type_);
      }
    }
    if (avail_ != 0 || chunk_left_ != 0) {
      s_.failure = Failure::kTooMuchData;
      return false;
    }
    return check_crc();
  }

 private:
  bool check_crc() {
    uint8_t stored[4];
    if (!read_exactly(s_, stored, 4)) return false;
    if (read_be32(stored) != crc_) return fail_damaged(s_, "CRC error", chunk_type_);
    return true;
  }

  // The next piece of image data, crossing into the next IDAT chunk where one ends.
  bool refill() {
    while (chunk_left_ == 0) {
      if (!check_crc()) return false;
      uint8_t header[8];
      if (!read_exactly(s_, header, 8)) return false;
      const uint32_t length = read_be32(header);
      if (length > kMaxChunkLength) return fail_damaged(s_, "PNG unsigned integer out of range");
      if (!is_type(header + 4, "IDAT")) {
        s_.failure = Failure::kTooLittleData;
        return false;
      }
      chunk_left_ = length;
      crc_ = chunk_crc32(0, header + 4, 4);
    }
    const size_t step = std::min<size_t>(chunk_left_, piece_);
    piece_ = std::min(piece_ * 2, kInputPiece);
    if (!read_exactly(s_, input_.get(), step)) return false;
    crc_ = chunk_crc32(crc_, input_.get(), step);
    chunk_left_ -= static_cast<uint32_t>(step);
    next_ = input_.get();
    avail_ = step;
    return true;
  }

  DecodeState& s_;
  Inflater inflater_;
  std::unique_ptr<uint8_t[]> input_;
  const uint8_t* next_ = nullptr;
  size_t avail_ = 0;
  size_t piece_ = kFirstInputPiece;
  uint32_t chunk_left_;
  uint32_t crc_ = 0;
  uint8_t chunk_type_[4];
};

// Turns filtered rows into pixels and hands them on: runs on the caller's thread.
class RowDecoder {
 public:
  RowDecoder(const PngHeader& h, const Preamble& p, RowTarget& target, DecodeState& s)
      : h_(h), target_(target), s_(s) {
    bpp_ = filter_distance(h.colour_type, h.bit_depth);
    row_bytes_ = static_cast<size_t>(stored_row_bytes(h.width, h.colour_type, h.bit_depth));
    transparency_ = p.have_transparency;
    for (int i = 0; i < 3; ++i) transparent_[i] = p.transparent[i];
    palette_size_ = p.palette_size;
    for (int i = 0; i < 256; ++i) {
      uint8_t* entry = palette_rgba_ + i * 4;
      if (i < p.palette_size) std::memcpy(entry, p.palette + i * 3, 3);
      entry[3] = i < p.alpha_count ? p.alpha[i] : 255;
    }
    // Pixels that need no change are handed on from the unfiltered row itself.
    direct_ =
        h.bit_depth == 8 && ((h.colour_type == kRgb && !transparency_) || h.colour_type == kRgba);
    format_.colour_type = h.colour_type;
    format_.bit_depth = h.bit_depth;
    format_.transparency = transparency_;
    for (int i = 0; i < 3; ++i) format_.transparent[i] = p.transparent[i];
    format_.palette_size = palette_size_;
    format_.palette_rgba = palette_rgba_;
    channels_ = format_.channels();
    // The kinds below are converted here with their own loops; the rest, rarer in maps,
    // sample by sample.
    general_ =
        !(h.bit_depth == 8 && h.colour_type != kColourGreyAlpha) && h.colour_type != kPalette;
  }

  const PixelFormat& format() const { return format_; }

  size_t row_bytes() const { return row_bytes_; }
  int channels() const { return channels_; }

  bool allocate() {
    try {
      above_.assign(row_bytes_, 0);
      if (!direct_) pixels_.resize(size_t{h_.width} * static_cast<size_t>(channels_));
      if (h_.colour_type == kPalette) indices_.resize(h_.width);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Decodes `count` filtered rows from `rows`, the first being row `y0`. False on a bad
  // filter type, a palette index beyond the palette or a cancel, with `failure` set (and
  // `damage` for a bad filter).
  bool rows(uint8_t* rows, uint32_t y0, uint32_t count) {
    const size_t stride = row_bytes_ + 1;
    const uint8_t* above = above_.data();
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* raw = rows + i * stride;
      if (!unfilter_one(raw, above)) return false;
      above = raw + 1;
      if (!deliver(y0 + i, raw + 1, &failure, &bad_index) || !count_row()) return false;
    }
    if (count > 0) std::memcpy(above_.data(), above, row_bytes_);
    return true;
  }

  // The two halves of rows(), for two threads: unfilter() undoes the filters of a block in
  // place (the block before it must have been unfiltered), and deliver() later hands the
  // block's rows to the target. Deliveries run one at a time, in any thread, concurrently
  // with unfilter(); each half sets failures of its own. `*good` is set to the rows
  // unfiltered before a failure.
  bool unfilter(uint8_t* rows, uint32_t count, uint32_t* good) {
    const size_t stride = row_bytes_ + 1;
    const uint8_t* above = above_.data();
    for (uint32_t i = 0; i < count; ++i) {
      *good = i;
      uint8_t* raw = rows + i * stride;
      if (!unfilter_one(raw, above) || !count_row()) return false;
      above = raw + 1;
    }
    *good = count;
    if (count > 0) std::memcpy(above_.data(), above, row_bytes_);
    return true;
  }
  bool deliver(const uint8_t* rows, uint32_t y0, uint32_t count) {
    const size_t stride = row_bytes_ + 1;
    for (uint32_t i = 0; i < count; ++i) {
      if (!deliver(y0 + i, rows + i * stride + 1, &delivery_failure, &delivery_bad_index)) {
        return false;
      }
    }
    return true;
  }

  Failure failure = Failure::kNone;
  int bad_index = 0;
  Failure delivery_failure = Failure::kNone;
  int delivery_bad_index = 0;

 private:
  // Unfilters one row (after its filter byte) in place.
  bool unfilter_one(uint8_t* raw, const uint8_t* above) {
    if (raw[0] > kFilterPaeth) {
      failure = Failure::kDamaged;
      return false;
    }
    unfilter_row(raw[0], raw + 1, above, row_bytes_, bpp_);
    return true;
  }

  // Counts a row done for progress; false when the caller cancels.
  bool count_row() {
    if (++done_ % kProgressRows == 0 && done_ != h_.height && s_.options.progress &&
        !s_.options.progress(done_, h_.height)) {
      failure = Failure::kCancelled;
      return false;
    }
    return true;
  }

  bool deliver(uint32_t y, const uint8_t* row, Failure* failed, int* bad) {
    if (direct_) {
      target_.row_ready(y, row);
      return true;
    }
    const uint32_t width = h_.width;
    uint8_t* out = pixels_.data();
    if (general_) {
      convert_row(format_, row, width, out, bad);
      target_.row_ready(y, out);
      return true;
    }
    switch (h_.colour_type) {
      case kGrey:
        if (transparency_) {
          const uint8_t clear = static_cast<uint8_t>(transparent_[0] & 0xFF);
          for (uint32_t x = 0; x < width; ++x, out += 4) {
            out[0] = out[1] = out[2] = row[x];
            out[3] = row[x] == clear ? 0 : 255;
          }
        } else {
          for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = row[x];
        }
        break;
      case kRgb: {  // with tRNS
        const uint8_t r = static_cast<uint8_t>(transparent_[0] & 0xFF);
        const uint8_t g = static_cast<uint8_t>(transparent_[1] & 0xFF);
        const uint8_t b = static_cast<uint8_t>(transparent_[2] & 0xFF);
        for (uint32_t x = 0; x < width; ++x, out += 4, row += 3) {
          out[0] = row[0];
          out[1] = row[1];
          out[2] = row[2];
          out[3] = row[0] == r && row[1] == g && row[2] == b ? 0 : 255;
        }
        break;
      }
      case kPalette:
        if (!colour(row, failed, bad)) return false;
        break;
      default:
        break;
    }
    target_.row_ready(y, pixels_.data());
    return true;
  }

  bool colour(const uint8_t* row, Failure* failed, int* bad) {
    const uint32_t width = h_.width;
    const uint8_t* indices = row;
    if (h_.bit_depth < 8) {
      const int depth = h_.bit_depth;
      const int per_byte = 8 / depth;
      const uint8_t mask = static_cast<uint8_t>((1 << depth) - 1);
      uint8_t* out = indices_.data();
      for (uint32_t x = 0; x < width; ++x) {
        const int shift = 8 - depth * (1 + static_cast<int>(x % static_cast<uint32_t>(per_byte)));
        out[x] = static_cast<uint8_t>(row[x / static_cast<uint32_t>(per_byte)] >> shift) & mask;
      }
      indices = out;
    }
    uint8_t max_index = 0;
    for (uint32_t x = 0; x < width; ++x) max_index = std::max(max_index, indices[x]);
    if (max_index >= palette_size_) {
      *bad = max_index;
      *failed = Failure::kBadPalette;
      return false;
    }
    uint8_t* out = pixels_.data();
    if (channels_ == 4) {
      for (uint32_t x = 0; x < width; ++x)
        std::memcpy(out + size_t{x} * 4, palette_rgba_ + indices[x] * 4, 4);
    } else {
      for (uint32_t x = 0; x < width; ++x)
        std::memcpy(out + size_t{x} * 3, palette_rgba_ + indices[x] * 4, 3);
    }
    return true;
  }

  const PngHeader& h_;
  RowTarget& target_;
  DecodeState& s_;
  size_t bpp_ = 1;
  size_t row_bytes_ = 0;
  int channels_ = 3;
  bool direct_ = false;
  bool general_ = false;
  PixelFormat format_;
  bool transparency_ = false;
  uint16_t transparent_[3] = {};
  int palette_size_ = 0;
  uint8_t palette_rgba_[256 * 4] = {};
  std::vector<uint8_t> above_;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> indices_;
  uint64_t done_ = 0;
};

// Copies a row decoder's failure into the decode's state.
bool take_failure(DecodeState& s, const RowDecoder& rows) {
  s.failure = rows.failure;
  if (rows.failure == Failure::kBadPalette) s.bad_index = rows.bad_index;
  if (rows.failure == Failure::kDamaged) fail_damaged(s, "bad adaptive filter value");
  return false;
}

uint32_t rows_per_block(size_t row_bytes) {
  return static_cast<uint32_t>(std::max<size_t>(1, kBlockBytes / (row_bytes + 1)));
}

// One thread: inflate a block, decode it, and so on.
bool decode_inline(DecodeState& s, const PngHeader& h, ImageData& data, RowDecoder& rows) {
  const size_t stride = rows.row_bytes() + 1;
  const uint32_t per_block = std::min(rows_per_block(rows.row_bytes()), h.height);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[per_block * stride]);
  if (!block) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  for (uint32_t y = 0; y < h.height; y += per_block) {
    const uint32_t count = std::min(per_block, h.height - y);
    if (!data.fill(block.get(), count * stride)) return false;
    if (!rows.rows(block.get(), y, count)) return take_failure(s, rows);
  }
  return data.finish() && read_trailing_chunks(s);
}

// The blocks of a two-thread decode and the work on them. A block is inflated, then
// unfiltered, then delivered to the target, then inflated into again. Inflating and
// unfiltering each go in row order on a thread of their own; delivering goes in row order,
// one block at a time, on whichever thread has nothing else to do, so that the two threads
// share the work whatever the picture makes each part cost.
class BlockFlow {
 public:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t y0 = 0;
    uint32_t count = 0;
  };

  BlockFlow(RowDecoder& rows, uint32_t blocks_in_picture)
      : rows_(rows), blocks_left_(blocks_in_picture) {}

  bool allocate(size_t bytes) {
    for (int i = 0; i < kBlocksInFlight; ++i) {
      auto block = std::make_unique<Block>();
      block->bytes.reset(new (std::nothrow) uint8_t[bytes]);
      if (!block->bytes) return false;
      free_.push_back(std::move(block));
    }
    return true;
  }

  // Inflating side: a block to inflate into, delivering others meanwhile when none is free;
  // null once the flow has stopped or unfiltering has failed.
  std::unique_ptr<Block> take_free() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_ || ending_) return nullptr;
      if (!free_.empty()) {
        auto block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
      if (!deliver_one(lock)) changed_.wait(lock);
    }
  }
  void put_inflated(std::unique_ptr<Block> block) {
    std::lock_guard lock(mutex_);
    inflated_.push_back(std::move(block));
    changed_.notify_all();
  }
  // No more blocks will be inflated: every row was, or inflating failed or stopped. Then
  // helps deliver until every block is delivered or the flow stops.
  void close_and_help() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    while (!stopped_ && blocks_left_ > 0) {
      if (!deliver_one(lock)) changed_.wait(lock);
    }
  }

  // Unfiltering side: unfilters and delivers until every block inflated is delivered.
  // False when unfiltering failed (the row decoder's failure says why) or the flow stopped.
  bool unfilter_all() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return false;
      if (!inflated_.empty()) {
        auto block = std::move(inflated_.front());
        inflated_.pop_front();
        lock.unlock();
        uint32_t good = 0;
        const bool ok = rows_.unfilter(block->bytes.get(), block->count, &good);
        lock.lock();
        if (!ok) {
          // Reading in order, as one thread does, hands on every row before a damaged one
          // first: a fault found there (a palette index beyond the palette) is the one to
          // report. A cancel hands on nothing more.
          if (rows_.failure == Failure::kDamaged) {
            ending_ = true;
            if (good > 0) {
              block->count = good;
              unfiltered_.push_back(std::move(block));
            }
            while (!stopped_ && (delivering_ || !unfiltered_.empty())) {
              if (!deliver_one(lock)) changed_.wait(lock);
            }
          }
          stop_locked();
          return false;
        }
        unfiltered_.push_back(std::move(block));
        changed_.notify_all();
        continue;
      }
      if (deliver_one(lock)) continue;
      if (blocks_left_ == 0 || (closed_ && !delivering_ && unfiltered_.empty())) return true;
      changed_.wait(lock);
    }
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stop_locked();
  }

  // After both sides are done: whether a delivery failed, and what a delivery threw.
  bool delivery_failed() const { return delivery_failed_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  // Delivers the oldest unfiltered block unless another thread is delivering; true when it
  // did. Called and returns with `lock` held.
  bool deliver_one(std::unique_lock<std::mutex>& lock) {
    if (delivering_ || unfiltered_.empty() || stopped_) return false;
    auto block = std::move(unfiltered_.front());
    unfiltered_.pop_front();
    delivering_ = true;
    lock.unlock();
    bool ok = false;
    try {
      ok = rows_.deliver(block->bytes.get(), block->y0, block->count);
    } catch (...) {
      // A target that throws (out of memory, say) is stopped here and its exception
      // thrown again on the caller's thread.
      thrown_ = std::current_exception();
    }
    lock.lock();
    delivering_ = false;
    --blocks_left_;
    free_.push_back(std::move(block));
    if (!ok) {
      delivery_failed_ = true;
      stop_locked();
    }
    changed_.notify_all();
    return true;
  }
  void stop_locked() {
    stopped_ = true;
    changed_.notify_all();
  }

  RowDecoder& rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Block>> free_;
  std::deque<std::unique_ptr<Block>> inflated_;
  std::deque<std::unique_ptr<Block>> unfiltered_;
  uint32_t blocks_left_;  // not delivered yet
  bool delivering_ = false;
  bool closed_ = false;
  bool ending_ = false;  // unfiltering failed: only what it unfiltered is still delivered
  bool stopped_ = false;
  bool delivery_failed_ = false;
  std::exception_ptr thrown_;
};

// Two threads: a second one inflates blocks (and reads the chunks after the image data)
// while this one unfilters them; each hands blocks to the target when it would otherwise
// wait (see BlockFlow). The inflating thread alone touches the input and, until it is
// joined, the failure fields of `s`; the row decoder keeps the other failures.
bool decode_parallel(DecodeState& s, const PngHeader& h, ImageData& data, RowDecoder& rows) {
  const size_t stride = rows.row_bytes() + 1;
  const uint32_t per_block = std::min(rows_per_block(rows.row_bytes()), h.height);
  BlockFlow flow(rows, (h.height + per_block - 1) / per_block);
  if (!flow.allocate(per_block * stride)) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  bool inflated = false;
  auto inflate_all = [&] {
    bool ok = true;
    for (uint32_t y = 0; y < h.height && ok; y += per_block) {
      auto block = flow.take_free();
      if (!block) {
        ok = false;  // stopped by the other side, whose failure counts
        break;
      }
      block->y0 = y;
      block->count = std::min(per_block, h.height - y);
      ok = data.fill(block->bytes.get(), block->count * stride);
      if (ok) flow.put_inflated(std::move(block));
    }
    ok = ok && data.finish() && read_trailing_chunks(s);
    inflated = ok;
    // After a failure the rows inflated before it are still decoded: a fault in them is
    // the one to report, as reading in order would have found it first.
    flow.close_and_help();
  };
  std::thread inflating;
  try {
    inflating = std::thread(inflate_all);
  } catch (const std::system_error&) {
    return decode_inline(s, h, data, rows);
  }
  // Stops and joins the inflating thread however this frame is left.
  struct Joiner {
    BlockFlow& flow;
    std::thread& thread;
    ~Joiner() {
      flow.stop();
      if (thread.joinable()) thread.join();
    }
  } joiner{flow, inflating};

  const bool unfiltered = flow.unfilter_all();
  flow.stop();
  inflating.join();
  if (flow.thrown()) std::rethrow_exception(flow.thrown());
  if (flow.delivery_failed()) {
    rows.failure = rows.delivery_failure;
    rows.bad_index = rows.delivery_bad_index;
    return take_failure(s, rows);
  }
  if (!unfiltered && rows.failure != Failure::kNone) return take_failure(s, rows);
  return inflated;
}

}  // namespace

PngHeader parse_header(const uint8_t* data) {
  PngHeader h;
  h.width = read_be32(data);
  h.height = read_be32(data + 4);
  h.bit_depth = data[8];
  h.colour_type = data[9];
  h.compression = data[10];
  h.filter = data[11];
  h.interlace = data[12];
  return h;
}

bool fast_decode(DecodeState& s, const PngHeader& h, RowTarget& target) {
  s.width = h.width;
  s.height = h.height;
  if (!within_limits(h.width, h.height, s.options.limits)) {
    s.failure = Failure::kTooLarge;
    return false;
  }
  const bool interlaced = h.interlace != 0;
  const uint64_t raw_bytes =
      filtered_data_bytes(h.width, h.height, h.colour_type, h.bit_depth, interlaced);
  if (s.input_size_known && raw_bytes > saturating_multiply(s.input_size, kMaxInflateRatio)) {
    s.failure = Failure::kCannotFit;
    return false;
  }

  auto preamble = std::make_unique<Preamble>();
  if (!read_preamble(s, h, preamble.get())) return false;
  s.palette = h.colour_type == kPalette;
  s.palette_size = preamble->palette_size;

  auto rows = std::make_unique<RowDecoder>(h, *preamble, target, s);
  ImageData data(s, *preamble);
  if (!data.allocate() || !rows->allocate() || !target.begin(h.width, h.height, rows->channels())) {
    s.failure = Failure::kNoMemory;
    return false;
  }
  if (interlaced) {
    auto fill = [&data](uint8_t* out, size_t n) { return data.fill(out, n); };
    if (!decode_passes(s, h.width, h.height, rows->format(), target, fill) || !data.finish() ||
        !read_trailing_chunks(s)) {
      return false;
    }
    const uint64_t total = rows_to_decode(h.width, h.height, true);
    return report_progress(s, total, total);
  }
  const bool parallel = raw_bytes >= s.options.parallel_min_bytes;
  if (!(parallel ? decode_parallel(s, h, data, *rows) : decode_inline(s, h, data, *rows))) {
    return false;
  }
  return report_progress(s, h.height, h.height);
}

}  // namespace plantscatter::decode_detail
