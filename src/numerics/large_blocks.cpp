#include "numerics/large_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace vqr::large_blocks {
namespace {

struct Block {
    void* p;
    size_t mapped;    // length of the mapping
    size_t resident;  // the most of it that can be resident: what its last array used
};

struct Pool {
    std::mutex m;
    std::unordered_map<void*, Block> live;
    std::vector<Block> kept;  // oldest first
    size_t liveBytes = 0;     // what the live arrays asked for, page-rounded
    size_t keptBytes = 0;     // resident bytes of the kept blocks
    size_t peakLive = 0;      // the most liveBytes has been in this scope
    int scopes = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: arrays of static objects may outlive it otherwise
    return *p;
}

size_t pageRounded(size_t bytes) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void unmap(Pool& pl, std::vector<Block>::iterator it) {
    munmap(it->p, it->mapped);
    pl.keptBytes -= it->resident;
    pl.kept.erase(it);
}

// Transparent huge pages: one fault and one TLB entry per 2 MiB instead of 512 (on a virtual
// machine each 4 KiB fault is also the host's). The block starts on a 2 MiB boundary so that all
// of it but its tail can be mapped so; the tail stays on small pages, which keeps the resident
// size to what the array uses.
constexpr size_t kHugePage = size_t{2} << 20;

void* mapFresh(size_t n) {
    const size_t over = n + kHugePage;
    void* p = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(p);
    char* const aligned =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~uintptr_t{kHugePage - 1});
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    char* const end = start + over;
    if (end > aligned + n) munmap(aligned + n, static_cast<size_t>(end - (aligned + n)));
    madvise(aligned, n, MADV_HUGEPAGE);  // advice only: without huge pages the block works as well
    return aligned;
}

// A kept block is handed out whole for a request of at least half its length: a small request
// would otherwise give back most of a block a later large one needs.
Block take(Pool& pl, size_t n) {
    auto fit = pl.kept.end();
    for (auto it = pl.kept.begin(); it != pl.kept.end(); ++it)
        if (it->mapped >= n && it->mapped / 2 <= n && (fit == pl.kept.end() || it->mapped < fit->mapped)) fit = it;
    if (fit != pl.kept.end()) {
        Block b = *fit;
        pl.keptBytes -= b.resident;
        pl.kept.erase(fit);
        if (b.resident > n) madvise(static_cast<char*>(b.p) + n, b.resident - n, MADV_DONTNEED);
        b.resident = n;
        return b;
    }
    // Grown from the largest shorter block: its pages stay, only the new tail is fresh.
    auto shorter = pl.kept.end();
    for (auto it = pl.kept.begin(); it != pl.kept.end(); ++it)
        if (it->mapped < n && (shorter == pl.kept.end() || it->mapped > shorter->mapped)) shorter = it;
    if (shorter != pl.kept.end()) {
        const Block b = *shorter;
        pl.keptBytes -= b.resident;
        pl.kept.erase(shorter);
        void* q = mremap(b.p, b.mapped, n, MREMAP_MAYMOVE);
        if (q != MAP_FAILED) return Block{q, n, n};
        munmap(b.p, b.mapped);
    }
    return Block{mapFresh(n), n, n};
}

}  // namespace

void* allocate(size_t bytes) {
    const size_t n = pageRounded(std::max<size_t>(bytes, 1));
    Pool& pl = pool();
    std::lock_guard<std::mutex> lock(pl.m);
    const Block b = take(pl, n);
    try {
        pl.live.emplace(b.p, b);
    } catch (...) {
        munmap(b.p, b.mapped);
        throw;
    }
    pl.liveBytes += n;
    pl.peakLive = std::max(pl.peakLive, pl.liveBytes);
    // What is kept never lifts the resident size above the peak the live arrays alone reached.
    while (!pl.kept.empty() && pl.liveBytes + pl.keptBytes > pl.peakLive) unmap(pl, pl.kept.begin());
    return b.p;
}

void deallocate(void* p) noexcept {
    if (!p) return;
    Pool& pl = pool();
    std::lock_guard<std::mutex> lock(pl.m);
    const auto it = pl.live.find(p);
    if (it == pl.live.end()) return;
    const Block b = it->second;
    pl.live.erase(it);
    pl.liveBytes -= b.resident;
    if (pl.scopes > 0) {
        try {
            pl.kept.push_back(b);
            pl.keptBytes += b.resident;
            return;
        } catch (...) {
        }
    }
    munmap(b.p, b.mapped);
}

Scope::Scope() {
    Pool& pl = pool();
    std::lock_guard<std::mutex> lock(pl.m);
    if (pl.scopes++ == 0) pl.peakLive = pl.liveBytes;
}

Scope::~Scope() {
    Pool& pl = pool();
    std::lock_guard<std::mutex> lock(pl.m);
    if (--pl.scopes == 0)
        while (!pl.kept.empty()) unmap(pl, pl.kept.begin());
}

size_t keptBytes() {
    Pool& pl = pool();
    std::lock_guard<std::mutex> lock(pl.m);
    return pl.keptBytes;
}

}  // namespace vqr::large_blocks
