#include "CDirIndex.h"

#include <algorithm>
#include <stdexcept>

namespace brindlemark {

namespace {

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    }
    return folded;
}

// The names of a key, deepest first, below the directory it shares with another: the first few
// on the stack, as keys compared in a scan mostly meet a few levels up.
class NamesBelow {
public:
    void Push(std::string_view name) {
        if (m_nSize == kInline) {
            m_more.assign(m_inline, m_inline + kInline);
        }
        if (m_nSize < kInline) {
            m_inline[m_nSize] = name;
        } else {
            m_more.push_back(name);
        }
        ++m_nSize;
    }
    std::size_t size() const { return m_nSize; }
    std::string_view operator[](std::size_t i) const {
        return m_nSize <= kInline ? m_inline[i] : m_more[i];
    }

private:
    static constexpr std::size_t kInline = 16;
    std::string_view m_inline[kInline];
    std::vector<std::string_view> m_more;
    std::size_t m_nSize = 0;
};

// Compares two key components, each followed by '/', as their folded bytes: negative, 0 (equal
// folded, and so of equal length) or positive.
int FoldedComponentCompare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // The shorter one's '/' against the longer one's next byte (a name holds no '/').
    const auto next = static_cast<unsigned char>(a.size() < b.size() ? b[n] : a[n]);
    const int shorterFirst = a.size() < b.size() ? -1 : 1;
    return '/' < next ? shorterFirst : -shorterFirst;
}

// Orders two different folded names as key components, each followed by '/'.
bool FoldedComponentLess(std::string_view a, std::string_view b) {
    return FoldedComponentCompare(a, b) < 0;
}

}  // namespace

std::uint32_t CDirIndex::Ancestor(std::uint32_t id, std::uint32_t depth) const {
    while (m_nodes[id].m_nDepth > depth) {
        const CDirNode& node = m_nodes[id];
        id = m_nodes[node.m_nJump].m_nDepth >= depth ? node.m_nJump : node.m_nParent;
    }
    return id;
}

int CDirIndex::CompareKeys(KeyRef a, KeyRef b, bool foldedOnly) const {
    if (a.parent == CDirNode::kNoParent || b.parent == CDirNode::kNoParent) {
        return (a.parent != CDirNode::kNoParent) - (b.parent != CDirNode::kNoParent);
    }
    if (a.parent == b.parent) {
        // Siblings, the common case: their names decide.
        if (a.name == b.name) {
            return 0;
        }
        const int folded = FoldedComponentCompare(a.name, b.name);
        return folded != 0 || foldedOnly ? folded : (a.name < b.name ? -1 : 1);
    }
    // The first names of the two keys that differ decide, when they differ folded: they are
    // found below the directory both keys share. The names of a key are those of its parent's
    // ancestors from the top, then its own; `top` is the depth of the shallower parent.
    const std::uint32_t depthA = m_nodes[a.parent].m_nDepth;
    const std::uint32_t depthB = m_nodes[b.parent].m_nDepth;
    const std::uint32_t top = std::min(depthA, depthB);
    std::uint32_t u = Ancestor(a.parent, top);
    std::uint32_t w = Ancestor(b.parent, top);
    std::string_view nameA, nameB;  // the first names that differ, or the shorter key's last
    if (u == w) {
        // One key's parent is the other's parent's ancestor: the name below it on each side.
        nameA = depthA == top ? a.name : m_nodes[Ancestor(a.parent, top + 1)].m_strName;
        nameB = depthB == top ? b.name : m_nodes[Ancestor(b.parent, top + 1)].m_strName;
        if (nameA == nameB) {
            return depthA < depthB ? -1 : 1;  // every name of the shorter key is the longer's
        }
    } else {
        // Up to the children of the directory both share: jumps of nodes at one depth land at
        // one depth, and where they differ the shared directory lies above them.
        while (m_nodes[u].m_nParent != m_nodes[w].m_nParent) {
            const std::uint32_t ju = m_nodes[u].m_nJump;
            const std::uint32_t jw = m_nodes[w].m_nJump;
            if (ju != jw) {
                u = ju;
                w = jw;
            } else {
                u = m_nodes[u].m_nParent;
                w = m_nodes[w].m_nParent;
            }
        }
        nameA = m_nodes[u].m_strName;
        nameB = m_nodes[w].m_strName;
    }
    if (const int folded = FoldedComponentCompare(nameA, nameB); folded != 0) {
        return folded;
    }
    return CompareKeysByWalk(a, b, foldedOnly);
}

int CDirIndex::CompareKeysByWalk(KeyRef a, KeyRef b, bool foldedOnly) const {
    // The names of each key below the directory both keys share, deepest first.
    NamesBelow below[2];
    below[0].Push(a.name);
    below[1].Push(b.name);
    KeyRef at[2] = {a, b};
    const auto depth = [this](const KeyRef& k) { return m_nodes[k.parent].m_nDepth + 1; };
    const auto up = [this](KeyRef& k) {
        const CDirNode& parent = m_nodes[k.parent];
        k = KeyRef{parent.m_nParent, parent.m_strName};
    };
    for (int side = 0; side < 2; ++side) {
        while (depth(at[side]) > depth(at[1 - side])) {
            up(at[side]);
            below[side].Push(at[side].name);
        }
    }
    while (at[0].parent != at[1].parent) {
        for (int side = 0; side < 2; ++side) {
            up(at[side]);
            below[side].Push(at[side].name);
        }
    }
    // From the top down: first the folded names, then a shorter key first, then the first names
    // that differ byte for byte.
    std::size_t i = below[0].size(), j = below[1].size();
    for (; i > 0 && j > 0; --i, --j) {
        const int folded = FoldedComponentCompare(below[0][i - 1], below[1][j - 1]);
        if (folded != 0) {
            return folded;
        }
    }
    if (i != j) {
        return i < j ? -1 : 1;
    }
    if (foldedOnly) {
        return 0;
    }
    for (i = below[0].size(); i > 0; --i) {
        const int raw = below[0][i - 1].compare(below[1][i - 1]);
        if (raw != 0) {
            return raw < 0 ? -1 : 1;
        }
    }
    return 0;
}

void CDirIndex::SetIgnoreCase(bool ignore) {
    m_bIgnoreCase = ignore;
    m_exactClasses = decltype(m_exactClasses)(0, ChildHash{true}, ChildEqual{true});
    decltype(m_children) children(m_children.size(), ChildHash{ignore}, ChildEqual{ignore});
    children.insert(m_children.begin(), m_children.end());
    m_children = std::move(children);
}

CDirNode& CDirIndex::Made(std::uint32_t id) {
    CDirNode& node = m_nodes[id];
    if (m_bIgnoreCase) {
        node.m_pNames.SetIgnoreCase(true);
    }
    return node;
}

std::uint32_t CDirIndex::Root() {
    if (m_nodes.empty()) {
        m_nodes.emplace_back();
        Made(0).m_bNamedByOne = true;
    }
    return 0;
}

void CDirIndex::PairExactly(std::uint32_t parent, std::string_view name) {
    if (!m_bIgnoreCase || m_exactClasses.contains(ChildKey{parent, name})) {
        return;
    }
    m_exactNames.emplace_back(name);
    m_exactClasses.emplace(ChildKey{parent, m_exactNames.back()}, true);
    // A node made for one of them already, from the other root's listing, which held one name
    // of the class only: it is the node of its own name.
    const auto found = m_children.find(ChildKey{parent, name});
    if (found != m_children.end()) {
        const std::uint32_t id = found->second;
        m_children.erase(found);
        CDirNode& node = m_nodes[id];
        node.m_bExactName = true;
        m_exactChildren.emplace(ChildKey{parent, node.m_strName}, id);
    }
}

std::uint32_t CDirIndex::Child(std::uint32_t parent, std::string_view name, int nRoot) {
    if (!m_exactClasses.empty() && m_exactClasses.contains(ChildKey{parent, name})) {
        if (const auto found = m_exactChildren.find(ChildKey{parent, name});
            found != m_exactChildren.end()) {
            CDirNode& node = m_nodes[found->second];
            node.m_bNamedByOne = node.m_bNamedByOne || nRoot != 2;
            return found->second;
        }
    }
    const auto found = m_children.find(ChildKey{parent, name});
    if (found != m_children.end()) {
        const std::uint32_t id = found->second;
        CDirNode& node = m_nodes[id];
        if (!m_bIgnoreCase || node.m_strName == name) {
            node.m_bNamedByOne = node.m_bNamedByOne || nRoot != 2;
        } else if (nRoot == 2) {
            if (node.m_strNameTwo.empty()) {
                node.m_strNameTwo = name;
            }
        } else if (!node.m_bNamedByOne) {
            // Root two named it first: its spelling moves aside for root one's, and the map's key,
            // which views the node's name, follows.
            m_children.erase(found);
            node.m_strNameTwo = std::move(node.m_strName);
            node.m_strName = name;
            node.m_bNamedByOne = true;
            m_children.emplace(ChildKey{parent, node.m_strName}, id);
        }
        return id;
    }
    const auto id = static_cast<std::uint32_t>(m_nodes.size());
    CDirNode& made = m_nodes.emplace_back(parent, std::string(name));
    made.m_nDepth = m_nodes[parent].m_nDepth + 1;
    // Skew-binary jumps: where the parent's jump and its jump's jump span equal distances, the
    // child jumps over both, else to its parent.
    const CDirNode& up = m_nodes[parent];
    const CDirNode& jump = m_nodes[up.m_nJump];
    made.m_nJump = up.m_nDepth - jump.m_nDepth == jump.m_nDepth - m_nodes[jump.m_nJump].m_nDepth
                       ? jump.m_nJump
                       : parent;
    Made(id).m_bNamedByOne = nRoot != 2;
    if (!m_exactClasses.empty() && m_exactClasses.contains(ChildKey{parent, name})) {
        made.m_bExactName = true;
        m_exactChildren.emplace(ChildKey{parent, made.m_strName}, id);
    } else {
        m_children.emplace(ChildKey{parent, made.m_strName}, id);
    }
    return id;
}

std::uint32_t CDirIndex::NodeOfKey(std::string_view key) {
    std::uint32_t id = Root();
    std::size_t pos = 0;
    while (pos < key.size()) {
        std::size_t end = key.find('/', pos);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        id = Child(id, key.substr(pos, end - pos));
        pos = end + 1;
    }
    return id;
}

void CDirIndex::AppendKey(std::uint32_t id, std::string& out, int nRoot) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = id; m_nodes[at].m_nParent != CDirNode::kNoParent;
         at = m_nodes[at].m_nParent) {
        chain.push_back(at);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += m_nodes[*it].Name(nRoot);
        out += '/';
    }
}

std::vector<std::uint32_t> CDirIndex::InKeyOrder() const {
    // Keys compare first as their folded bytes, then (when those are equal) as their raw bytes.
    // So the order is that of a walk, depth first, of the tree of folded names, siblings in the
    // order of their folded names each followed by '/'; the directories that share one folded
    // key (names that differ only in case) come together, in the raw order of their keys.
    struct Group {
        std::string folded;  // the folded name
        std::vector<std::uint32_t> children;
        std::vector<std::uint32_t> members;
    };
    std::deque<Group> groups;  // a deque: the folded names stay where the map's keys view them
    std::vector<std::uint32_t> groupOf(m_nodes.size());
    std::unordered_map<ChildKey, std::uint32_t, ChildHash> byName;
    for (std::uint32_t id = 0; id < m_nodes.size(); ++id) {
        const CDirNode& node = m_nodes[id];
        std::uint32_t group;
        if (node.m_nParent == CDirNode::kNoParent) {
            group = static_cast<std::uint32_t>(groups.size());
            groups.push_back(Group{});
        } else {
            const std::uint32_t parentGroup = groupOf[node.m_nParent];
            std::string folded = Folded(node.m_strName);
            const auto found = byName.find(ChildKey{parentGroup, folded});
            if (found != byName.end()) {
                group = found->second;
            } else {
                group = static_cast<std::uint32_t>(groups.size());
                groups.push_back(Group{std::move(folded), {}, {}});
                byName.emplace(ChildKey{parentGroup, groups.back().folded}, group);
                groups[parentGroup].children.push_back(group);
            }
        }
        groupOf[id] = group;
        groups[group].members.push_back(id);
    }
    byName.clear();

    const auto rawLess = [this](std::uint32_t a, std::uint32_t b) {
        std::vector<std::uint32_t> ca, cb;
        for (std::uint32_t at = a; at != CDirNode::kNoParent; at = m_nodes[at].m_nParent) {
            ca.push_back(at);
        }
        for (std::uint32_t at = b; at != CDirNode::kNoParent; at = m_nodes[at].m_nParent) {
            cb.push_back(at);
        }
        // Equal folded keys: the same depth and the same lengths at every level.
        for (std::size_t i = ca.size(); i-- > 0;) {
            const int c = m_nodes[ca[i]].m_strName.compare(m_nodes[cb[i]].m_strName);
            if (c != 0) {
                return c < 0;
            }
        }
        return false;
    };

    std::vector<std::uint32_t> order;
    order.reserve(m_nodes.size());
    std::vector<std::uint32_t> stack;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        if (m_nodes[groups[g].members.front()].m_nParent == CDirNode::kNoParent) {
            stack.push_back(g);
        }
    }
    while (!stack.empty()) {
        Group& group = groups[stack.back()];
        stack.pop_back();
        if (group.members.size() > 1) {
            std::sort(group.members.begin(), group.members.end(), rawLess);
        }
        for (const std::uint32_t id : group.members) {
            if (m_nodes[id].m_bPresent) {
                order.push_back(id);
            }
        }
        std::sort(group.children.begin(), group.children.end(),
                  [&groups](std::uint32_t a, std::uint32_t b) {
                      return FoldedComponentLess(groups[a].folded, groups[b].folded);
                  });
        for (auto it = group.children.rbegin(); it != group.children.rend(); ++it) {
            stack.push_back(*it);
        }
    }
    return order;
}

bool CDirIndex::empty() const {
    return size() == 0;
}

std::size_t CDirIndex::size() const {
    std::size_t present = 0;
    for (std::size_t id = 0; id < m_nodes.size(); ++id) {
        present += m_nodes[id].m_bPresent ? 1 : 0;
    }
    return present;
}

void CDirIndex::clear() {
    m_children.clear();
    m_exactClasses.clear();
    m_exactChildren.clear();
    m_exactNames.clear();
    m_nodes.clear();
    m_view.clear();
}

CDirNode& CDirIndex::at(std::string_view key) {
    for (Entry& entry : *this) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    throw std::out_of_range("no directory with the key " + std::string(key));
}

std::vector<CDirIndex::Entry>::iterator CDirIndex::begin() {
    m_view.clear();
    for (const std::uint32_t id : InKeyOrder()) {
        std::string key;
        AppendKey(id, key);
        m_view.emplace_back(std::move(key), m_nodes[id]);
    }
    return m_view.begin();
}

}  // namespace brindlemark
