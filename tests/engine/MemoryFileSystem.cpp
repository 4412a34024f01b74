/*
 * A tree of named nodes held in memory, served through the same directory and reader interfaces as
 * a real file system, with failures and counts that a test can set and read. The test builds the
 * tree by path with Dir, File and Link, and sets flags on the entry each returns. OpenRoot then
 * gives a directory object that holds its node, and further directories and readers are reached
 * from it name by name. One mutex guards the tree, and the private helpers that walk it expect
 * their caller to hold it. The hook onReach runs before that mutex is taken, so a test can change
 * the tree just ahead of an access.
 */
#include "MemoryFileSystem.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "NameOrder.h"

namespace brindlemark::test {

namespace {

// Reads from its own copy of the content, so a later change to the entry does not alter what an
// open reader gives. An endless reader never reports an end: it fills each buffer with zeros and
// counts the call in the file system's counter, which must outlive it.
class CMemoryReader : public IFileReader {
public:
    CMemoryReader(std::string content, long errorAt, std::atomic<long>* endlessReads)
        : m_content(std::move(content)), m_errorAt(errorAt), m_endlessReads(endlessReads) {}
    long Read(char* buffer, std::size_t size) override {
        if (m_endlessReads) {
            ++*m_endlessReads;
            std::memset(buffer, 0, size);
            return static_cast<long>(size);
        }
        // A negative m_errorAt means no error. Otherwise the bytes before that offset are handed
        // out first: with "abcdef", an error at 4 and a buffer of 3, the reads give 3, then 1,
        // then -EIO. An offset beyond the content is never reached, and the reads end with 0 as
        // usual.
        if (m_errorAt >= 0 && static_cast<long>(m_offset) >= m_errorAt) {
            return -EIO;
        }
        std::size_t n = std::min(size, m_content.size() - m_offset);
        if (m_errorAt >= 0) {
            n = std::min(n, static_cast<std::size_t>(m_errorAt) - m_offset);
        }
        std::memcpy(buffer, m_content.data() + m_offset, n);
        m_offset += n;
        return static_cast<long>(n);
    }

private:
    std::string m_content;
    long m_errorAt;
    std::atomic<long>* m_endlessReads;
    std::size_t m_offset = 0;
};

// The components of a path: "/a/b/" gives {"a", "b"}.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty parts are dropped, so "/", "" and "//" all name the root and doubled slashes do no
        // harm.
        if (end > pos) {
            parts.push_back(path.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

// Strips trailing slashes but keeps a lone "/", so that "/a" and "/a/" share one listing count.
std::string Normalized(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ChildPath(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace

// Shares ownership of its node, so it keeps working on that node after Remove has taken it out of
// the tree. The file system itself is held by reference and must outlive it. m_path is the text it
// was opened by, which may run through a root link or differ in case from the stored names.
class CMemoryFileSystem::CDirectory : public IDirectory {
public:
    CDirectory(CMemoryFileSystem& fs, std::shared_ptr<Node> node, std::string path)
        : m_fs(fs), m_node(std::move(node)), m_path(std::move(path)) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        m_fs.Reach(m_path);
        // Entries are copied under the lock and visited after it is released, so that visit can
        // itself call methods that take the lock.
        std::vector<std::pair<std::string, bool>> entries;
        bool fails = false;
        {
            std::lock_guard lock(m_fs.m_mutex);
            if (m_fs.FailsSystem(m_node->entry)) {
                return false;
            }
            fails = m_node->entry.failList;
            ++m_fs.m_nListings;
            ++m_fs.m_listed[Normalized(m_path)];
            // Reverse order, so that nothing relies on the listing being sorted.
            for (auto it = m_node->children.rbegin(); it != m_node->children.rend(); ++it) {
                entries.emplace_back(it->first,
                                     it->second->entry.info.kind == EntryKind::Directory);
            }
        }
        // A listing that fails does so at its end, having handed on every entry: its callers
        // must drop what they were given.
        for (const auto& [name, isDirectory] : entries) {
            visit(name, isDirectory);
        }
        return !fails;
    }

    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override {
        const std::string path = ChildPath(m_path, name);
        m_fs.Reach(path);
        std::lock_guard lock(m_fs.m_mutex);
        const std::shared_ptr<Node> child = Child(name);
        // A link is refused like a file: below a root, links are not followed.
        if (!child || m_fs.FailsSystem(child->entry) ||
            child->entry.info.kind != EntryKind::Directory) {
            return nullptr;
        }
        return std::make_unique<CDirectory>(m_fs, child, path);
    }

    bool Lookup(std::string_view name, unsigned fields, EntryInfo& info) override {
        m_fs.Reach(ChildPath(m_path, name));
        std::lock_guard lock(m_fs.m_mutex);
        // LOOKUP_EXACT_NAME turns off the match that ignores case. The other field bits are not
        // looked at: the whole info is copied.
        const std::shared_ptr<Node> child = Child(name, (fields & LOOKUP_EXACT_NAME) != 0);
        if (!child || m_fs.FailsSystem(child->entry)) {
            return false;
        }
        // Unlike an absent name, which just gives false, this failure is also noted as
        // Unreachable, so a caller can tell the two apart.
        if (child->entry.failLookup) {
            NoteLookupMiss(LookupMiss::Unreachable);
            return false;
        }
        info = child->entry.info;
        return true;
    }

    bool LookupSelf(unsigned, EntryInfo& info) override {
        std::lock_guard lock(m_fs.m_mutex);
        info = m_node->entry.info;
        return true;
    }

    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override {
        m_fs.Reach(ChildPath(m_path, name));
        // Counts attempts, including those that fail below.
        ++m_fs.m_nOpens;
        std::lock_guard lock(m_fs.m_mutex);
        const std::shared_ptr<Node> child = Child(name);
        if (child && m_fs.FailsSystem(child->entry)) {
            error = child->entry.systemFailure;
            return nullptr;
        }
        // A link passes this check, and its reader gives the target text.
        if (!child || child->entry.failOpen || child->entry.info.kind == EntryKind::Directory) {
            error = child ? EACCES : ENOENT;
            return nullptr;
        }
        return std::make_unique<CMemoryReader>(
            child->entry.content, child->entry.readErrorAt,
            child->entry.endless ? &m_fs.m_nEndlessReads : nullptr);
    }

private:
    // The caller holds m_mutex.
    std::shared_ptr<Node> Child(std::string_view name, bool exact = false) const {
        return m_fs.ChildOf(*m_node, name, exact);
    }

    CMemoryFileSystem& m_fs;
    std::shared_ptr<Node> m_node;
    std::string m_path;
};

CMemoryFileSystem::CMemoryFileSystem(bool namesIgnoreCase)
    : m_bIgnoreCase(namesIgnoreCase), m_root(std::make_shared<Node>()) {
    m_root->entry.info.kind = EntryKind::Directory;
    m_root->entry.info.attributes = ATTR_DIRECTORY;
}

void CMemoryFileSystem::Reach(const std::string& path) const {
    if (onReach) {
        onReach(path);
    }
}

// An exact match wins, so where "a" and "A" both exist each is found by its own name. Only without
// one does a tree that ignores case take the first equal name in the map's order.
std::shared_ptr<CMemoryFileSystem::Node> CMemoryFileSystem::ChildOf(const Node& node,
                                                                    std::string_view name,
                                                                    bool exact) const {
    const auto it = node.children.find(std::string(name));
    if (it != node.children.end()) {
        return it->second;
    }
    if (m_bIgnoreCase && !exact) {
        for (const auto& [childName, child] : node.children) {
            if (NamesEqualIgnoringCase(childName, name)) {
                return child;
            }
        }
    }
    return nullptr;
}

// Gives null as soon as a component is missing. Links on the way are not followed.
std::shared_ptr<CMemoryFileSystem::Node> CMemoryFileSystem::Find(const std::string& path) const {
    std::shared_ptr<Node> node = m_root;
    for (const std::string& part : Components(path)) {
        node = ChildOf(*node, part);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

// Creates each missing component as a directory and leaves existing ones as they are. Names are
// matched exactly even in a tree that ignores case, so a test can put "a" beside "A".
CMemoryFileSystem::Node& CMemoryFileSystem::Make(const std::string& path) {
    Node* node = m_root.get();
    for (const std::string& part : Components(path)) {
        std::shared_ptr<Node>& child = node->children[part];
        if (!child) {
            child = std::make_shared<Node>();
            child->entry.info.kind = EntryKind::Directory;
            child->entry.info.attributes = ATTR_DIRECTORY;
        }
        node = child.get();
    }
    return *node;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::Dir(const std::string& path) {
    std::lock_guard lock(m_mutex);
    Entry& e = Make(path).entry;
    e.info.kind = EntryKind::Directory;
    e.info.attributes |= ATTR_DIRECTORY;
    return e;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::File(const std::string& path,
                                                  const std::string& content, std::uint64_t mtime) {
    std::lock_guard lock(m_mutex);
    Node& node = Make(path);
    // The path may have been a directory until now; its old children must not stay reachable below
    // a file.
    node.children.clear();
    Entry& e = node.entry;
    e.info.kind = EntryKind::Regular;
    // Make marks a new node as a directory. Other attributes, and any failure flags set earlier,
    // survive a rewrite.
    e.info.attributes &= ~ATTR_DIRECTORY;
    e.content = content;
    e.info.size = content.size();
    e.info.modificationTime = mtime;
    return e;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::Link(const std::string& path,
                                                  const std::string& target) {
    std::lock_guard lock(m_mutex);
    Node& node = Make(path);
    node.children.clear();
    Entry& e = node.entry;
    // Here the whole info starts afresh, attributes and times included, while flags outside it
    // stay.
    e.info = EntryInfo();
    e.info.kind = EntryKind::Symlink;
    e.content = target;
    e.info.size = target.size();
    return e;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::At(const std::string& path) {
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<Node> node = Find(path);
    if (!node) {
        throw std::logic_error("no entry " + path);
    }
    return node->entry;
}

void CMemoryFileSystem::Remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> parts = Components(path);
    if (parts.empty()) {
        // The root node itself stays, since every walk starts from it.
        m_root->children.clear();
        return;
    }
    const std::string last = parts.back();
    parts.pop_back();
    std::shared_ptr<Node> node = m_root;
    for (const std::string& part : parts) {
        // Exact names only, and a missing parent or entry is silently accepted.
        const auto it = node->children.find(part);
        if (it == node->children.end()) {
            return;
        }
        node = it->second;
    }
    node->children.erase(last);
}

int CMemoryFileSystem::ListingsOf(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_listed.find(Normalized(path));
    return it == m_listed.end() ? 0 : it->second;
}

std::unique_ptr<IDirectory> CMemoryFileSystem::OpenRoot(const std::string& path, int& error) {
    Reach(path);
    ++m_nRootOpens;
    std::lock_guard lock(m_mutex);
    // A root is a path text: links are followed, as far as a few levels go.
    std::shared_ptr<Node> node = Find(path);
    // Targets are looked up from the tree's root, even those without a leading slash. Eight links
    // are followed; a longer chain or a loop still ends on a link and so gives ENOTDIR, while a
    // broken one gives ENOENT.
    for (int hops = 0; node && node->entry.info.kind == EntryKind::Symlink && hops < 8; ++hops) {
        node = Find(node->entry.content);
    }
    if (!node) {
        error = ENOENT;
        return nullptr;
    }
    if (node->entry.info.kind != EntryKind::Directory) {
        error = ENOTDIR;
        return nullptr;
    }
    return std::make_unique<CDirectory>(*this, node, path);
}

}  // namespace brindlemark::test
