// Decodes arbitrary bytes with the built-in reader, on one thread and on two, and with
// libpng, the referee: all three must give the same pixels, or all three must refuse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>

#include "fuzz/png_mutator.h"
#include "png/libpng_reference.h"
#include "png/png_decode.h"

namespace {

using plantscatter::DecodeOptions;
using plantscatter::Image;

// Aborting makes libFuzzer record the input as a crash, and the message names the agreement that
// broke.
void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "png_differential_fuzz: broken invariant: %s\n", what);
  std::abort();
}

// One decoder's outcome: whether it succeeded, the message it gave, and the picture it produced.
struct Result {
  bool ok = false;
  std::string error;
  Image image;
};

// Every decoder gets the same small limits, 4096 by 4096 and 2^20 pixels, so the comparison is
// fair and no input can make any of them allocate much; only parallel_min_bytes varies between
// calls.
Result decode(std::span<const uint8_t> bytes, bool libpng, uint64_t parallel_min_bytes) {
  DecodeOptions options;
  options.limits.max_width = 4096;
  options.limits.max_height = 4096;
  options.limits.max_pixels = uint64_t{1} << 20;
  options.parallel_min_bytes = parallel_min_bytes;
  Result result;
  result.ok = libpng ? plantscatter::decode_png_memory_libpng(bytes, &result.image, &result.error,
                                                               options)
                     : plantscatter::decode_png_memory(bytes, &result.image, &result.error, options);
  return result;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return plantscatter::fuzz::mutate_png(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The referee runs with a threshold of 0, and the built-in reader runs twice: the uint64_t
  // maximum as threshold keeps it on one thread whatever the input, while 0 lets it use two.
  const Result referee = decode(bytes, true, 0);
  const Result one_thread = decode(bytes, false, std::numeric_limits<uint64_t>::max());
  const Result two_threads = decode(bytes, false, 0);
  // Prints all three outcomes before any check aborts, so the crash log shows which decoder
  // disagreed and with what message.
  if (referee.ok != one_thread.ok || referee.ok != two_threads.ok) {
    std::fprintf(stderr, "libpng: %s\none thread: %s\ntwo threads: %s\n",
                 referee.ok ? "decoded" : referee.error.c_str(),
                 one_thread.ok ? "decoded" : one_thread.error.c_str(),
                 two_threads.ok ? "decoded" : two_threads.error.c_str());
  }
  check(referee.ok == one_thread.ok, "libpng and the built-in reader agree on success");
  check(one_thread.ok == two_threads.ok, "one and two threads agree on success");
  // Messages are compared only between the two built-in runs, never with libpng's.
  check(one_thread.error == two_threads.error, "one and two threads give the same message");
  // Past here the checks above guarantee that all three decoders succeeded.
  if (!referee.ok) return 0;
  check(referee.image.width == one_thread.image.width &&
            referee.image.height == one_thread.image.height,
        "same size");
  check(referee.image.rgba == one_thread.image.rgba, "same pixels as libpng");
  // Comparing with one_thread, which already matched the referee, makes all three pictures equal.
  check(two_threads.image.rgba == one_thread.image.rgba, "same pixels on two threads");
  return 0;
}
