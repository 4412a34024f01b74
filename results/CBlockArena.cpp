/*
 * Serves pieces from the last block and opens a new block when its rest is too small, leaving that
 * rest unused.
 */
#include "CBlockArena.h"

#include <algorithm>

char* CBlockArena::Allocate(std::size_t size, std::uint64_t& handle) {
    if (m_blocks.empty() || m_room - m_used < size) {
        // A piece's offset is under kBlockSize, or 0 in a block of its own.
        const std::size_t room = std::max(kBlockSize, size);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
        m_used = 0;
        m_room = room;
        m_capacity += room;
    }
    // Offset 100 in the third block gives (2 << 32) | 100, which At splits again.
    handle = (static_cast<std::uint64_t>(m_blocks.size() - 1) << kOffsetBits) | m_used;
    char* piece = m_blocks.back().get() + m_used;
    m_used += size;
    return piece;
}

void CBlockArena::Clear() {
    std::vector<std::unique_ptr<char[]>>().swap(m_blocks);
    m_used = m_room = m_capacity = 0;
}
