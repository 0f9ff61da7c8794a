// One zlib stream inflated piece by piece, with its Adler-32 checked at the end: by ISA-L
// where the build has it (several times faster than zlib on PNG image data), otherwise by
// zlib. Both give the same bytes and refuse the same streams; only their messages for a
// damaged stream may differ.
#ifndef PLANTSCATTER_PNG_INFLATE_H_
#define PLANTSCATTER_PNG_INFLATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plantscatter {

class Inflater {
 public:
  enum class Result {
    kMore,   // needs more input or more room; nothing is wrong so far
    kEnd,    // the stream ended, its checksum matched
    kError,  // damaged; message() says why
  };

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when the inflater's state could not be allocated.
  bool ok() const;

  // Inflates from `*in` (`*in_size` bytes) into `*out` (`*out_size` bytes of room), advancing
  // all four past what was used. Stops when either runs out or the stream ends; the bytes
  // after the end of the stream stay in `*in`.
  Result inflate(const uint8_t** in, size_t* in_size, uint8_t** out, size_t* out_size);

  // Why the stream was refused, in zlib's words.
  const char* message() const { return message_; }

  // The library this build inflates with: "ISA-L" or "zlib".
  static const char* library();

 private:
  struct State;
  std::unique_ptr<State> state_;
  const char* message_ = "";
};

// The CRC-32 of PNG chunks (and of gzip), continued from `crc` (0 to start).
uint32_t chunk_crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace plantscatter

#endif  // PLANTSCATTER_PNG_INFLATE_H_
