/*
 * Treats its blocks as a stack. Take advances the fill mark of the last block or maps a new one,
 * Position records that mark, and Rewind unmaps later blocks and moves the mark back.
 */
#include "nodes/FramePool.h"

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kAlign = 16;

size_t RoundUp(size_t n, size_t to)
{
    // For example, 17 rounded to 16 gives 32, while 32 stays 32.
    return (n + to - 1) / to * to;
}

} // namespace

FramePool::~FramePool()
{
    Clear();
}

bool FramePool::MapBlock(size_t bytes, Block& out)
{
    // One huge page more than needed, so the block can start on a huge-page boundary.
    const size_t size = RoundUp(bytes, kHugePage);
    const size_t mapSize = size + kHugePage;
    void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return false;
    // The start moves up by less than one huge page, which the extra page in mapSize covers.
    const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(map), kHugePage);
    out.map = map;
    out.mapSize = mapSize;
    out.base = reinterpret_cast<uint8_t*>(start);
    out.size = size;
    out.used = 0;
#ifdef MADV_HUGEPAGE
    madvise(out.base, size, MADV_HUGEPAGE);  // a hint: without huge pages the block still works
#endif
    return true;
}

void FramePool::Unmap(Block& b)
{
    // munmap needs the original mapping, not the aligned base.
    if (b.map)
        munmap(b.map, b.mapSize);
    b = Block();
}

uint8_t* FramePool::Take(size_t bytes)
{
    // A request for zero bytes still takes 16, so it gets an address of its own.
    bytes = RoundUp(bytes == 0 ? 1 : bytes, kAlign);
    if (!blocks.empty()) {
        Block& last = blocks.back();
        if (last.size - last.used >= bytes) {
            uint8_t* p = last.base + last.used;
            last.used += bytes;
            return p;
        }
    }
    // The rest of the previous block stays unused, which keeps allocations in the order Rewind
    // relies on.
    Block b;
    if (!MapBlock(bytes > kBlockSize ? bytes : kBlockSize, b))
        return nullptr;
    b.used = bytes;
    blocks.push_back(b);
    return b.base;
}

FramePool::Mark FramePool::Position() const
{
    if (blocks.empty())
        return Mark();
    return Mark{blocks.size() - 1, blocks.back().used};
}

void FramePool::Rewind(const Mark& mark)
{
    if (blocks.empty())
        return;
    // Blocks begun after the mark go back to the system; the mark's block keeps its start.
    const size_t keep = mark.block + 1;
    while (blocks.size() > keep) {
        Unmap(blocks.back());
        blocks.pop_back();
    }
    // The mark can only lower the fill level; one beyond it changes nothing.
    if (mark.block < blocks.size() && mark.used <= blocks.back().used)
        blocks.back().used = mark.used;
}

void FramePool::Clear()
{
    for (Block& b : blocks)
        Unmap(b);
    blocks.clear();
}

size_t FramePool::Used() const
{
    size_t n = 0;
    for (const Block& b : blocks)
        n += b.used;
    return n;
}
