#include "CSnapshotFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "CSqlite.h"
#include "ContentHash.h"
#include "SnapshotFormat.h"

namespace brindlemark {

namespace {

// A recorded file: no bytes, the digest of its content.
class CDigestReader : public IFileReader {
public:
    CDigestReader(HashAlgorithm hash, std::string_view digest) : m_hash(hash), m_digest(digest) {}
    long Read(char*, std::size_t) override { return -ENODATA; }
    bool RecordedDigest(HashAlgorithm& algorithm, std::string& digest) const override {
        algorithm = m_hash;
        digest = m_digest;
        return true;
    }

private:
    HashAlgorithm m_hash;
    std::string m_digest;
};

// A recorded link: its target text.
class CTextReader : public IFileReader {
public:
    explicit CTextReader(std::string_view text) : m_text(text) {}
    long Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, m_text.size() - m_offset);
        std::memcpy(buffer, m_text.data() + m_offset, n);
        m_offset += n;
        return static_cast<long>(n);
    }

private:
    std::string m_text;
    std::size_t m_offset = 0;
};

// True for a name that can stand for one entry of a directory.
bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The snapshot does not hold what it should: the message of Load.
struct CDamaged {
    std::string reason;
};

std::uint64_t Count(const std::map<std::string, std::string>& meta, const char* key) {
    const auto it = meta.find(key);
    std::uint64_t value = 0;
    if (it == meta.end() ||
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), value).ec !=
            std::errc()) {
        throw CDamaged{std::string("no count of ") + key};
    }
    return value;
}

// `path` without trailing '/' (but "/" stays).
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

class CSnapshotFileSystem::CDirectory : public IDirectory {
public:
    CDirectory(const CSnapshotFileSystem& fs, std::uint32_t dir)
        : m_fs(fs), m_dir(fs.m_dirs[dir]) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        if (!m_dir.listed) {
            return false;
        }
        for (const std::uint32_t sub : m_dir.subdirs) {
            visit(m_fs.NameOf(m_fs.m_dirs[sub]), true);
        }
        for (std::uint32_t i = 0; i < m_dir.entryCount; ++i) {
            visit(m_fs.NameOf(m_fs.m_entries[m_dir.firstEntry + i]), false);
        }
        return true;
    }

    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override {
        const long sub = m_fs.FindDir(m_dir, name);
        return sub < 0 ? nullptr
                       : std::make_unique<CDirectory>(m_fs, static_cast<std::uint32_t>(sub));
    }

    bool Lookup(std::string_view name, unsigned, EntryInfo& info) override {
        if (const Entry* entry = m_fs.FindEntry(m_dir, name)) {
            info = entry->info;
            return true;
        }
        const long sub = m_fs.FindDir(m_dir, name);
        if (sub < 0) {
            return false;
        }
        info = m_fs.m_dirs[static_cast<std::size_t>(sub)].info;
        return true;
    }

    bool LookupSelf(unsigned, EntryInfo& info) override {
        info = m_dir.info;
        return true;
    }

    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override {
        const Entry* entry = m_fs.FindEntry(m_dir, name);
        if (!entry) {
            error = m_fs.FindDir(m_dir, name) < 0 ? ENOENT : EISDIR;
            return nullptr;
        }
        if (entry->error != 0) {
            error = entry->error;
            return nullptr;
        }
        const std::string_view data = m_fs.Bytes(entry->data, entry->dataLength);
        switch (entry->info.kind) {
            case EntryKind::Regular:
                return std::make_unique<CDigestReader>(m_fs.m_hash, data);
            case EntryKind::Symlink:
                return std::make_unique<CTextReader>(data);
            default:
                error = EINVAL;
                return nullptr;
        }
    }

private:
    const CSnapshotFileSystem& m_fs;
    const Dir& m_dir;
};

CSnapshotFileSystem::~CSnapshotFileSystem() = default;

std::unique_ptr<CSnapshotFileSystem> CSnapshotFileSystem::Open(const std::string& file,
                                                               std::string& error) {
    std::unique_ptr<CSnapshotFileSystem> fs(new CSnapshotFileSystem());
    if (!fs->Load(file, error)) {
        return nullptr;
    }
    return fs;
}

bool CSnapshotFileSystem::Load(const std::string& file, std::string& error) {
    {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) {
            error = std::strerror(errno);
            return false;
        }
        char header[16];
        const std::size_t n = std::fread(header, 1, sizeof(header), f);
        std::fclose(f);
        if (!HasSqliteMagic(std::string_view(header, n))) {
            error = "not a snapshot: no SQLite database";
            return false;
        }
    }
    try {
        CSqliteDb db(file, false);
        {
            CSqliteStatement id(db, "PRAGMA application_id");
            if (!id.Step() || id.Int(0) != kSnapshotApplicationId) {
                error = "not a snapshot: an SQLite database of another kind";
                return false;
            }
        }
        {
            CSqliteStatement meta(db, "SELECT key, value FROM meta");
            while (meta.Step()) {
                m_meta[std::string(meta.Bytes(0))] = std::string(meta.Bytes(1));
            }
        }
        const std::uint64_t schema = Count(m_meta, meta::kSchema);
        if (schema > static_cast<std::uint64_t>(kSnapshotSchema)) {
            error = "snapshot schema " + std::to_string(schema) +
                    " is newer than this program reads (" + std::to_string(kSnapshotSchema) + ")";
            return false;
        }
        if (schema < 1) {
            throw CDamaged{"schema " + std::to_string(schema)};
        }
        const std::string hashName = Meta(meta::kHash);
        const std::optional<HashAlgorithm> hash = HashByName(hashName);
        if (!hash || HashName(*hash) != hashName) {
            throw CDamaged{"unknown hash \"" + hashName + "\""};
        }
        m_hash = *hash;
        m_strRoot = std::string(WithoutTrailingSlashes(Meta(meta::kRoot)));
        if (m_strRoot.empty()) {
            throw CDamaged{"no root"};
        }

        // Directories, the root first; ids may be any integers.
        std::unordered_map<std::int64_t, std::uint32_t> index;
        std::vector<std::pair<std::int64_t, bool>> parents;  // the parent's id, and whether any
        long root = -1;
        {
            CSqliteStatement dirs(db,
                                  "SELECT id, parent, name, attributes, atime, ctime, mtime, size,"
                                  " unlisted FROM dir ORDER BY parent IS NOT NULL, id");
            while (dirs.Step()) {
                const bool isRoot = dirs.IsNull(1);
                const std::string_view name = dirs.Bytes(2);
                if (isRoot ? (root >= 0 || !name.empty()) : !IsEntryName(name)) {
                    throw CDamaged{isRoot ? "more than one root directory"
                                          : "a directory without a proper name"};
                }
                if (isRoot) {
                    root = static_cast<long>(m_dirs.size());
                }
                index.emplace(dirs.Int(0), static_cast<std::uint32_t>(m_dirs.size()));
                parents.emplace_back(dirs.Int(1), !isRoot);
                Dir& dir = m_dirs.emplace_back();
                dir.name = m_bytes.size();
                dir.nameLength = static_cast<std::uint32_t>(name.size());
                m_bytes += name;
                dir.listed = dirs.IsNull(8) || dirs.Int(8) == 0;
                dir.info.kind = EntryKind::Directory;
                dir.info.attributes =
                    (static_cast<std::uint32_t>(dirs.Int(3)) & kRecordedAttributes) |
                    ATTR_DIRECTORY;
                dir.info.accessTime = static_cast<std::uint64_t>(dirs.Int(4));
                dir.info.creationTime = static_cast<std::uint64_t>(dirs.Int(5));
                dir.info.modificationTime = static_cast<std::uint64_t>(dirs.Int(6));
                dir.info.size = static_cast<std::uint64_t>(dirs.Int(7));
            }
        }
        if (root != 0) {
            throw CDamaged{"no root directory"};
        }
        for (std::size_t d = 0; d < m_dirs.size(); ++d) {
            if (!parents[d].second) {
                continue;
            }
            const auto parent = index.find(parents[d].first);
            if (parent == index.end() || parent->second == d) {
                throw CDamaged{"a directory without its parent"};
            }
            m_dirs[parent->second].subdirs.push_back(static_cast<std::uint32_t>(d));
        }

        // Entries, grouped by directory and sorted by name within one.
        {
            CSqliteStatement entries(db,
                                     "SELECT dir, name, kind, attributes, atime, ctime, mtime,"
                                     " size, target, digest, error FROM entry ORDER BY dir, name");
            std::int64_t currentId = 0;
            Dir* current = nullptr;
            std::string previousName;
            const std::size_t digestLength = DigestLength(m_hash);
            while (entries.Step()) {
                const std::int64_t id = entries.Int(0);
                if (!current || id != currentId) {
                    const auto found = index.find(id);
                    if (found == index.end()) {
                        throw CDamaged{"an entry without its directory"};
                    }
                    current = &m_dirs[found->second];
                    currentId = id;
                    current->firstEntry = static_cast<std::uint32_t>(m_entries.size());
                    previousName.clear();
                }
                const std::string_view name = entries.Bytes(1);
                if (!IsEntryName(name) || (current->entryCount > 0 && name <= previousName)) {
                    throw CDamaged{"an entry without a proper name"};
                }
                previousName = name;
                Entry& entry = m_entries.emplace_back();
                ++current->entryCount;
                entry.name = m_bytes.size();
                entry.nameLength = static_cast<std::uint32_t>(name.size());
                m_bytes += name;
                const std::int64_t kind = entries.Int(2);
                entry.info.kind = kind == kKindFile   ? EntryKind::Regular
                                  : kind == kKindLink ? EntryKind::Symlink
                                                      : EntryKind::Other;
                if (kind != kKindFile && kind != kKindLink && kind != kKindOther) {
                    throw CDamaged{"an entry of an unknown kind"};
                }
                entry.info.attributes =
                    static_cast<std::uint32_t>(entries.Int(3)) & kRecordedAttributes;
                entry.info.accessTime = static_cast<std::uint64_t>(entries.Int(4));
                entry.info.creationTime = static_cast<std::uint64_t>(entries.Int(5));
                entry.info.modificationTime = static_cast<std::uint64_t>(entries.Int(6));
                entry.info.size = static_cast<std::uint64_t>(entries.Int(7));
                const std::int64_t failed = entries.IsNull(10) ? 0 : entries.Int(10);
                if (failed < 0 || failed > 4095) {
                    throw CDamaged{"an entry with an unknown error"};
                }
                entry.error = static_cast<int>(failed);
                const std::string_view data =
                    entry.info.kind == EntryKind::Symlink ? entries.Bytes(8) : entries.Bytes(9);
                if (entry.error == 0 && entry.info.kind == EntryKind::Regular &&
                    data.size() != digestLength) {
                    throw CDamaged{"a file without its digest"};
                }
                if (entry.error == 0 && entry.info.kind == EntryKind::Symlink &&
                    entries.IsNull(8)) {
                    throw CDamaged{"a link without its target"};
                }
                entry.data = m_bytes.size();
                entry.dataLength = static_cast<std::uint32_t>(data.size());
                m_bytes += data;
            }
        }

        // Subdirectories by name; a name stands for one entry only.
        for (Dir& dir : m_dirs) {
            std::sort(dir.subdirs.begin(), dir.subdirs.end(),
                      [this](std::uint32_t a, std::uint32_t b) {
                          return NameOf(m_dirs[a]) < NameOf(m_dirs[b]);
                      });
            for (std::size_t i = 0; i < dir.subdirs.size(); ++i) {
                const std::string_view name = NameOf(m_dirs[dir.subdirs[i]]);
                if ((i > 0 && name == NameOf(m_dirs[dir.subdirs[i - 1]])) || FindEntry(dir, name)) {
                    throw CDamaged{"a name given twice in one directory"};
                }
            }
        }
        if (Count(m_meta, meta::kDirectories) != m_dirs.size() ||
            Count(m_meta, meta::kEntries) != m_entries.size()) {
            throw CDamaged{"entries are missing"};
        }
    } catch (const CSqliteError& e) {
        error = std::string("damaged snapshot: ") + e.what();
        return false;
    } catch (const CDamaged& e) {
        error = "damaged snapshot: " + e.reason;
        return false;
    }
    return true;
}

std::string CSnapshotFileSystem::Meta(const std::string& key) const {
    const auto it = m_meta.find(key);
    return it == m_meta.end() ? std::string() : it->second;
}

const CSnapshotFileSystem::Entry* CSnapshotFileSystem::FindEntry(const Dir& dir,
                                                                 std::string_view name) const {
    const auto begin = m_entries.begin() + dir.firstEntry;
    const auto end = begin + dir.entryCount;
    const auto it = std::lower_bound(
        begin, end, name, [this](const Entry& e, std::string_view n) { return NameOf(e) < n; });
    return it != end && NameOf(*it) == name ? &*it : nullptr;
}

long CSnapshotFileSystem::FindDir(const Dir& dir, std::string_view name) const {
    const auto it = std::lower_bound(
        dir.subdirs.begin(), dir.subdirs.end(), name,
        [this](std::uint32_t d, std::string_view n) { return NameOf(m_dirs[d]) < n; });
    return it != dir.subdirs.end() && NameOf(m_dirs[*it]) == name ? static_cast<long>(*it) : -1;
}

std::unique_ptr<IDirectory> CSnapshotFileSystem::OpenRoot(const std::string& path, int& error) {
    const std::string_view wanted = WithoutTrailingSlashes(path);
    std::string_view rest;
    if (wanted == m_strRoot) {
        rest = {};
    } else {
        const std::string prefix = m_strRoot == "/" ? m_strRoot : m_strRoot + '/';
        if (!wanted.starts_with(prefix)) {
            error = ENOENT;
            return nullptr;
        }
        rest = wanted.substr(prefix.size());
    }
    std::uint32_t dir = 0;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        const long sub = FindDir(m_dirs[dir], name);
        if (sub < 0) {
            error = FindEntry(m_dirs[dir], name) ? ENOTDIR : ENOENT;
            return nullptr;
        }
        dir = static_cast<std::uint32_t>(sub);
    }
    return std::make_unique<CDirectory>(*this, dir);
}

}  // namespace brindlemark
