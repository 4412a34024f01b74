#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CNameList.h"
#include "NameOrder.h"
#include "StableVector.h"

namespace brindlemark {

// One directory of the index: the names found directly in it (every entry that is not a
// directory, and "." for the directory itself), its own name and its parent. Its relative key is
// the names from the root down, each followed by '/': "" for the root, "Sub/Deep/".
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

    CNameList m_pNames;
    std::uint32_t m_nParent = kNoParent;
    std::string m_strName;    // the directory's own name; empty for the root
    bool m_bPresent = false;  // recorded by a scan or AddEntry, not only made as a parent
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
    // The root's node, made when missing.
    std::uint32_t Root();
    // The node of the child `name` of node `parent`, made when missing.
    std::uint32_t Child(std::uint32_t parent, std::string_view name);
    // The node numbered `id`.
    CDirNode& Node(std::uint32_t id) { return m_nodes[id]; }
    const CDirNode& Node(std::uint32_t id) const { return m_nodes[id]; }
    // How many nodes there are, present or not; node numbers are below it.
    std::size_t NodeCount() const { return m_nodes.size(); }
    // The node of the relative key `key` ("", "Sub/Deep/"), made (with its parents) when missing.
    std::uint32_t NodeOfKey(std::string_view key);

    // The present nodes in ascending name order of their keys (NameOrder.h on whole keys).
    std::vector<std::uint32_t> InKeyOrder() const;
    // Appends the key of node `id` to `out`: "" for the root, else "Sub/Deep/".
    void AppendKey(std::uint32_t id, std::string& out) const;

    // True when no node is present.
    bool empty() const;
    // The number of present nodes.
    std::size_t size() const;
    // Removes every node.
    void clear();
    // Empties the name list of every node; the nodes stay.
    void ClearNames() {
        m_nodes.ForEach([](CDirNode& node) { node.m_pNames.Clear(); });
    }

    // For tests and diagnostics: the node of `key`, which must be present (std::out_of_range).
    CDirNode& at(std::string_view key);
    // For tests and diagnostics: the present nodes as (key, node) in key order. Builds every key,
    // so it costs what a key-keyed index would; a compare never calls it.
    using Entry = std::pair<std::string, CDirNode&>;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end() { return m_view.end(); }

private:
    struct ChildKey {
        std::uint32_t parent;
        std::string_view name;  // the child's own m_strName
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildHash {
        std::size_t operator()(const ChildKey& k) const noexcept {
            return std::hash<std::string_view>()(k.name) * 31 + k.parent;
        }
    };

    CStableVector<CDirNode> m_nodes;
    std::unordered_map<ChildKey, std::uint32_t, ChildHash> m_children;
    std::vector<Entry> m_view;
};

}  // namespace brindlemark
