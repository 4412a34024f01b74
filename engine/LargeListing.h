#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CNameList.h"
#include "TreeScan.h"

namespace brindlemark {

// Hands on the names of one listing in runs as they are stored, once the directory proved large
// (CTreeScan::SetLargeListing): the runs met before are kept until then. Does nothing without a
// callback.
class CLargeListing {
public:
    CLargeListing(const std::function<void(CTreeScan::ListedRun&&)>* listed, std::size_t from,
                  std::uint32_t parent, const std::string& name, CNameList& names);

    // The name `stored` was just stored in the list; the listing saw a regular file when
    // `isRegular` (CNameList::MarkRegular).
    void Stored(std::string_view stored, bool isRegular);

    // The listing is complete: hands on the last run of a large directory.
    void Finish();

private:
    void Close();
    void Hand(const char* first, const char* last);

    const std::function<void(CTreeScan::ListedRun&&)>* m_pListed;
    std::size_t m_nFrom;
    std::uint32_t m_nParent;
    const std::string& m_name;
    CNameList& m_names;
    std::shared_ptr<const void> m_storage;
    std::vector<std::pair<const char*, const char*>> m_early;  // runs met before it proved large
    const char* m_pFirst = nullptr;                            // the run under way: its first name
    const char* m_pLast = nullptr;                             // one past its last name's NUL
    std::size_t m_nInRun = 0;
    std::size_t m_nFiles = 0;
};

}  // namespace brindlemark
