// Large buffers (whole command outputs, the answers that carry them) are
// backed by huge pages where the kernel offers them on request: a 64 MiB
// buffer then costs 32 page faults instead of 16,384.
#pragma once
#include <string>

namespace morvik::platform {

// Advises the kernel to back the reserved room of `buffer` with huge pages.
// Small buffers and kernels without the feature are left alone.
void prefer_huge_pages(std::string& buffer);

}  // namespace morvik::platform
