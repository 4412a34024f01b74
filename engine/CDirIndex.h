#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CDirNode.h"
#include "StableVector.h"

namespace brindlemark {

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
