#include "png/image.h"

#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plantscatter {

void Image::allocate(uint32_t new_width, uint32_t new_height) {
  const size_t bytes = static_cast<size_t>(new_width) * new_height * 4;
  std::vector<uint8_t> pixels;
  pixels.reserve(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole 2 MiB pages inside the buffer can be huge; the advice is a hint, and a
  // refusal changes nothing but speed.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes >= 4 * kHugePage) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(pixels.data());
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // The system clears every page of a fresh buffer on first touch, which for a large map
  // costs more than decoding a good part of it: the pages are put in place by two threads,
  // each over half of them, before the buffer is filled. Where the system cannot, the
  // zero-filling below faults them in as before.
  constexpr size_t kPopulateInTwo = size_t{64} << 20;
  if (bytes >= kPopulateInTwo) {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(pixels.data());
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + bytes) & ~(kPage - 1);
    const uintptr_t middle = (first + (last - first) / 2) & ~(kPage - 1);
    auto populate = [](uintptr_t from, uintptr_t to) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    };
    try {
      std::thread helper(populate, middle, last);
      populate(first, middle);
      helper.join();
    } catch (const std::system_error&) {
      // No second thread: the pages come in as they are first written.
    }
  }
#endif
  pixels.resize(bytes);
  rgba = std::move(pixels);
  width = new_width;
  height = new_height;
}

}  // namespace plantscatter
