#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Bytes held in blocks that never move once allocated. Growing the arena never copies what it
// holds, so a store of many MB never has an old and a new copy of itself resident at once, and
// every block, 1 MB or more, goes back to the system when the arena is cleared. Each piece asked
// for lies within one block; a piece larger than a block gets a block of its own.
class CBlockArena {
public:
    // Room for `size` bytes in one piece, not initialised, valid until Clear; `handle` is set to
    // the piece's name for At.
    char* Allocate(std::size_t size, std::uint64_t& handle);

    // The first byte of the piece `handle` names.
    const char* At(std::uint64_t handle) const {
        return m_blocks[handle >> kOffsetBits].get() + (handle & kOffsetMask);
    }

    // Frees every block.
    void Clear();

    // Bytes of the blocks allocated, written or not.
    std::size_t Capacity() const { return m_capacity; }

private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    static constexpr unsigned kOffsetBits = 32;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;  // bytes used of the last block
    std::size_t m_room = 0;  // bytes of the last block
    std::size_t m_capacity = 0;
};
