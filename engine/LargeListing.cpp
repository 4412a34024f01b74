#include "LargeListing.h"

#include <algorithm>

namespace brindlemark {

namespace {

// The most names of a large directory handed on in one run (CTreeScan::SetLargeListing).
constexpr std::size_t kLargeRun = 256;

}  // namespace

CLargeListing::CLargeListing(const std::function<void(CTreeScan::ListedRun&&)>* listed,
                             std::size_t from, std::uint32_t parent, const std::string& name,
                             CNameList& names)
    : m_pListed(listed && *listed ? listed : nullptr),
      m_nFrom(std::max<std::size_t>(from, 1)),
      m_nParent(parent),
      m_name(name),
      m_names(names) {}

void CLargeListing::Stored(std::string_view stored, bool isRegular) {
    if (!m_pListed) {
        return;
    }
    if (isRegular) {
        CNameList::MarkRegular(stored);
    }
    if (stored.find('\0') != std::string_view::npos) {
        // No file system gives such a name, and the runs are read up to each name's NUL:
        // the rest of this listing is not handed on.
        if (m_pFirst) {
            Close();
        }
        m_pListed = nullptr;
        return;
    }
    const char* const at = stored.data();
    if (m_pFirst && at - 1 != m_pLast) {
        Close();  // a block of its own: runs never span two
    }
    if (!m_pFirst) {
        m_pFirst = at;
    }
    m_pLast = at + stored.size() + 1;
    ++m_nFiles;
    if (++m_nInRun == kLargeRun || m_nFiles == m_nFrom) {
        Close();
    }
}

void CLargeListing::Finish() {
    if (m_pListed && m_pFirst && m_nFiles >= m_nFrom) {
        Close();
    }
}

void CLargeListing::Close() {
    if (m_nFiles < m_nFrom) {
        m_early.emplace_back(m_pFirst, m_pLast);
    } else {
        if (!m_storage) {
            m_storage = m_names.ShareStorage();
            for (const auto& [first, last] : m_early) {
                Hand(first, last);
            }
            m_early.clear();
        }
        Hand(m_pFirst, m_pLast);
    }
    m_pFirst = nullptr;
    m_nInRun = 0;
}

void CLargeListing::Hand(const char* first, const char* last) {
    (*m_pListed)(CTreeScan::ListedRun{m_nParent, m_name, m_storage, first, last});
}

}  // namespace brindlemark
