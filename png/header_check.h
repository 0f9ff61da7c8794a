// The PNG header (the IHDR chunk that follows the signature) read and judged as libpng
// judges it, with libpng's words for what is wrong, so that a broken header is refused with
// the same message whichever reader once read it. Internal to png/.
#ifndef PLANTSCATTER_PNG_HEADER_CHECK_H_
#define PLANTSCATTER_PNG_HEADER_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "png/decode_state.h"
#include "png/fast_decode.h"

namespace plantscatter::decode_detail {

// The 25 bytes from the end of the signature to the end of IHDR's CRC.
constexpr size_t kHeaderChunkBytes = 25;

// Judges the first chunk, `size` bytes of it at `bytes` (fewer than 25 when the input
// ended): an IHDR chunk of 13 bytes with a valid CRC, describing a picture PNG allows and
// the limits admit. True with `*header` filled; false with the failure set.
bool check_header(DecodeState& s, const uint8_t* bytes, size_t size, PngHeader* header);

}  // namespace plantscatter::decode_detail

#endif  // PLANTSCATTER_PNG_HEADER_CHECK_H_
