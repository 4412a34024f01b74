#pragma once

#include <map>
#include <string>

#include "CNameList.h"
#include "NameOrder.h"

namespace brindlemark {

// One directory of the index: the names found directly in it (every entry that is not a
// directory, and "." for the directory itself). Its relative key is the index's key for it.
class CDirNode {
public:
    CDirNode() = default;
    virtual ~CDirNode() = default;
    CDirNode(CDirNode&&) noexcept = default;
    CDirNode& operator=(CDirNode&&) noexcept = default;

    CNameList m_pNames;
};

// The directory index: relative directory key ("" for the root, else "Sub/Deep/") to its node,
// in ascending name order of the keys.
class CDirIndex : public std::map<std::string, CDirNode, NameLess> {
public:
    using std::map<std::string, CDirNode, NameLess>::map;
};

}  // namespace brindlemark
