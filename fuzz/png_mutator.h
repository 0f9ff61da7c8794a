// A libFuzzer mutator for PNG files, shared by the PNG harnesses. It keeps most inputs
// well-formed enough to get past the chunk checksums, and now and then rewrites the image
// data itself (inflate, mutate, deflate), so that the fuzzer reaches the row filters,
// conversions and palette code instead of stopping at a CRC error.
#ifndef PLANTSCATTER_FUZZ_PNG_MUTATOR_H_
#define PLANTSCATTER_FUZZ_PNG_MUTATOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plantscatter::fuzz {

struct Chunk {
  size_t at;  // offset of the length field
  uint32_t length;
};

// The chunks of a file, as far as their lengths hold.
std::vector<Chunk> chunks_of(const uint8_t* data, size_t size);

// libFuzzer's custom mutator, for LLVMFuzzerCustomMutator to call.
size_t mutate_png(uint8_t* data, size_t size, size_t max_size, unsigned int seed);

}  // namespace plantscatter::fuzz

#endif  // PLANTSCATTER_FUZZ_PNG_MUTATOR_H_
