#pragma once
// Storage of the large arrays of a run: tile-sized rasters are allocated and freed band after
// band and stage after stage, and the C library maps every block above 32 MiB afresh, so each
// one costs a page fault and a zeroed page per 4 KiB touched (on a virtual machine, often a fault
// of the host as well). Blocks of at least kMinBytes are mapped here; while a Scope is alive a
// freed block is kept and handed to the next request of half its length or more, so that its
// pages are touched once. Blocks are mapped on transparent huge pages where the kernel gives them.
//
// What is kept never raises the peak: kept blocks are unmapped, oldest first, as soon as the live
// arrays and the kept ones together would hold more than the live arrays alone have held in the
// scope, and a kept block given to a shorter request gives its tail back.
#include <cstddef>

namespace vqr::large_blocks {

inline constexpr size_t kMinBytes = size_t{32} << 20;

// Page-aligned, contents unspecified. Throws std::bad_alloc.
void* allocate(size_t bytes);
void deallocate(void* p) noexcept;

// Freed blocks are kept from the first Scope's start to the last one's end.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Bytes of the blocks kept for reuse (resident or not).
size_t keptBytes();

}  // namespace vqr::large_blocks
