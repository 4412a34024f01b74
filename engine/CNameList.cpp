#include "CNameList.h"

#include <algorithm>
#include <iterator>

#include "NameOrder.h"

namespace brindlemark {

void CNameList::Insert(std::string_view name) {
    m_names.emplace_back(name);
}

void CNameList::InsertSorted(std::vector<CNameNode>&& names) {
    if (names.empty()) {
        return;
    }
    Normalize();
    if (IsEmpty()) {
        m_names = std::move(names);
        m_nFront = 0;
        m_nSorted = m_names.size();
        return;
    }
    // Only the names not present yet are kept: a second listing of the same directory mostly
    // adds nothing.
    std::vector<CNameNode> fresh;
    const auto present = m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront);
    std::set_difference(std::make_move_iterator(names.begin()),
                        std::make_move_iterator(names.end()), present, m_names.end(),
                        std::back_inserter(fresh), NameLess());
    names = std::vector<CNameNode>();
    if (fresh.empty()) {
        return;
    }
    const std::size_t middle = m_names.size();
    m_names.insert(m_names.end(), std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
    std::inplace_merge(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront),
                       m_names.begin() + static_cast<std::ptrdiff_t>(middle), m_names.end(),
                       NameLess());
    m_nSorted = m_names.size();
}

void CNameList::Normalize() {
    if (m_nFront > 0 && m_nFront * 2 >= m_names.size()) {
        m_names.erase(m_names.begin(), m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront));
        m_nSorted -= m_nFront;
        m_nFront = 0;
    }
    if (m_nSorted == m_names.size()) {
        return;
    }
    const auto first = m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront);
    const auto middle = m_names.begin() + static_cast<std::ptrdiff_t>(m_nSorted);
    std::sort(middle, m_names.end(), NameLess());
    std::inplace_merge(first, middle, m_names.end(), NameLess());
    // Equal names are byte-equal, so it does not matter which copy stays.
    m_names.erase(std::unique(first, m_names.end()), m_names.end());
    m_nSorted = m_names.size();
}

bool CNameList::Contains(std::string_view name) {
    // A short unsorted tail is searched as it is, so that a caller who alternates Insert and
    // Contains does not pay a merge of the whole list for every lookup: the tail may grow to about
    // the square root of the list, which keeps both the scans and the merges sublinear per call.
    const std::size_t tail = m_names.size() - m_nSorted;
    const std::size_t sorted = m_nSorted - m_nFront;
    if (tail > 32 && tail * tail > sorted) {
        Normalize();
    }
    const auto sortedEnd = m_names.begin() + static_cast<std::ptrdiff_t>(m_nSorted);
    return std::binary_search(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront), sortedEnd,
                              name, NameLess()) ||
           std::find(sortedEnd, m_names.end(), name) != m_names.end();
}

std::string CNameList::PopFront() {
    Normalize();
    if (IsEmpty()) {
        return std::string();
    }
    std::string name = std::move(m_names[m_nFront]);
    ++m_nFront;
    if (m_nFront == m_names.size()) {
        Clear();
    }
    return name;
}

std::size_t CNameList::Size() {
    Normalize();
    return m_names.size() - m_nFront;
}

void CNameList::Clear() {
    m_names.clear();
    m_nFront = 0;
    m_nSorted = 0;
}

const CNameNode* CNameList::begin() {
    Normalize();
    return m_names.data() + m_nFront;
}

const CNameNode* CNameList::end() {
    Normalize();
    return m_names.data() + m_names.size();
}

}  // namespace brindlemark
