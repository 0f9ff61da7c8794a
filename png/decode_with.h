// Decoding with another reader in place of this program's own, through the same targets
// and with the same messages: how the tests and the fuzzer hold libpng's reading of a
// picture against ours. Internal to png/.
#ifndef PLANTSCATTER_PNG_DECODE_WITH_H_
#define PLANTSCATTER_PNG_DECODE_WITH_H_

#include <cstdint>
#include <span>
#include <string>

#include "png/decode_state.h"
#include "png/image.h"
#include "png/png_decode.h"

namespace plantscatter::decode_detail {

// Reads a whole picture, from its signature on, into `target`; false with the failure set.
using Reader = bool (*)(DecodeState& s, RowTarget& target);

// Reads and checks the 8-byte signature; false with the failure set.
bool read_signature(DecodeState& s);

// Decodes `data` with `reader`, whole into `*image` when `image` is given, else streamed
// into `*sink`, and says why it failed as decode_png_memory() would.
bool decode_memory_with(Reader reader, std::span<const uint8_t> data, Image* image, PixelSink* sink,
                        std::string* error, const DecodeOptions& options);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_DECODE_WITH_H_
