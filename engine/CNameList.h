#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemark {

// One element of a name list: the node's own copy of the name.
using CNameNode = std::string;

// A sorted set of names under the name order (NameOrder.h): no two names are equal.
//
// Insertions are appended and sorted in one batch the next time the list is read, so filling a
// list with n names costs O(n log n) however the names arrive; reading from the front is O(1).
class CNameList {
public:
    CNameList() = default;
    virtual ~CNameList() = default;
    CNameList(CNameList&&) noexcept = default;
    CNameList& operator=(CNameList&&) noexcept = default;

    // Adds a copy of `name`; when an equal name is present the list stays unchanged.
    void Insert(std::string_view name);

    // Adds the names of `names`, which must be in ascending order with no two equal, taking them
    // over; the names already present stay, and a name equal to one of them is dropped. Costs
    // O(n) beyond what sorting `names` cost, and takes over the vector's memory as it is when
    // the list is empty.
    void InsertSorted(std::vector<CNameNode>&& names);

    // True when a name equal to `name` is present.
    bool Contains(std::string_view name);

    // Removes the first (smallest) name and returns it; returns the empty string when the list is
    // empty, and then changes nothing.
    std::string PopFront();

    // True when no name is present.
    bool IsEmpty() const { return m_names.size() == m_nFront; }

    // Number of names present.
    std::size_t Size();

    // Removes every name.
    void Clear();

    // The names in ascending order, for reading; valid until the next change.
    const CNameNode* begin();
    const CNameNode* end();

private:
    void Normalize();

    std::vector<CNameNode> m_names;  // [m_nFront, m_nSorted) sorted, the rest appended since
    std::size_t m_nFront = 0;
    std::size_t m_nSorted = 0;
};

}  // namespace brindlemark
