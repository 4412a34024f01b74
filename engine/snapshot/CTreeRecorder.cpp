#include "CTreeRecorder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "CWorkerPool.h"
#include "CompareError.h"
#include "ContentHash.h"
#include "platform/Processors.h"
#include "platform/WorkerThreads.h"

namespace brindlemark {

namespace {

// Every field a lookup can fill in: a snapshot serves compares with any option word.
constexpr unsigned kAllFields =
    LOOKUP_ATTRIBUTES | LOOKUP_CREATION_TIME | LOOKUP_OWNERSHIP | LOOKUP_XATTRS | LOOKUP_ACL;

// The entries of a directory are handed out in runs of this many: enough to make a run worth
// the hand-over, few enough to share a flat directory among all threads.
constexpr std::size_t kEntriesPerRun = 64;

// Reads a link's target text to its end. Returns 0 or an errno value.
int ReadAll(IFileReader& reader, std::string& text) {
    char buffer[4096];
    for (;;) {
        const long n = reader.Read(buffer, sizeof(buffer));
        if (n < 0) {
            return static_cast<int>(-n);
        }
        if (n == 0) {
            return 0;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The directories one recording thread opened itself, the few it met last, by their index in the
// tree: no handle a thread opened is used by another, so that a thread with a descriptor table
// of its own may record anywhere (its table is a copy of the process's as it started, which
// holds the root). A directory that is not kept is opened from the nearest kept directory above
// it, or from the root, in one reach where the system can (OpenDescendant).
class CThreadDirs {
public:
    explicit CThreadDirs(std::shared_ptr<IDirectory> root) : m_root(std::move(root)) {}

    // The open directory of index `dir` whose relative key is `key` ("Sub/Deep/"; empty for the
    // root), or null when it cannot be reached (gone, or no longer a directory).
    std::shared_ptr<IDirectory> Open(std::size_t dir,
                                     const std::shared_ptr<const std::string>& key) {
        if (key->empty()) {
            return m_root;
        }
        ++m_nClock;
        Kept* from = nullptr;
        for (Kept& kept : m_kept) {
            if (kept.dir == dir) {
                kept.used = m_nClock;
                return kept.handle;
            }
            // Keys end with '/': a key that starts another lies above it.
            if (key->starts_with(*kept.key) && (!from || kept.key->size() > from->key->size())) {
                from = &kept;
            }
        }
        IDirectory& base = from ? *from->handle : *m_root;
        std::vector<std::string_view> names;
        std::string_view rest = std::string_view(*key).substr(from ? from->key->size() : 0);
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            names.push_back(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
        }
        std::shared_ptr<IDirectory> handle =
            names.size() == 1 ? base.OpenDirectory(names[0]) : base.OpenDescendant(names);
        if (handle) {
            Keep(dir, key, handle);
        }
        return handle;
    }

    // Keeps `handle`, just opened by this thread, as the directory `dir` of key `key`.
    void Keep(std::size_t dir, const std::shared_ptr<const std::string>& key,
              std::shared_ptr<IDirectory> handle) {
        ++m_nClock;
        if (m_kept.size() < kKept) {
            m_kept.push_back(Kept{dir, key, std::move(handle), m_nClock});
            return;
        }
        Kept& oldest =
            *std::min_element(m_kept.begin(), m_kept.end(),
                              [](const Kept& a, const Kept& b) { return a.used < b.used; });
        oldest = Kept{dir, key, std::move(handle), m_nClock};
    }

    // Lets go of every kept directory (on the thread that opened them).
    void Clear() { m_kept.clear(); }

private:
    static constexpr std::size_t kKept = 8;
    struct Kept {
        std::size_t dir;
        std::shared_ptr<const std::string> key;
        std::shared_ptr<IDirectory> handle;
        std::uint64_t used;
    };
    std::shared_ptr<IDirectory> m_root;
    std::vector<Kept> m_kept;
    std::uint64_t m_nClock = 0;
};

// True when the directory of relative key `a` ("Sub/Deep/") comes before that of `b` in the order
// the tree is written: a directory before what it holds, siblings in byte order of their names.
bool KeyBefore(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // A name that ends here is the start of the other one, and comes first.
            if (a[i] == '/' || b[i] == '/') {
                return a[i] == '/';
            }
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        }
    }
    return a.size() < b.size();
}

}  // namespace

CTreeRecorder::CTreeRecorder(IFileSystem& fs, std::atomic<bool>& stop) : m_fs(fs), m_bStop(stop) {}

bool CTreeRecorder::Run(const std::string& root, const Settings& settings, RecordedTree& tree,
                        RecordFailure& failure) {
    m_nEntries.store(0, std::memory_order_relaxed);
    m_nBytes.store(0, std::memory_order_relaxed);
    m_fs.ClearSystemFailure();
    // A directory to list, or a run of a listed directory's entries to look up and read. Each
    // thread opens the directories it works in itself (CThreadDirs).
    struct Task {
        std::size_t dir;
        std::shared_ptr<const std::string> key;  // the directory's relative key, "Sub/Deep/"
        bool list;
        std::size_t parent = RecordedDir::kNoParent;        // for a listing: the parent's index
        std::shared_ptr<const std::string> parentKey = {};  // and its key
        std::size_t begin = 0, end = 0;
        // For a run: which of the directory's entries its listing saw as regular files.
        std::shared_ptr<const std::vector<bool>> regular = nullptr;
    };
    tree.clear();
    tree.emplace_back();
    // The tasks to do, a heap whose top is the one that comes first in the order the tree is
    // written (the listing of a directory, then its runs, then what it holds), so that the
    // directories are recorded whole about in the order they are written, while they are
    // written.
    const auto later = [](const Task& a, const Task& b) {
        if (*a.key != *b.key) {
            return KeyBefore(*b.key, *a.key);
        }
        return a.list != b.list ? b.list : b.begin < a.begin;
    };
    std::vector<Task> pending;
    pending.push_back(Task{0, std::make_shared<const std::string>(), true});
    std::mutex mutex;
    std::condition_variable wake;
    unsigned busy = 0;
    std::vector<std::size_t> runsLeft;  // of each directory's runs, those not yet recorded
    bool failed = false;
    std::exception_ptr thrown;
    const auto stopped = [&] { return m_bStop.load(std::memory_order_relaxed); };
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + '/';
    const auto fail = [&](std::string path, int error, bool isRoot) {
        std::lock_guard lock(mutex);
        if (!failed) {
            failed = true;
            failure = RecordFailure{std::move(path), error, isRoot};
        }
        m_bStop.store(true, std::memory_order_relaxed);
        wake.notify_all();
    };

    // Lists the directory of `task` and queues its subdirectories and runs of its entries.
    const auto list = [&](Task& task, CThreadDirs& dirs, std::vector<Task>& queued) {
        RecordedDir* rec;
        {
            std::lock_guard lock(mutex);
            rec = &tree[task.dir];
        }
        std::shared_ptr<IDirectory> dir;
        if (task.parent == RecordedDir::kNoParent) {
            dir = dirs.Open(task.dir, task.key);
            if (!dir->LookupSelf(kAllFields, rec->info)) {
                fail(root, ENOENT, true);
                return;
            }
        } else {
            const std::shared_ptr<IDirectory> parent = dirs.Open(task.parent, task.parentKey);
            if (!parent || !parent->Lookup(rec->name, kAllFields, rec->info) ||
                rec->info.kind != EntryKind::Directory) {
                rec->gone = true;
                return;
            }
            dir = parent->OpenDirectory(rec->name);
            if (dir) {
                dirs.Keep(task.dir, task.key, dir);
            }
        }
        m_nEntries.fetch_add(1, std::memory_order_relaxed);
        std::vector<std::tuple<std::string, bool, bool>> names;
        if (!dir ||
            !dir->ListWithTypes([&](std::string_view name, bool isDirectory, bool isRegular) {
                names.emplace_back(name, isDirectory, isRegular);
            })) {
            return;
        }
        rec->listed = true;
        // In byte order, as the snapshot keeps them: sorted here, on many threads at once.
        std::sort(names.begin(), names.end());
        const std::string& key = *task.key;
        std::vector<std::string> subdirs;
        auto regular = std::make_shared<std::vector<bool>>();
        for (auto& [name, isDirectory, isRegular] : names) {
            if (name == settings.skipName ||
                (settings.filter && settings.filter->ExcludedEntry(key, name, isDirectory))) {
                continue;
            }
            if (isDirectory) {
                subdirs.push_back(std::move(name));
            } else {
                rec->entries.push_back(RecordedEntry{std::move(name), {}, {}, {}, 0, false});
                regular->push_back(isRegular);
            }
        }
        {
            std::lock_guard lock(mutex);
            for (std::string& name : subdirs) {
                const std::size_t index = tree.size();
                RecordedDir& sub = tree.emplace_back();
                sub.parent = task.dir;
                rec->subdirs.push_back(index);
                auto subKey = std::make_shared<std::string>(key);
                *subKey += name;
                *subKey += '/';
                sub.name = std::move(name);
                queued.push_back(Task{index, std::move(subKey), true, task.dir, task.key});
            }
        }
        for (std::size_t begin = 0; begin < rec->entries.size(); begin += kEntriesPerRun) {
            queued.push_back(Task{task.dir, task.key, false, RecordedDir::kNoParent, nullptr, begin,
                                  std::min(begin + kEntriesPerRun, rec->entries.size()), regular});
        }
    };

    // Looks up and reads the entries of `task`'s run.
    const auto record = [&](const Task& task, CThreadDirs& dirs) {
        RecordedDir* rec;
        {
            std::lock_guard lock(mutex);
            rec = &tree[task.dir];
        }
        const std::shared_ptr<IDirectory> handle = dirs.Open(task.dir, task.key);
        if (!handle) {
            // Listed a moment ago and not to be reached now: gone with all it held, as a
            // compare would find it (a failure of the system ends the run, SystemFailure).
            for (std::size_t i = task.begin; i < task.end; ++i) {
                rec->entries[i].gone = true;
            }
            return;
        }
        IDirectory& dir = *handle;
        for (std::size_t i = task.begin; i < task.end && !stopped(); ++i) {
            RecordedEntry& entry = rec->entries[i];
            // A file the listing saw as regular is opened as it is looked up: one reach of it
            // (unless its digest may be taken from an older snapshot without reading it).
            std::unique_ptr<IFileReader> reader;
            bool found = false;
            if ((*task.regular)[i] && !settings.reuse) {
                reader = dir.LookupAndOpen(entry.name, kAllFields, entry.info, found);
            } else {
                found = dir.Lookup(entry.name, kAllFields, entry.info);
            }
            if (!found) {
                entry.gone = true;
                continue;
            }
            m_nEntries.fetch_add(1, std::memory_order_relaxed);
            if (entry.info.kind == EntryKind::Directory) {
                // Listed as something else and a directory by now: it is not one of this tree's
                // directories, and its content cannot be read.
                entry.info.kind = EntryKind::Other;
            }
            if (entry.info.kind != EntryKind::Regular && entry.info.kind != EntryKind::Symlink) {
                continue;
            }
            if (entry.info.kind == EntryKind::Regular && settings.reuse &&
                settings.reuse->Reuse(*task.key, entry.name, entry.info, entry.digest)) {
                continue;
            }
            if (!reader) {
                int error = 0;
                reader = dir.OpenForReading(entry.name, error);
                if (!reader) {
                    entry.error = error != 0 ? error : EACCES;
                    continue;
                }
            }
            if (entry.info.kind == EntryKind::Symlink) {
                entry.error = ReadAll(*reader, entry.target);
            } else {
                const HashOutcome hashed =
                    HashContent(*reader, settings.hash, UINT64_MAX, m_bStop, entry.digest);
                m_nBytes.fetch_add(hashed.length, std::memory_order_relaxed);
                if (hashed.readError != 0) {
                    fail(prefix + *task.key + entry.name, hashed.readError, false);
                    return;
                }
            }
            // Reading may have moved the access time on (a link's always, a file's where the
            // system keeps it from being spared): record the time a compare will find. A file
            // whose reading left it as it was is looked up again only to check a reused digest.
            const bool keptTime =
                entry.info.kind == EntryKind::Regular && reader->KeepsAccessTime();
            if (keptTime && !settings.reuse) {
                continue;
            }
            EntryInfo after;
            const bool again = dir.Lookup(entry.name, 0, after) && after.kind == entry.info.kind;
            if (again) {
                entry.info.accessTime = after.accessTime;
            }
            if (entry.info.kind == EntryKind::Regular && settings.reuse) {
                settings.reuse->Read(*task.key, entry.name, entry.info, again ? &after : nullptr,
                                     entry.digest);
            }
        }
    };

    auto worker = [&](const std::shared_ptr<IDirectory>& rootDir) {
        CThreadDirs dirs(rootDir);
        std::vector<Task> queued;
        // The kept directories are let go of here, on this thread, however it ends.
        struct ClearOnExit {
            CThreadDirs& dirs;
            ~ClearOnExit() { dirs.Clear(); }
        } clear{dirs};
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !pending.empty() || busy == 0 || stopped(); });
            if (pending.empty() || stopped()) {
                wake.notify_all();
                return;
            }
            std::pop_heap(pending.begin(), pending.end(), later);
            Task task = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            queued.clear();
            try {
                if (task.list) {
                    list(task, dirs, queued);
                } else {
                    record(task, dirs);
                }
            } catch (...) {
                lock.lock();
                if (!thrown) {
                    thrown = std::current_exception();
                }
                m_bStop.store(true, std::memory_order_relaxed);
                --busy;
                wake.notify_all();
                return;
            }
            lock.lock();
            --busy;
            if (settings.recorded && !stopped()) {
                // A directory is recorded whole once its listing and each of its runs are done.
                if (task.list) {
                    runsLeft.resize(tree.size(), 0);
                    const auto runs = static_cast<std::size_t>(
                        std::count_if(queued.begin(), queued.end(),
                                      [&](const Task& t) { return !t.list && t.dir == task.dir; }));
                    runsLeft[task.dir] = runs;
                    if (runs == 0) {
                        settings.recorded(task.dir, tree[task.dir]);
                    }
                } else if (--runsLeft[task.dir] == 0) {
                    settings.recorded(task.dir, tree[task.dir]);
                }
            }
            for (Task& t : queued) {
                pending.push_back(std::move(t));
                std::push_heap(pending.begin(), pending.end(), later);
            }
            if (queued.size() > 1 || busy == 0) {
                wake.notify_all();
            } else if (!queued.empty()) {
                wake.notify_one();
            }
        }
    };

    // The processors this process may run on, as for a compare.
    unsigned threads = settings.threads;
    if (threads == 0) {
        threads = std::clamp(UsableProcessorCount(), 1u, 16u);
    }
    // Each open holds a reference to its thread's credentials: a copy of its own for every
    // thread, so that they write no shared record (WorkerThreads.h). The pool gives its workers
    // theirs, and a descriptor table of their own where handles are descriptors, so that opening
    // and closing files on many threads takes no lock they share; the calling thread records too.
    UsePrivateCredentials();
    // The root is opened before any worker starts: every worker's table holds it.
    std::shared_ptr<IDirectory> rootDir;
    {
        int error = 0;
        rootDir = m_fs.OpenRoot(root, error);
        if (!rootDir) {
            fail(root, error != 0 ? error : ENOENT, true);
        }
    }
    if (rootDir) {
        CWorkerPool pool(m_bStop);
        CWorkerPool::CCrew crew(pool, m_fs.HandlesAreDescriptors()
                                          ? CWorkerPool::Setup::OwnTable
                                          : CWorkerPool::Setup::OwnCredentials);
        for (unsigned t = 1; t < threads; ++t) {
            if (!crew.Start([&worker, &rootDir](unsigned) { worker(rootDir); })) {
                break;  // no more threads to be had: the ones there record it all
            }
        }
        worker(rootDir);
        crew.Join();
        rootDir.reset();
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    // A listing or lookup that the process or the system failed recorded no answer about its
    // entry: the tree is not what is there.
    if (const int error = m_fs.SystemFailure(); error != 0) {
        throw CSystemFailure(error, m_fs.ErrorText(error));
    }
    return !failed;
}

}  // namespace brindlemark
