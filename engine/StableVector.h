#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace brindlemark {

// An append-only sequence whose elements never move: it grows by segments, each twice the size
// of the one before, so that appending never touches the elements already there nor the table
// that finds them. One thread at a time may append (the caller serialises the writers); any
// thread may read an element it learnt of through a happens-before edge with its append (a
// mutex, an atomic with release and acquire) while more are appended.
template <class T>
class CStableVector {
public:
    CStableVector() = default;
    ~CStableVector() { clear(); }
    CStableVector(const CStableVector&) = delete;
    CStableVector& operator=(const CStableVector&) = delete;

    // Constructs an element at the end from `args` and returns it.
    template <class... Args>
    T& emplace_back(Args&&... args) {
        const Place at = PlaceOf(m_nSize);
        if (!m_segments[at.segment]) {
            m_segments[at.segment] = static_cast<T*>(
                ::operator new (SegmentSize(at.segment) * sizeof(T), std::align_val_t{alignof(T)}));
        }
        T* element = ::new (m_segments[at.segment] + at.offset) T(std::forward<Args>(args)...);
        ++m_nSize;
        return *element;
    }
    void push_back(T value) { emplace_back(std::move(value)); }

    T& operator[](std::size_t i) {
        const Place at = PlaceOf(i);
        return m_segments[at.segment][at.offset];
    }
    const T& operator[](std::size_t i) const {
        const Place at = PlaceOf(i);
        return m_segments[at.segment][at.offset];
    }
    T& back() { return (*this)[m_nSize - 1]; }

    // The number of elements; the appending thread's view.
    std::size_t size() const { return m_nSize; }
    // The number of elements the segments allocated so far hold.
    std::size_t capacity() const {
        return m_nSize == 0 ? 0 : kFirst * ((std::size_t{2} << PlaceOf(m_nSize - 1).segment) - 1);
    }
    bool empty() const { return m_nSize == 0; }

    // Destroys every element and gives back the memory.
    void clear() {
        for (std::size_t i = 0; i < m_nSize; ++i) {
            (*this)[i].~T();
        }
        for (T*& segment : m_segments) {
            if (segment) {
                ::operator delete (segment, std::align_val_t{alignof(T)});
                segment = nullptr;
            }
        }
        m_nSize = 0;
    }

    // Calls `f` with every element in order.
    template <class F>
    void ForEach(F&& f) {
        for (std::size_t i = 0; i < m_nSize; ++i) {
            f((*this)[i]);
        }
    }

private:
    // The first segment holds kFirst elements; segment k holds kFirst << k.
    static constexpr std::size_t kFirst = 256;
    static constexpr std::size_t kSegments = 48;

    struct Place {
        std::size_t segment;
        std::size_t offset;
    };
    static std::size_t SegmentSize(std::size_t segment) { return kFirst << segment; }
    static Place PlaceOf(std::size_t i) {
        // Segment k starts at kFirst * (2^k - 1).
        const std::size_t v = i / kFirst + 1;
        const auto segment = static_cast<std::size_t>(std::bit_width(v) - 1);
        return Place{segment, i - kFirst * ((std::size_t{1} << segment) - 1)};
    }

    std::array<T*, kSegments> m_segments{};
    std::size_t m_nSize = 0;
};

}  // namespace brindlemark
