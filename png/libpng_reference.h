// libpng's reading of a picture, set up as this program's reader once was: every kind
// converted to 8-bit RGB(A) with no colour management, the same limits and the same rule
// for what follows the image data, failures in the same words. It is the referee the tests
// and the fuzzer hold this program's own reader against; it is not part of the program and
// is built only where libpng is found.
#ifndef PLANTSCATTER_PNG_LIBPNG_REFERENCE_H_
#define PLANTSCATTER_PNG_LIBPNG_REFERENCE_H_

#include <cstdint>
#include <span>
#include <string>

#include "png/image.h"
#include "png/png_decode.h"

namespace plantscatter {

bool decode_png_memory_libpng(std::span<const uint8_t> data, Image* image, std::string* error,
                              const DecodeOptions& options = {});
bool stream_png_memory_libpng(std::span<const uint8_t> data, PixelSink& sink, std::string* error,
                              const DecodeOptions& options = {});

}  // namespace plantscatter

#endif  // PLANTSCATTER_PNG_LIBPNG_REFERENCE_H_
