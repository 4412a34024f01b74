#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemark {

// One element of a name list: a view of the list's own copy of the name, valid as long as the
// name is in the list (moving the list keeps it valid).
using CNameNode = std::string_view;

// A sorted set of names under the name order (NameOrder.h): no two names are equal.
//
// Insertions are appended and sorted in one batch the next time the list is read, so filling a
// list with n names costs O(n log n) however the names arrive; reading from the front is O(1).
// The names' bytes are kept one after the other in blocks the list owns, so a name costs its
// length and a view, not a string object and an allocation of its own.
class CNameList {
public:
    CNameList() = default;
    virtual ~CNameList() = default;
    CNameList(CNameList&&) noexcept = default;
    CNameList& operator=(CNameList&&) noexcept = default;

    // Adds a copy of `name`; when an equal name is present the list stays unchanged.
    void Insert(std::string_view name);

    // Adds every name of `other` and leaves it empty: the names already present stay, and a name
    // equal to one of them is dropped. Into an empty list it is a move; otherwise it costs
    // O(n + m) beyond sorting `other`, and only the names not present yet are copied.
    void Merge(CNameList&& other);

    // Sorts what was inserted now rather than at the next read: for a list filled on one thread
    // and merged on another under a lock.
    void SortNow() { Normalize(); }

    // True when a name equal to `name` is present.
    bool Contains(std::string_view name);

    // Removes the first (smallest) name and returns it; returns the empty string when the list is
    // empty, and then changes nothing.
    std::string PopFront();

    // True when no name is present.
    bool IsEmpty() const { return m_names.size() == m_nFront; }

    // Number of names present.
    std::size_t Size();

    // Removes every name and gives back the memory.
    void Clear();

    // The names in ascending order, for reading; valid until the next change.
    const CNameNode* begin();
    const CNameNode* end();

private:
    void Normalize();
    // A copy of `name` in the list's blocks.
    std::string_view Store(std::string_view name);

    std::vector<CNameNode> m_names;  // [m_nFront, m_nSorted) sorted, the rest appended since
    std::vector<std::unique_ptr<char[]>> m_blocks;  // the names' bytes
    std::size_t m_nBlockSize = 0;                   // the size of the last block
    std::size_t m_nBlockLeft = 0;                   // its free bytes, at its end
    std::size_t m_nFront = 0;
    std::size_t m_nSorted = 0;
};

}  // namespace brindlemark
