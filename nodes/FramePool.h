// Memory for decoded clip frames: large blocks handed out front to back.
//
// A load takes frames in order and gives memory back only from the end (a frame that clipSkip
// drops, a rejected clip, a frame libjpeg gave up on), or all at once when the store is reset.
// So the blocks never fragment, and they are asked for as huge pages where the system offers
// them: a fresh frame of 900 KB would otherwise cost the kernel a page fault per 4 KB, several
// times the frame's decoding.
//
// Threads: used by one thread at a time (the loader while it fills the store, the main thread
// when it resets it), as the store's rules say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FramePool {
public:
    // A position in the pool: what was taken up to now.
    struct Mark {
        size_t block = 0;
        size_t used = 0;
    };

    FramePool() = default;
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // `bytes` of memory (16-byte aligned), null when the system has none to give.
    uint8_t* Take(size_t bytes);
    Mark Position() const;
    // Gives back everything taken after the mark.
    void Rewind(const Mark& mark);
    // Gives everything back to the system.
    void Clear();
    // Bytes taken and not given back.
    size_t Used() const;

    // Size of one block (frames larger than this get a block of their own).
    static constexpr size_t kBlockSize = size_t(32) << 20;

private:
    struct Block {
        void* map = nullptr;   // the whole mapping
        size_t mapSize = 0;
        uint8_t* base = nullptr;  // its aligned start
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> blocks;

    static bool MapBlock(size_t bytes, Block& out);
    static void Unmap(Block& b);
};
