#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/IFileSystem.h"

namespace brindlemark {

// The open directories used last, at most a capacity of them: the least recently used goes first.
// A null handle records a directory that cannot be reached.
class CHandleCache {
public:
    explicit CHandleCache(std::size_t capacity = 16) : m_nCapacity(capacity) {}

    // The handle of node `id`, marked as used now; null when it is not kept.
    const std::shared_ptr<IDirectory>* Find(std::uint32_t id) {
        const auto it = m_map.find(id);
        if (it == m_map.end()) {
            return nullptr;
        }
        m_order.splice(m_order.begin(), m_order, it->second.second);
        return &it->second.first;
    }

    // Keeps `dir` as the handle of node `id`; returns the handle that made room for it, for the
    // caller to let go of outside its lock (closing it is a system call).
    std::shared_ptr<IDirectory> Put(std::uint32_t id, std::shared_ptr<IDirectory> dir) {
        if (const auto it = m_map.find(id); it != m_map.end()) {
            std::swap(it->second.first, dir);
            m_order.splice(m_order.begin(), m_order, it->second.second);
            return dir;
        }
        m_order.push_front(id);
        try {
            m_map.emplace(id, std::make_pair(std::move(dir), m_order.begin()));
        } catch (...) {
            m_order.pop_front();  // out of memory: the order holds what the map does
            throw;
        }
        std::shared_ptr<IDirectory> evicted;
        if (m_map.size() > m_nCapacity) {
            const auto last = m_map.find(m_order.back());
            evicted = std::move(last->second.first);
            m_map.erase(last);
            m_order.pop_back();
        }
        return evicted;
    }

private:
    std::size_t m_nCapacity;
    std::list<std::uint32_t> m_order;  // most recently used first
    std::unordered_map<std::uint32_t,
                       std::pair<std::shared_ptr<IDirectory>, std::list<std::uint32_t>::iterator>>
        m_map;
};

}  // namespace brindlemark
