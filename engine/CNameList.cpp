#include "CNameList.h"

#include <algorithm>
#include <iterator>

#include "NameOrder.h"

namespace brindlemark {

namespace {

// The two parts of an element of a list that ignores case: root one's spelling and root two's,
// either empty where that root did not give it (or, for root two, spells it as root one does).
struct Spellings {
    std::string_view one, two;
};

Spellings SplitSpellings(const CNameNode& node) {
    const std::string_view whole(node);
    const std::size_t nul = whole.find('\0');
    if (nul == std::string_view::npos) {
        return Spellings{whole, {}};
    }
    return Spellings{whole.substr(0, nul), whole.substr(nul + 1)};
}

// The name an element of a list that ignores case is ordered by: either of its spellings, as
// they are equal ignoring case.
std::string_view OrderKey(const CNameNode& node) {
    const std::string_view one(node.c_str());  // up to the first NUL
    return one.empty() ? std::string_view(node).substr(1) : one;
}

struct KeyLessIgnoringCase {
    bool operator()(const CNameNode& a, const CNameNode& b) const noexcept {
        return CompareNamesIgnoringCase(OrderKey(a), OrderKey(b)) < 0;
    }
    bool operator()(const CNameNode& a, std::string_view b) const noexcept {
        return CompareNamesIgnoringCase(OrderKey(a), b) < 0;
    }
    bool operator()(std::string_view a, const CNameNode& b) const noexcept {
        return CompareNamesIgnoringCase(a, OrderKey(b)) < 0;
    }
};

// Of two spellings one root gave for one name (only a directory whose own names keep case gives
// two), the one kept: the non-empty one, else the smaller, so that the order of insertion does
// not matter.
std::string_view Kept(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return a.empty() ? b : a;
    }
    return CompareNames(a, b) <= 0 ? a : b;
}

}  // namespace

void CNameList::Insert(std::string_view name, int nRoot) {
    if (m_bIgnoreCase && nRoot == 2) {
        std::string& node = m_names.emplace_back(1, '\0');
        node += name;
        return;
    }
    m_names.emplace_back(name);
}

std::string_view CNameList::SpellingIgnoringCase(const CNameNode& node, int nRoot) {
    const Spellings s = SplitSpellings(node);
    if (nRoot == 2) {
        return s.two.empty() ? s.one : s.two;
    }
    return s.one.empty() ? s.two : s.one;
}

void CNameList::MergeIgnoringCase(std::vector<CNameNode>::iterator first) {
    auto kept = first;
    for (auto it = first; it != m_names.end(); ++it) {
        if (kept == first || !NamesEqualIgnoringCase(OrderKey(*std::prev(kept)), OrderKey(*it))) {
            if (kept != it) {
                *kept = std::move(*it);
            }
            ++kept;
            continue;
        }
        CNameNode& into = *std::prev(kept);
        const Spellings a = SplitSpellings(into);
        const Spellings b = SplitSpellings(*it);
        const std::string_view one = Kept(a.one, b.one);
        const std::string_view two = Kept(a.two, b.two);
        std::string merged;
        if (one.empty()) {
            merged.assign(1, '\0').append(two);
        } else if (two.empty() || two == one) {
            merged.assign(one);
        } else {
            merged.assign(one).append(1, '\0').append(two);
        }
        into = std::move(merged);
    }
    m_names.erase(kept, m_names.end());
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
    if (m_bIgnoreCase) {
        std::sort(middle, m_names.end(), KeyLessIgnoringCase());
        std::inplace_merge(first, middle, m_names.end(), KeyLessIgnoringCase());
        MergeIgnoringCase(first);
        m_nSorted = m_names.size();
        return;
    }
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
    if (m_bIgnoreCase) {
        return std::binary_search(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront),
                                  sortedEnd, name, KeyLessIgnoringCase()) ||
               std::any_of(sortedEnd, m_names.end(), [name](const CNameNode& node) {
                   return NamesEqualIgnoringCase(OrderKey(node), name);
               });
    }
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
    if (m_bIgnoreCase) {
        name = std::string(SpellingIgnoringCase(name, 1));
    }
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
