// The two loops a scatter pass spends its time in: finding where a stretch of one colour ends,
// and drawing the keys of a stretch's pixels to find the few below a type's bound. Both have
// a plain version and, on x86-64, vector versions chosen when the program runs; every
// version gives the same answer.
#ifndef PLANTSCATTER_SCATTER_PIXEL_KEYS_H_
#define PLANTSCATTER_SCATTER_PIXEL_KEYS_H_

#include <cstddef>
#include <cstdint>

namespace plantscatter {

// A pixel's key in a type's stream: SplitMix64's output at position index + 1 of the stream
// that starts at `stream`. Any position gives a fresh, well-mixed 64-bit value, so the key
// of a pixel does not depend on when it is seen. Keys are part of what a seed means: the
// same seed must choose the same plants in every version of the program.
constexpr uint64_t kKeyStep = 0x9e3779b97f4a7c15ull;

constexpr uint64_t key_counter(uint64_t stream, uint64_t index) {
  return stream + (index + 1) * kKeyStep;
}

constexpr uint64_t key_at(uint64_t counter) {
  uint64_t z = counter;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The implementations of keys_at_most(); kBest is the fastest this processor runs.
enum class KeyKernel { kBest, kPlain, kAvx2, kAvx512 };

// Whether this processor (and this build) can run `kernel`.
bool key_kernel_available(KeyKernel kernel);

// The most pixels one call of keys_at_most() takes.
constexpr uint32_t kKeyBatch = 256;

// For the `count` (at most kKeyBatch) pixels whose counters are counter, counter + step, ...:
// writes to `hits`, in ascending order, the positions k whose key_at(counter + k * step) is
// at most `limit`, and returns how many there are.
uint32_t keys_at_most(uint64_t counter, uint64_t step, uint32_t count, uint64_t limit,
                      uint32_t* hits, KeyKernel kernel = KeyKernel::kBest);

// For `count` pixels of `channels` (3 or 4) bytes each: the end of the stretch of pixels
// from `first` on whose colour (alpha aside) is that of pixel `first`. first < count.
uint32_t colour_stretch_end(const uint8_t* pixels, int channels, uint32_t first, uint32_t count);

// For `count` pixels of `channels` (3 or 4) bytes each: the first pixel from `first` on
// whose three colour components are each 0, 64, 128 or 255, the only values key colours
// use, or `count` when there is none. The pixels skipped have no key colour, so a pass can
// cross noise and anti-aliased edges without matching each pixel.
uint32_t next_key_like(const uint8_t* pixels, int channels, uint32_t first, uint32_t count);

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_PIXEL_KEYS_H_
