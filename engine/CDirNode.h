#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CNameList.h"
#include "LargeListing.h"
#include "NameOrder.h"

namespace brindlemark {

// One directory of the index: the names found directly in it (every entry that is not a
// directory, and "." for the directory itself), its own name and its parent. Its relative key is
// the names from the root down, each followed by '/': "" for the root, "Sub/Deep/". Where the
// index ignores case, root two may spell the name otherwise than root one: see Name.
class CDirNode {
public:
    // The parent of the root.
    static constexpr std::uint32_t kNoParent = UINT32_MAX;

    CDirNode() = default;
    CDirNode(std::uint32_t parent, std::string name)
        : m_nParent(parent), m_strName(std::move(name)) {}
    virtual ~CDirNode() = default;
    CDirNode(CDirNode&&) noexcept = default;
    CDirNode& operator=(CDirNode&&) noexcept = default;

    // The directory's own name as root `nRoot` (1 or 2) spells it: m_strName, or root two's
    // spelling where that differs.
    std::string_view Name(int nRoot) const {
        return nRoot == 2 && !m_strNameTwo.empty() ? m_strNameTwo : m_strName;
    }

    CNameList m_pNames;
    // The marks of root one's names where its listing was large and handed them on as it went
    // (CTreeScan::SetLargeListing), else null.
    std::shared_ptr<const CListingMarks> m_pAhead;

    // Notes that root `nRoot`'s listing of this directory left out the subdirectories `names`,
    // which an exclude pattern matched.
    void AddExcludedDirectories(int nRoot, std::vector<std::string> names) {
        if (!m_pExcludedDirs) {
            m_pExcludedDirs = std::make_unique<ExcludedDirectories>();
        }
        std::vector<std::string>& into = m_pExcludedDirs->names[nRoot - 1];
        into.insert(into.end(), std::make_move_iterator(names.begin()),
                    std::make_move_iterator(names.end()));
    }
    // True when root `nRoot` holds a subdirectory `name` here that an exclude pattern left out:
    // for the pair of a file of that name on the other root, this side holds nothing (a
    // pattern such as `x/` matches the directory, not the file). `ignoreCase` as the index's.
    bool ExcludesDirectory(int nRoot, std::string_view name, bool ignoreCase) const {
        if (!m_pExcludedDirs) {
            return false;
        }
        for (const std::string& excluded : m_pExcludedDirs->names[nRoot - 1]) {
            if (ignoreCase ? NamesEqualIgnoringCase(excluded, name) : excluded == name) {
                return true;
            }
        }
        return false;
    }
    void ClearExcludedDirectories() { m_pExcludedDirs.reset(); }
    std::uint32_t m_nParent = kNoParent;
    std::uint32_t m_nDepth = 0;  // the number of names in its key: 0 for the root
    // An ancestor further up, so that the ancestor at any depth is found in steps logarithmic in
    // the distance (CDirIndex::Ancestor): the root for the root and its children, else the
    // parent or a node whose distance follows the skew-binary rule (CDirIndex::Child).
    std::uint32_t m_nJump = 0;
    // The directory's own name, empty for the root: root one's spelling, or root two's where
    // only root two gave it.
    std::string m_strName;
    std::string m_strNameTwo;    // root two's spelling where it differs from m_strName, else empty
    bool m_bPresent = false;     // recorded by a scan or AddEntry, not only made as a parent
    bool m_bNamedByOne = false;  // m_strName is root one's spelling
    // Where the index ignores case: a root's listing of the parent held another directory whose
    // name differs from this one's only in case, so this node is the directory of exactly its
    // name on both roots (CDirIndex::PairExactly).
    bool m_bExactName = false;
    // Bit 1 << (nRoot - 1) set: root nRoot's listing saw a file, and every entry that is not a
    // directory as a regular file (IDirectory::ListWithTypes). Files are opened as they are
    // looked up only where both bits are set: where one side listed none, no pair is read.
    std::uint8_t m_nOnlyRegular = 0;

private:
    struct ExcludedDirectories {
        std::vector<std::string> names[2];  // by root
    };
    std::unique_ptr<ExcludedDirectories> m_pExcludedDirs;  // null where none was left out
};

}  // namespace brindlemark
