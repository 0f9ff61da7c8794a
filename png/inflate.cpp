/*
 * Inflates one zlib-format stream through a single Inflater interface, using ISA-L when
 * PLANTSCATTER_ISAL is set and zlib otherwise. Each build keeps its library state in a State
 * allocated with nothrow new, and ok() reports whether that worked; inflate() uses state_ without
 * checking it, so ok() must be true first. inflate() moves the caller's input and output cursors
 * forward by what each library call used. It feeds the library at most 32-bit-sized pieces and
 * keeps looping while it makes progress and has room. Library statuses become kMore, kEnd or
 * kError, with a zlib-style message in message_.
 */
#include "png/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#if PLANTSCATTER_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace plantscatter {

namespace {
// Both libraries count in 32 bits; larger pieces are fed in turns.
constexpr size_t kMaxStep = std::numeric_limits<uint32_t>::max();
}  // namespace

#if PLANTSCATTER_ISAL

// The two-byte zlib header is read here, as zlib reads it (ISA-L checks less of it), and
// ISA-L inflates the rest and checks the Adler-32 after it.
struct Inflater::State {
  inflate_state isal;
  // The header may arrive split across calls, so its bytes are kept here; header_size runs from 0
  // to 2, and at 2 the header step is skipped for good.
  uint8_t header[2] = {};
  int header_size = 0;
};

Inflater::Inflater() : state_(new (std::nothrow) State) {
  if (!state_) return;
  isal_inflate_init(&state_->isal);
  state_->isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
}

Inflater::~Inflater() = default;

bool Inflater::ok() const { return state_ != nullptr; }

const char* Inflater::library() { return "ISA-L"; }

Inflater::Result Inflater::inflate(const uint8_t** in, size_t* in_size, uint8_t** out,
                                   size_t* out_size) {
  inflate_state& s = state_->isal;
  // Takes one byte at a time. With one byte available the call returns kMore with header_size at
  // 1, and the next call finishes the header.
  while (state_->header_size < 2) {
    if (*in_size == 0) return Result::kMore;
    state_->header[state_->header_size++] = **in;
    ++*in;
    --*in_size;
    if (state_->header_size < 2) continue;
    const unsigned cmf = state_->header[0];
    const unsigned flg = state_->header[1];
    // FCHECK rule: CMF*256+FLG must be a multiple of 31. For example, 0x78 0x9C gives 30876, which
    // is 31*996.
    if ((cmf << 8 | flg) % 31 != 0) {
      message_ = "incorrect header check";
      return Result::kError;
    }
    if ((cmf & 0x0F) != 8) {
      message_ = "unknown compression method";
      return Result::kError;
    }
    // A CINFO value above 7 would ask for a window larger than 32 KiB.
    if ((cmf >> 4) > 7) {
      message_ = "invalid window size";
      return Result::kError;
    }
    if ((flg & 0x20) != 0) {
      message_ = "need dictionary";
      return Result::kError;
    }
    // The window size in bits is CINFO+8. For example, CMF 0x78 has CINFO 7, which gives 15 bits,
    // a 32 KiB window.
    s.hist_bits = (cmf >> 4) + 8;
  }
  // Totals the input taken over every round of this call, which limits how much can be handed back
  // at the end.
  size_t used_in_call = 0;
  for (;;) {
    if (s.block_state == ISAL_BLOCK_FINISH) return Result::kEnd;
    // Capping at kMaxStep keeps the cast from truncating. The rest of a larger buffer is offered
    // in later rounds.
    const uint32_t in_step = static_cast<uint32_t>(std::min(*in_size, kMaxStep));
    const uint32_t out_step = static_cast<uint32_t>(std::min(*out_size, kMaxStep));
    s.next_in = const_cast<uint8_t*>(*in);
    s.avail_in = in_step;
    s.next_out = *out;
    s.avail_out = out_step;
    const int status = isal_inflate(&s);
    // The bytes used are what was offered minus what the library left.
    const size_t used_in = in_step - s.avail_in;
    const size_t used_out = out_step - s.avail_out;
    *in += used_in;
    *in_size -= used_in;
    *out += used_out;
    *out_size -= used_out;
    used_in_call += used_in;
    switch (status) {
      case ISAL_DECOMP_OK:
      // Running out of input or output room is not an error; the progress check below decides
      // whether to return.
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        break;
      case ISAL_INVALID_WRAPPER:
      case ISAL_UNSUPPORTED_METHOD:
        message_ = "incorrect header check";
        return Result::kError;
      case ISAL_NEED_DICT:
        message_ = "need dictionary";
        return Result::kError;
      case ISAL_INCORRECT_CHECKSUM:
        message_ = "incorrect data check";
        return Result::kError;
      case ISAL_INVALID_BLOCK:
        message_ = "invalid block type";
        return Result::kError;
      case ISAL_INVALID_LOOKBACK:
        message_ = "invalid distance too far back";
        return Result::kError;
      default:
        message_ = "invalid code";
        return Result::kError;
    }
    // read_in_length counts the bits ISA-L holds, and /8 turns them into whole bytes. The cap
    // keeps *in from moving back before where this call began. For example, 40 bits held and 100
    // bytes used gives 5 bytes back.
    if (s.block_state == ISAL_BLOCK_FINISH) {
      // ISA-L takes input in whole words ahead of decoding it: bytes after the end of the
      // stream that it took in but never used go back to the caller, who must see them.
      const size_t unused = std::min<size_t>(s.read_in_length / 8, used_in_call);
      *in -= unused;
      *in_size += unused;
      return Result::kEnd;
    }
    // Another round while it makes progress and has room: ISA-L may hold decoded bytes
    // back, and gives them without new input.
    if ((used_in == 0 && used_out == 0) || *out_size == 0) return Result::kMore;
  }
}

// Works in steps of 1 GiB. Each step continues from the previous crc, so the result matches a
// single pass.
uint32_t chunk_crc32(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t step = std::min(size, size_t{1} << 30);
    crc = crc32_gzip_refl(crc, data, step);
    data += step;
    size -= step;
  }
  return crc;
}

#else  // zlib

struct Inflater::State {
  // Zero-initialised, so zalloc, zfree and opaque are null, which inflateInit takes as "use the
  // defaults".
  z_stream z{};
  // Set only after inflateInit succeeds, so the destructor calls inflateEnd only on an initialised
  // stream.
  bool ready = false;
  // Latched at Z_STREAM_END, so later calls return kEnd without touching the input.
  bool ended = false;
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

Inflater::Inflater() : state_(new (std::nothrow) State) {
  if (!state_) return;
  if (inflateInit(&state_->z) == Z_OK) {
    state_->ready = true;
  } else {
    // On a failed init the state is dropped, so ok() reports false.
    state_.reset();
  }
}

Inflater::~Inflater() = default;

bool Inflater::ok() const { return state_ != nullptr; }

const char* Inflater::library() { return "zlib"; }

Inflater::Result Inflater::inflate(const uint8_t** in, size_t* in_size, uint8_t** out,
                                   size_t* out_size) {
  z_stream& z = state_->z;
  for (;;) {
    if (state_->ended) return Result::kEnd;
    const uInt in_step = static_cast<uInt>(std::min(*in_size, kMaxStep));
    const uInt out_step = static_cast<uInt>(std::min(*out_size, kMaxStep));
    z.next_in = const_cast<Bytef*>(*in);
    z.avail_in = in_step;
    z.next_out = *out;
    z.avail_out = out_step;
    const int status = ::inflate(&z, Z_NO_FLUSH);
    const size_t used_in = in_step - z.avail_in;
    const size_t used_out = out_step - z.avail_out;
    *in += used_in;
    *in_size -= used_in;
    *out += used_out;
    *out_size -= used_out;
    // zlib reports the end only after the Adler-32 matched. Input after the stream is left
    // unconsumed in *in.
    if (status == Z_STREAM_END) {
      state_->ended = true;
      return Result::kEnd;
    }
    if (status == Z_NEED_DICT) {
      message_ = "need dictionary";
      return Result::kError;
    }
    if (status == Z_MEM_ERROR) {
      message_ = "out of memory";
      return Result::kError;
    }
    // Z_BUF_ERROR only means no progress was possible, which the check below handles. Any other
    // status uses zlib's own message when it has one.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      message_ = z.msg != nullptr ? z.msg : "invalid data";
      return Result::kError;
    }
    // Loops again when there is progress and room, for example when input beyond the first 4 GiB
    // piece remains.
    if ((used_in == 0 && used_out == 0) || *out_size == 0) return Result::kMore;
  }
}

uint32_t chunk_crc32(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t step = std::min(size, size_t{1} << 30);
    // Each step is at most 1 GiB, so it fits zlib's uInt length.
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(step)));
    data += step;
    size -= step;
  }
  return crc;
}

#endif

}  // namespace plantscatter
