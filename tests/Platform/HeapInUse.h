#pragma once

#include <malloc.h>

#include <cstddef>

namespace qor::platform {

// The bytes the C library's allocator has handed out, large blocks it maps apart included: what a
// leak makes grow. A sanitizer's allocator replaces it and leaves this count still, so a bound on
// its growth holds there (where the sanitizer finds leaks itself).
inline std::size_t heapInUse() {
    const auto heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

}  // namespace qor::platform
