/*
 * Advises huge pages for the whole 2 MiB blocks inside a buffer of at least 8 MiB capacity.
 */
#include "platform/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace morvik::platform {

void prefer_huge_pages(std::string& buffer) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  // Rounds the start up and the end down, so memory outside the buffer is never advised: 3 MiB to
  // 13 MiB becomes 4 to 12.
  uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace morvik::platform
