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

}  // namespace

CTreeRecorder::CTreeRecorder(IFileSystem& fs, std::atomic<bool>& stop) : m_fs(fs), m_bStop(stop) {}

bool CTreeRecorder::Run(const std::string& root, const Settings& settings, RecordedTree& tree,
                        RecordFailure& failure) {
    m_nEntries.store(0, std::memory_order_relaxed);
    m_nBytes.store(0, std::memory_order_relaxed);
    m_fs.ClearSystemFailure();
    // A directory to list (`handle` is its parent's, null for the root), or a run of a listed
    // directory's entries to look up and read (`handle` is the directory's own).
    struct Task {
        std::size_t dir;
        std::shared_ptr<IDirectory> handle;
        std::shared_ptr<const std::string> key;  // the directory's relative key, "Sub/Deep/"
        bool list;
        std::size_t begin = 0, end = 0;
        // For a run: which of the directory's entries its listing saw as regular files.
        std::shared_ptr<const std::vector<bool>> regular = nullptr;
    };
    tree.clear();
    tree.emplace_back();
    std::vector<Task> pending;
    pending.push_back(Task{0, nullptr, std::make_shared<const std::string>(), true});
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
    const auto list = [&](Task& task, std::vector<Task>& queued) {
        RecordedDir* rec;
        {
            std::lock_guard lock(mutex);
            rec = &tree[task.dir];
        }
        std::shared_ptr<IDirectory> dir;
        if (!task.handle) {
            int error = 0;
            dir = m_fs.OpenRoot(root, error);
            if (!dir) {
                fail(root, error != 0 ? error : ENOENT, true);
                return;
            }
            if (!dir->LookupSelf(kAllFields, rec->info)) {
                fail(root, ENOENT, true);
                return;
            }
        } else {
            if (!task.handle->Lookup(rec->name, kAllFields, rec->info) ||
                rec->info.kind != EntryKind::Directory) {
                rec->gone = true;
                return;
            }
            dir = task.handle->OpenDirectory(rec->name);
            task.handle.reset();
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
                queued.push_back(Task{index, dir, std::move(subKey), true});
            }
        }
        // Tasks are taken last queued first: the runs of this directory, then its
        // subdirectories in the order of their names, the order in which the file is written.
        std::reverse(queued.begin(), queued.end());
        for (std::size_t begin = 0; begin < rec->entries.size(); begin += kEntriesPerRun) {
            queued.push_back(Task{task.dir, dir, task.key, false, begin,
                                  std::min(begin + kEntriesPerRun, rec->entries.size()), regular});
        }
    };

    // Looks up and reads the entries of `task`'s run.
    const auto record = [&](const Task& task) {
        RecordedDir* rec;
        {
            std::lock_guard lock(mutex);
            rec = &tree[task.dir];
        }
        IDirectory& dir = *task.handle;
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
            // system keeps it from being spared): record the time a compare will find.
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

    auto worker = [&] {
        std::vector<Task> queued;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !pending.empty() || busy == 0 || stopped(); });
            if (pending.empty() || stopped()) {
                wake.notify_all();
                return;
            }
            Task task = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();
            queued.clear();
            try {
                if (task.list) {
                    list(task, queued);
                } else {
                    record(task);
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
            task.handle.reset();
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
    // theirs; the calling thread records too.
    UsePrivateCredentials();
    CWorkerPool pool(m_bStop);
    CWorkerPool::CCrew crew(pool, CWorkerPool::Setup::OwnCredentials);
    for (unsigned t = 1; t < threads; ++t) {
        if (!crew.Start([&worker](unsigned) { worker(); })) {
            break;  // no more threads to be had: the ones there record it all
        }
    }
    worker();
    crew.Join();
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
