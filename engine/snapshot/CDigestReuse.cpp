#include "CDigestReuse.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "CSnapshotFileSystem.h"
#include "ContentHash.h"
#include "SnapshotFormat.h"

namespace brindlemark {

namespace {

// A 64-bit hash of `text` under `seed` (FNV-1a, then a finaliser that spreads every bit), the
// same on every platform, so that a seed picks the same sample everywhere.
std::uint64_t SeededHash(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

constexpr std::uint64_t kSampleScale = 1'000'000;

// Every field a snapshot records: a lookup of it may leave out those not asked for.
constexpr unsigned kRecordedFields = LOOKUP_ATTRIBUTES | LOOKUP_CREATION_TIME | kExtraFields;

// True when `a` and `b` agree on every property a snapshot records of an entry.
bool SameRecord(const EntryInfo& a, const EntryInfo& b) {
    return (a.attributes & kRecordedAttributes) == (b.attributes & kRecordedAttributes) &&
           a.accessTime == b.accessTime && a.creationTime == b.creationTime &&
           a.modificationTime == b.modificationTime && a.size == b.size &&
           (a.mode & 07777) == (b.mode & 07777) && a.owner == b.owner && a.group == b.group &&
           a.xattrs == b.xattrs && a.acl == b.acl && a.inode == b.inode &&
           a.changeTime == b.changeTime;
}

// True when `entry` of `dir` in the snapshot has the content or the error recorded in `entry`.
bool SameContent(IDirectory& dir, const RecordedEntry& recorded, EntryKind kind) {
    if (kind != EntryKind::Regular && kind != EntryKind::Symlink) {
        return true;  // nothing of it is opened
    }
    int error = 0;
    const std::unique_ptr<IFileReader> reader = dir.OpenForReading(recorded.name, error);
    if (!reader) {
        return recorded.error != 0 && error == recorded.error;
    }
    if (recorded.error != 0) {
        return false;
    }
    if (kind == EntryKind::Regular) {
        HashAlgorithm algorithm{};
        std::string digest;
        return reader->RecordedDigest(algorithm, digest) && digest == recorded.digest;
    }
    std::string target;
    char buffer[4096];
    for (long n; (n = reader->Read(buffer, sizeof(buffer))) > 0;) {
        target.append(buffer, static_cast<std::size_t>(n));
    }
    return target == recorded.target;
}

}  // namespace

CDigestReuse::CDigestReuse(CSnapshotFileSystem& old, HashAlgorithm hash, const Settings& settings)
    : m_nSeed(settings.seed) {
    const double percent = std::clamp(settings.samplePercent, 0.0, 100.0);
    m_nSampleBelow = static_cast<std::uint64_t>(std::llround(percent * (kSampleScale / 100)));
    if (old.Schema() < 3) {
        m_strUnusable = "it is a snapshot of schema " + std::to_string(old.Schema()) +
                        ", which records no inode numbers and change times";
        return;
    }
    if (old.Hash() != hash) {
        m_strUnusable = "its digests are " + std::string(HashName(old.Hash())) + ", not " +
                        std::string(HashName(hash));
        return;
    }
    int error = 0;
    std::unique_ptr<IDirectory> root = old.OpenRoot(old.RecordedRoot(), error);
    if (!root) {
        return;  // the reader opens its own root unless it is damaged, which Open rules out
    }
    struct Pending {
        std::unique_ptr<IDirectory> dir;
        std::string key;
    };
    std::vector<Pending> stack;
    stack.push_back({std::move(root), {}});
    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        std::vector<std::pair<std::string, bool>> names;
        at.dir->List([&](std::string_view name, bool isDirectory) {
            names.emplace_back(name, isDirectory);
        });
        for (auto& [name, isDirectory] : names) {
            if (isDirectory) {
                if (std::unique_ptr<IDirectory> sub = at.dir->OpenDirectory(name)) {
                    stack.push_back({std::move(sub), at.key + name + '/'});
                }
                continue;
            }
            EntryInfo info;
            if (!at.dir->Lookup(name, kRecordedFields, info) || info.kind != EntryKind::Regular ||
                info.inode == 0 || info.changeTime == 0) {
                continue;  // no file, or one whose stamps were not known when it was recorded
            }
            int openError = 0;
            const std::unique_ptr<IFileReader> reader = at.dir->OpenForReading(name, openError);
            HashAlgorithm algorithm{};
            std::string digest;
            if (!reader || !reader->RecordedDigest(algorithm, digest)) {
                continue;  // it could not be read when it was recorded
            }
            m_files.emplace(at.key + name,
                            Recorded{info.size, info.modificationTime, info.changeTime, info.inode,
                                     std::move(digest)});
        }
    }
}

const CDigestReuse::Recorded* CDigestReuse::Match(const std::string& path,
                                                  const EntryInfo& info) const {
    const auto it = m_files.find(path);
    if (it == m_files.end()) {
        return nullptr;
    }
    const Recorded& file = it->second;
    const bool same = info.inode != 0 && info.changeTime != 0 && info.size == file.size &&
                      info.modificationTime == file.modificationTime &&
                      info.changeTime == file.changeTime && info.inode == file.inode;
    return same ? &file : nullptr;
}

bool CDigestReuse::Sampled(std::string_view path) const {
    return SeededHash(path, m_nSeed) % kSampleScale < m_nSampleBelow;
}

bool CDigestReuse::Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
                         std::string& digest) {
    if (m_files.empty()) {
        return false;
    }
    std::string path(key);
    path += name;
    const Recorded* file = Match(path, info);
    if (!file || Sampled(path)) {
        return false;
    }
    digest = file->digest;
    m_nReused.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CDigestReuse::Read(std::string_view key, std::string_view name, const EntryInfo& before,
                        const EntryInfo* after, const std::string& digest) {
    if (m_files.empty() || m_nSampleBelow == 0) {
        return;
    }
    std::string path(key);
    path += name;
    // Only a file of the sample is read while it still matches; one that changed while it was
    // read has a reason of its own to differ.
    const Recorded* file = Match(path, before);
    if (!file || !after || !Match(path, *after)) {
        return;
    }
    m_nChecked.fetch_add(1, std::memory_order_relaxed);
    if (digest != file->digest) {
        std::lock_guard lock(m_mutex);
        m_mismatches.push_back(std::move(path));
    }
}

bool RecordsTree(CSnapshotFileSystem& snapshot, const RecordedTree& tree) {
    if (snapshot.Schema() != kSnapshotSchema || tree.empty()) {
        return false;
    }
    int error = 0;
    std::unique_ptr<IDirectory> root = snapshot.OpenRoot(snapshot.RecordedRoot(), error);
    if (!root) {
        return false;
    }
    struct Pending {
        std::unique_ptr<IDirectory> dir;
        std::size_t index;
    };
    std::vector<Pending> stack;
    stack.push_back({std::move(root), 0});
    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        const RecordedDir& recorded = tree[at.index];
        EntryInfo self;
        if (!at.dir->LookupSelf(kRecordedFields, self) || !SameRecord(self, recorded.info)) {
            return false;
        }
        std::size_t dirs = 0, files = 0;
        const bool listed = at.dir->List(
            [&](std::string_view, bool isDirectory) { ++(isDirectory ? dirs : files); });
        if (listed != recorded.listed) {
            return false;
        }
        // The same counts, and each recorded name found: the same names.
        for (const std::size_t sub : recorded.subdirs) {
            if (tree[sub].gone) {
                continue;
            }
            std::unique_ptr<IDirectory> dir = at.dir->OpenDirectory(tree[sub].name);
            if (!dir || dirs-- == 0) {
                return false;
            }
            stack.push_back({std::move(dir), sub});
        }
        for (const RecordedEntry& entry : recorded.entries) {
            if (entry.gone) {
                continue;
            }
            EntryInfo info;
            if (files-- == 0 || !at.dir->Lookup(entry.name, kRecordedFields, info) ||
                info.kind != entry.info.kind || !SameRecord(info, entry.info) ||
                !SameContent(*at.dir, entry, info.kind)) {
                return false;
            }
        }
        if (dirs != 0 || files != 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> CDigestReuse::Mismatches() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> sorted = m_mismatches;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace brindlemark
