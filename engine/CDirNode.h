#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CNameList.h"
#include "LargeListing.h"
#include "NameOrder.h"
#include "StableVector.h"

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

// The directory index: every directory found, each node holding its own name and its parent,
// so that memory grows with the number of directories and their own names, not with the length
// of their paths. Nodes are numbered in the order they were made; a parent is always made
// before its children. InKeyOrder gives them in ascending name order of their keys.
//
// Nodes never move once made: a thread may read a node it was handed (with a happens-before
// edge) while another one adds nodes under the lock that guards the index.
class CDirIndex {
public:
    // Takes names that differ only in case for one name (NamesEqualIgnoringCase) when `ignore`,
    // in the children of a node and in its name list, else only byte-equal names (the default).
    // Set it while the index is empty; clear keeps it.
    void SetIgnoreCase(bool ignore);
    // True when the index takes names that differ only in case for one name.
    bool IgnoresCase() const { return m_bIgnoreCase; }

    // The root's node, made when missing.
    std::uint32_t Root();
    // The node of the child `name` of node `parent` as root `nRoot` (1 or 2) spells it, made when
    // missing. Where the index ignores case, the node keeps root one's spelling as its name and
    // root two's beside it where that differs (CDirNode::Name).
    std::uint32_t Child(std::uint32_t parent, std::string_view name, int nRoot = 1);
    // Where the index ignores case: the children of node `parent` whose names equal `name`
    // ignoring case are each the node of exactly its own name from now on, as a root's listing
    // of `parent` held two of them; a node made for one of them before keeps its name. Call it
    // before any child of that name is made from that listing.
    void PairExactly(std::uint32_t parent, std::string_view name);
    // The node numbered `id`.
    CDirNode& Node(std::uint32_t id) { return m_nodes[id]; }
    const CDirNode& Node(std::uint32_t id) const { return m_nodes[id]; }
    // How many nodes there are, present or not; node numbers are below it.
    std::size_t NodeCount() const { return m_nodes.size(); }
    // The node of the relative key `key` ("", "Sub/Deep/"), made (with its parents) when missing.
    std::uint32_t NodeOfKey(std::string_view key);

    // The key of a directory named by its parent's node and its own name, whether or not it has
    // a node yet; {kNoParent, ""} is the root's key "".
    struct KeyRef {
        std::uint32_t parent;
        std::string_view name;
    };
    // The key of node `id`.
    KeyRef KeyOf(std::uint32_t id) const {
        const CDirNode& node = m_nodes[id];
        return KeyRef{node.m_nParent, node.m_strName};
    }
    // Compares the keys `a` and `b` as CompareNames compares the whole key texts (negative, 0,
    // positive), without making them. It finds the directory both keys share through the jump
    // pointers, so it costs the logarithm of the distance to it, not the depth of the keys:
    // two roots listed at different speeds down a deep chain meet far up.
    // With `foldedOnly`, keys whose texts are equal once A-Z is mapped to a-z compare equal: a
    // key spelled otherwise by another root is not after a node of that key.
    int CompareKeys(KeyRef a, KeyRef b, bool foldedOnly = false) const;

    // The present nodes in ascending name order of their keys (NameOrder.h on whole keys).
    std::vector<std::uint32_t> InKeyOrder() const;
    // Appends the key of node `id` to `out`, spelled as root `nRoot` (1 or 2) spells its names:
    // "" for the root, else "Sub/Deep/".
    void AppendKey(std::uint32_t id, std::string& out, int nRoot = 1) const;

    // True when no node is present.
    bool empty() const;
    // The number of present nodes.
    std::size_t size() const;
    // Removes every node.
    void clear();
    // Empties the name list of every node; the nodes stay.
    void ClearNames() {
        m_nodes.ForEach([](CDirNode& node) {
            node.m_pNames.Clear();
            node.m_pAhead.reset();
            node.ClearExcludedDirectories();
        });
    }

    // For tests and diagnostics: the node of `key`, which must be present (std::out_of_range).
    CDirNode& at(std::string_view key);
    // For tests and diagnostics: the present nodes as (key, node) in key order. Builds every key,
    // so it costs what a key-keyed index would; a compare never calls it.
    using Entry = std::pair<std::string, CDirNode&>;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end() { return m_view.end(); }

private:
    // The ancestor of node `id` at depth `depth` (at most the node's own).
    std::uint32_t Ancestor(std::uint32_t id, std::uint32_t depth) const;
    // CompareKeys by walking up both keys one directory at a time and comparing all the names
    // below the directory they share: for the keys whose first names that differ are equal when
    // folded (names that differ only in case), where the deeper names must be looked at too.
    int CompareKeysByWalk(KeyRef a, KeyRef b, bool foldedOnly) const;

    struct ChildKey {
        std::uint32_t parent;
        std::string_view name;  // the child's own m_strName
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildHash {
        ChildHash() noexcept : ignoreCase(false) {}
        explicit ChildHash(bool ignore) noexcept : ignoreCase(ignore) {}
        bool ignoreCase;
        std::size_t operator()(const ChildKey& k) const noexcept {
            return (ignoreCase ? HashNameIgnoringCase(k.name)
                               : std::hash<std::string_view>()(k.name)) *
                       31 +
                   k.parent;
        }
    };
    struct ChildEqual {
        ChildEqual() noexcept : ignoreCase(false) {}
        explicit ChildEqual(bool ignore) noexcept : ignoreCase(ignore) {}
        bool ignoreCase;
        bool operator()(const ChildKey& a, const ChildKey& b) const noexcept {
            return a.parent == b.parent &&
                   (ignoreCase ? NamesEqualIgnoringCase(a.name, b.name) : a.name == b.name);
        }
    };
    // The node `id`, just made, takes the index's case mode.
    CDirNode& Made(std::uint32_t id);

    CStableVector<CDirNode> m_nodes;
    std::unordered_map<ChildKey, std::uint32_t, ChildHash, ChildEqual> m_children;
    // The names PairExactly was given, as the keys of their classes (names equal ignoring case
    // under one parent), and the nodes of those classes by their exact names.
    std::deque<std::string> m_exactNames;
    std::unordered_map<ChildKey, bool, ChildHash, ChildEqual> m_exactClasses;
    std::unordered_map<ChildKey, std::uint32_t, ChildHash, ChildEqual> m_exactChildren;
    bool m_bIgnoreCase = false;
    std::vector<Entry> m_view;
};

}  // namespace brindlemark
