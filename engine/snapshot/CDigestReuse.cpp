#include "CDigestReuse.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "CSnapshotFileSystem.h"
#include "CWorkerPool.h"
#include "ContentHash.h"
#include "SnapshotFormat.h"
#include "platform/Processors.h"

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
    m_pOld = &old;
}

const CDigestReuse::DirFiles& CDigestReuse::Directory(std::string_view key) {
    DirFiles* files;
    {
        std::lock_guard lock(m_dirsMutex);
        std::unique_ptr<DirFiles>& slot = m_dirs[std::string(key)];
        if (!slot) {
            slot = std::make_unique<DirFiles>();
        }
        files = slot.get();
    }
    std::call_once(files->read, [&] {
        // The key names the directory below the recorded root; one the old snapshot does not
        // hold gives nothing.
        std::string path = m_pOld->RecordedRoot();
        if (!key.empty()) {
            if (path != "/") {
                path += '/';
            }
            path += key;
        }
        int error = 0;
        const std::unique_ptr<IDirectory> dir = m_pOld->OpenRoot(path, error);
        if (!dir) {
            return;
        }
        std::vector<std::string> names;
        dir->List([&](std::string_view name, bool isDirectory) {
            if (!isDirectory) {
                names.emplace_back(name);
            }
        });
        for (std::string& name : names) {
            EntryInfo info;
            if (!dir->Lookup(name, kRecordedFields, info) || info.kind != EntryKind::Regular ||
                info.inode == 0 || info.changeTime == 0) {
                continue;  // no file, or one whose stamps were not known when it was recorded
            }
            int openError = 0;
            const std::unique_ptr<IFileReader> reader = dir->OpenForReading(name, openError);
            HashAlgorithm algorithm{};
            std::string digest;
            if (!reader || !reader->RecordedDigest(algorithm, digest)) {
                continue;  // it could not be read when it was recorded
            }
            files->files.emplace(std::move(name),
                                 Recorded{info.size, info.modificationTime, info.changeTime,
                                          info.inode, std::move(digest)});
        }
    });
    return *files;
}

const CDigestReuse::Recorded* CDigestReuse::Match(std::string_view key, std::string_view name,
                                                  const EntryInfo& info) {
    if (!m_pOld || info.inode == 0 || info.changeTime == 0) {
        return nullptr;
    }
    const DirFiles& dir = Directory(key);
    const auto it = dir.files.find(name);
    if (it == dir.files.end()) {
        return nullptr;
    }
    const Recorded& file = it->second;
    const bool same = info.size == file.size && info.modificationTime == file.modificationTime &&
                      info.changeTime == file.changeTime && info.inode == file.inode;
    return same ? &file : nullptr;
}

bool CDigestReuse::Sampled(std::string_view path) const {
    return SeededHash(path, m_nSeed) % kSampleScale < m_nSampleBelow;
}

bool CDigestReuse::Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
                         std::string& digest) {
    const Recorded* file = Match(key, name, info);
    if (!file) {
        return false;
    }
    std::string path(key);
    path += name;
    if (Sampled(path)) {
        return false;
    }
    digest = file->digest;
    m_nReused.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CDigestReuse::Read(std::string_view key, std::string_view name, const EntryInfo& before,
                        const EntryInfo* after, const std::string& digest) {
    if (m_nSampleBelow == 0) {
        return;
    }
    // Only a file of the sample is read while it still matches; one that changed while it was
    // read has a reason of its own to differ.
    const Recorded* file = Match(key, name, before);
    if (!file || !after || !Match(key, name, *after)) {
        return;
    }
    m_nChecked.fetch_add(1, std::memory_order_relaxed);
    if (digest != file->digest) {
        std::string path(key);
        path += name;
        std::lock_guard lock(m_mutex);
        m_mismatches.push_back(std::move(path));
    }
}

bool RecordsTree(CSnapshotFileSystem& snapshot, const RecordedTree& tree, unsigned threads) {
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
    // Checks one directory and queues its subdirectories; false at the first difference.
    const auto check = [&](Pending& at, std::vector<Pending>& queued) {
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
            queued.push_back({std::move(dir), sub});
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
        return dirs == 0 && files == 0;
    };

    // The directories are checked on a few threads, as the reader reads them.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Pending> pending;
    pending.push_back({std::move(root), 0});
    unsigned busy = 0;
    bool differs = false;
    const auto worker = [&] {
        std::vector<Pending> queued;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !pending.empty() || busy == 0 || differs; });
            if (pending.empty() || differs) {
                wake.notify_all();
                return;
            }
            Pending at = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            queued.clear();
            const bool same = check(at, queued);
            at.dir.reset();
            lock.lock();
            --busy;
            differs = differs || !same;
            for (Pending& p : queued) {
                pending.push_back(std::move(p));
            }
            wake.notify_all();
        }
    };
    if (threads == 0) {
        threads = std::clamp(UsableProcessorCount(), 1u, 8u);
    }
    // A part whose thread cannot be had runs here once the others are done, and finds nothing
    // left: the threads there check it all.
    const std::atomic<bool> noCancel{false};
    CWorkerPool pool(noCancel);
    pool.RunParts(threads, [&worker](std::size_t) { worker(); });
    return !differs;
}

std::vector<std::string> CDigestReuse::Mismatches() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> sorted = m_mismatches;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace brindlemark
