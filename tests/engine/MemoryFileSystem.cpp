#include "MemoryFileSystem.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brindlemark::test {

namespace {

class CMemoryReader : public IFileReader {
public:
    CMemoryReader(std::string content, long errorAt)
        : m_content(std::move(content)), m_errorAt(errorAt) {}
    long Read(char* buffer, std::size_t size) override {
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
    std::size_t m_offset = 0;
};

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string CMemoryFileSystem::Normal(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

void CMemoryFileSystem::EnsureParent(const std::string& path) {
    const std::string parent = Parent(path);
    if (!parent.empty() && parent != "/" && !m_entries.count(parent)) {
        Dir(parent);
    }
}

CMemoryFileSystem::Entry& CMemoryFileSystem::Dir(const std::string& path) {
    const std::string p = Normal(path);
    EnsureParent(p);
    Entry& e = m_entries[p];
    e.info.kind = EntryKind::Directory;
    e.info.attributes |= ATTR_DIRECTORY;
    return e;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::File(const std::string& path,
                                                  const std::string& content, std::uint64_t mtime) {
    const std::string p = Normal(path);
    EnsureParent(p);
    Entry& e = m_entries[p];
    e.info.kind = EntryKind::Regular;
    e.content = content;
    e.info.size = content.size();
    e.info.modificationTime = mtime;
    return e;
}

CMemoryFileSystem::Entry& CMemoryFileSystem::At(const std::string& path) {
    auto it = m_entries.find(Normal(path));
    if (it == m_entries.end()) {
        throw std::logic_error("no entry " + path);
    }
    return it->second;
}

void CMemoryFileSystem::Remove(const std::string& path) {
    const std::string p = Normal(path);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->first == p || it->first.starts_with(p + "/")) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

bool CMemoryFileSystem::ListDirectory(const std::string& path,
                                      const std::function<void(std::string_view, bool)>& visit) {
    const std::string p = Normal(path);
    auto it = m_entries.find(p);
    if (it == m_entries.end() || it->second.info.kind != EntryKind::Directory ||
        it->second.failList) {
        return false;
    }
    const std::string prefix = p == "/" ? p : p + "/";
    // Reverse order, so that nothing relies on the listing being sorted.
    for (auto child = m_entries.rbegin(); child != m_entries.rend(); ++child) {
        const std::string& name = child->first;
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            name.find('/', prefix.size()) == std::string::npos) {
            visit(std::string_view(name).substr(prefix.size()),
                  child->second.info.kind == EntryKind::Directory);
        }
    }
    return true;
}

bool CMemoryFileSystem::Lookup(const std::string& path, unsigned, bool, EntryInfo& info) {
    auto it = m_entries.find(Normal(path));
    if (it == m_entries.end()) {
        return false;
    }
    info = it->second.info;
    return true;
}

std::unique_ptr<IFileReader> CMemoryFileSystem::OpenForReading(const std::string& path,
                                                               int& error) {
    ++m_nOpens;
    auto it = m_entries.find(Normal(path));
    if (it == m_entries.end() || it->second.failOpen ||
        it->second.info.kind == EntryKind::Directory) {
        error = it == m_entries.end() ? ENOENT : EACCES;
        return nullptr;
    }
    return std::make_unique<CMemoryReader>(it->second.content, it->second.readErrorAt);
}

}  // namespace brindlemark::test
