#include "CMoveDetector.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "CWorkerPool.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "platform/Processors.h"

namespace brindlemark {

namespace {

// The open directories from a root down to the directory of the file read last, so that the
// next file in the same directory, or near it, reaches its own through the common part.
class CDirChain {
public:
    // The directory `dir` ('/' between its components, "" for the root itself) below the root
    // `root` of `fs`, reached one component at a time; null when it cannot be opened.
    IDirectory* Open(IFileSystem& fs, std::string_view root, std::string_view dir) {
        if (&fs != m_fs || root != m_root) {
            m_fs = &fs;
            m_root.assign(root);
            m_names.clear();
            m_dirs.clear();
        }
        std::vector<std::string_view> names;
        for (std::size_t at = 0; !dir.empty() && at <= dir.size();) {
            const std::size_t slash = std::min(dir.find('/', at), dir.size());
            names.push_back(dir.substr(at, slash - at));
            at = slash + 1;
        }
        std::size_t common = 0;
        while (common < names.size() && common < m_names.size() &&
               names[common] == m_names[common]) {
            ++common;
        }
        m_names.resize(common);
        if (m_dirs.size() > common + 1) {
            m_dirs.resize(common + 1);
        }
        if (m_dirs.empty()) {
            int error = 0;
            std::unique_ptr<IDirectory> opened = fs.OpenRoot(m_root, error);
            if (!opened) {
                return nullptr;
            }
            m_dirs.push_back(std::move(opened));
        }
        for (std::size_t i = common; i < names.size(); ++i) {
            std::unique_ptr<IDirectory> opened = m_dirs.back()->OpenDirectory(names[i]);
            if (!opened) {
                return nullptr;
            }
            m_names.emplace_back(names[i]);
            m_dirs.push_back(std::move(opened));
        }
        return m_dirs.back().get();
    }

private:
    const IFileSystem* m_fs = nullptr;
    std::string m_root;
    std::vector<std::string> m_names;                 // the components below the root
    std::vector<std::unique_ptr<IDirectory>> m_dirs;  // the root, then one for each name
};

// The digest of the file `name` of `dir`, which its row found a regular file of `size` bytes;
// empty when it is no longer that, cannot be read, or `stop` came.
std::string DigestOf(IDirectory& dir, std::string_view name, std::uint64_t size,
                     HashAlgorithm algorithm, const std::atomic<bool>& stop,
                     std::uint64_t& bytesRead) {
    EntryInfo info;
    bool found = false;
    const std::unique_ptr<IFileReader> reader = dir.LookupAndOpen(name, 0, info, found);
    if (!reader || info.kind != EntryKind::Regular || info.size != size) {
        return {};
    }
    HashAlgorithm recorded = algorithm;
    std::string digest;
    if (reader->RecordedDigest(recorded, digest)) {
        return recorded == algorithm ? digest : std::string();
    }
    const HashOutcome outcome = HashContent(*reader, algorithm, size, stop, digest);
    bytesRead += outcome.length;
    if (outcome.readError != 0 || outcome.stopped || outcome.tooLong || outcome.length != size) {
        return {};
    }
    return digest;
}

}  // namespace

CMoveDetector::CMoveDetector(IResultSink& target, IFileSystem& one, IFileSystem& two,
                             HashAlgorithm algorithm)
    : m_target(target), m_fsOne(one), m_fsTwo(two), m_algorithm(algorithm) {}

CMoveDetector::~CMoveDetector() = default;

bool CMoveDetector::IsCandidate(const CResultRow& row) {
    if (row.kind != RowKind::File) {
        return false;
    }
    if (row.text == RowText::FileTwoMissing) {
        return row.entryOne.found && row.entryOne.hasSize && row.entryOne.size > 0;
    }
    // The comparer looks up no further once root one has no such file: its size is for
    // FindMoves to look up.
    return row.text == RowText::FileOneMissing;
}

std::uint32_t CMoveDetector::RootIndex(std::string_view root) {
    // The rows of a run share their roots: the last one is nearly always the one.
    for (std::size_t i = m_roots.size(); i-- > 0;) {
        if (m_roots[i] == root) {
            return static_cast<std::uint32_t>(i);
        }
    }
    m_roots.emplace_back(root);
    return static_cast<std::uint32_t>(m_roots.size() - 1);
}

bool CMoveDetector::AppendRow(const CResultRow& row) {
    if (!m_bHolding && !IsCandidate(row)) {
        return m_target.AppendRow(row);
    }
    m_bHolding = true;
    CHeldRow& held = m_held.emplace_back();
    held.rootOne = RootIndex(row.rootOne);
    held.rootTwo = RootIndex(row.rootTwo);
    held.relative.assign(row.relative);
    held.relativeTwo.assign(row.relativeTwo);
    held.row = row;
    held.row.rootOne = held.row.rootTwo = held.row.relative = held.row.relativeTwo = {};
    return true;
}

bool CMoveDetector::Flush() {
    return m_target.Flush();
}

void CMoveDetector::ForEachFile(
    std::vector<CReadJob>& jobs, const std::atomic<bool>& stop,
    const std::function<void(CReadJob&, IDirectory&, std::string_view, std::uint64_t&)>& visit) {
    // Neighbouring files in runs, so that a thread's directory chain serves the run.
    constexpr std::size_t kRun = 32;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytesRead{0};
    const auto work = [&] {
        CDirChain chains[2];
        std::uint64_t bytes = 0;
        for (;;) {
            const std::size_t start = next.fetch_add(kRun, std::memory_order_relaxed);
            if (start >= jobs.size()) {
                break;
            }
            for (std::size_t j = start; j < std::min(start + kRun, jobs.size()); ++j) {
                if (stop.load(std::memory_order_relaxed)) {
                    break;
                }
                CReadJob& job = jobs[j];
                const CHeldRow& held = m_held[job.held];
                const std::string_view path =
                    job.side == 2 && !held.relativeTwo.empty() ? held.relativeTwo : held.relative;
                const std::size_t slash = path.rfind('/');
                const std::string_view dir =
                    slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
                const std::string_view name =
                    slash == std::string_view::npos ? path : path.substr(slash + 1);
                IFileSystem& fs = job.side == 1 ? m_fsOne : m_fsTwo;
                const std::string& root = m_roots[job.side == 1 ? held.rootOne : held.rootTwo];
                if (IDirectory* parent = chains[job.side - 1].Open(fs, root, dir)) {
                    visit(job, *parent, name, bytes);
                }
            }
        }
        bytesRead.fetch_add(bytes, std::memory_order_relaxed);
    };
    const std::size_t runs = (jobs.size() + kRun - 1) / kRun;
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
        m_nThreads != 0 ? m_nThreads : std::clamp(UsableProcessorCount(), 1u, 8u), runs));
    CWorkerPool pool(stop);
    pool.RunParts(threads, [&work](std::size_t) { work(); });
    m_nBytesRead += bytesRead.load(std::memory_order_relaxed);
}

void CMoveDetector::FindMoves(const std::atomic<bool>& stop) {
    std::vector<CReadJob> jobs;     // the files of both sides that could pair
    std::vector<CReadJob> lookups;  // root two's, whose sizes are not known yet
    for (std::size_t i = 0; i < m_held.size(); ++i) {
        const CResultRow& row = m_held[i].row;
        if (IsCandidate(row)) {
            if (row.text == RowText::FileTwoMissing) {
                jobs.push_back({i, 1, row.entryOne.size, {}});
            } else {
                lookups.push_back({i, 2, 0, {}});
            }
        }
    }
    if (jobs.empty() || lookups.empty()) {
        return;
    }
    ForEachFile(lookups, stop,
                [this](CReadJob& job, IDirectory& dir, std::string_view name, std::uint64_t&) {
                    EntryInfo info;
                    if (dir.Lookup(name, 0, info) && info.kind == EntryKind::Regular) {
                        job.size = info.size;
                        CRowEntry& entry = m_held[job.held].entryTwo;
                        entry.found = entry.hasSize = true;
                        entry.size = info.size;
                        entry.modificationTime = info.modificationTime;
                    }
                });
    for (const CReadJob& job : lookups) {
        if (job.size > 0) {
            jobs.push_back(job);
        }
    }
    // Only the sizes found on both sides can pair.
    std::sort(jobs.begin(), jobs.end(), [](const CReadJob& a, const CReadJob& b) {
        return std::tie(a.size, a.side) < std::tie(b.size, b.side);
    });
    std::vector<CReadJob> reads;
    for (std::size_t i = 0; i < jobs.size();) {
        std::size_t end = i;
        while (end < jobs.size() && jobs[end].size == jobs[i].size) {
            ++end;
        }
        if (jobs[i].side == 1 && jobs[end - 1].side == 2) {
            reads.insert(reads.end(), jobs.begin() + static_cast<std::ptrdiff_t>(i),
                         jobs.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = end;
    }
    // In the rows' order within each side, so that a reader's directories follow one another.
    std::sort(reads.begin(), reads.end(), [](const CReadJob& a, const CReadJob& b) {
        return std::tie(a.side, a.held) < std::tie(b.side, b.held);
    });
    ForEachFile(reads, stop,
                [&](CReadJob& job, IDirectory& dir, std::string_view name, std::uint64_t& bytes) {
                    job.digest = DigestOf(dir, name, job.size, m_algorithm, stop, bytes);
                });
    if (stop.load(std::memory_order_relaxed)) {
        return;
    }

    // A content that the two sides hold once each is a move; any other stays as it is.
    std::sort(reads.begin(), reads.end(), [](const CReadJob& a, const CReadJob& b) {
        return std::tie(a.size, a.digest, a.side) < std::tie(b.size, b.digest, b.side);
    });
    for (std::size_t i = 0; i < reads.size();) {
        std::size_t end = i;
        while (end < reads.size() && reads[end].size == reads[i].size &&
               reads[end].digest == reads[i].digest) {
            ++end;
        }
        if (!reads[i].digest.empty() && end - i == 2 && reads[i].side == 1 &&
            reads[i + 1].side == 2) {
            m_held[reads[i].held].partner = static_cast<std::int64_t>(reads[i + 1].held);
            m_held[reads[i + 1].held].partner = static_cast<std::int64_t>(reads[i].held);
            ++m_nMoves;
        }
        i = end;
    }
}

bool CMoveDetector::Emit(bool paired) {
    bool ok = true;
    // A row counts as handed on before the target takes it: a target that throws gets no row
    // twice from a Release that follows.
    while (ok && m_nEmitted < m_held.size()) {
        const CHeldRow& held = m_held[m_nEmitted++];
        CResultRow row = held.row;
        row.rootOne = m_roots[held.rootOne];
        row.rootTwo = m_roots[held.rootTwo];
        row.relative = held.relative;
        row.relativeTwo = held.relativeTwo;
        if (paired && held.partner >= 0) {
            if (row.text == RowText::FileOneMissing) {
                continue;  // given with its old place
            }
            const CHeldRow& to = m_held[static_cast<std::size_t>(held.partner)];
            row.rootTwo = m_roots[to.rootTwo];
            row.relativeTwo = to.relativeTwo.empty() ? to.relative : to.relativeTwo;
            row.text = RowText::FileMoved;
            row.icon = ICON_FILE;
            row.op = RowOp::Difference;
            row.place = RowPlace::Both;
            row.entryTwo = to.entryTwo;
        }
        ok = m_target.AppendRow(row);
    }
    m_held.clear();
    m_roots.clear();
    m_nEmitted = 0;
    m_bHolding = false;
    return m_target.Flush() && ok;
}

bool CMoveDetector::Finish(const std::atomic<bool>& stop) {
    m_nMoves = 0;
    FindMoves(stop);
    if (stop.load(std::memory_order_relaxed)) {
        m_nMoves = 0;
        return Emit(false);
    }
    return Emit(true);
}

bool CMoveDetector::Release() {
    m_nMoves = 0;
    return Emit(false);
}

}  // namespace brindlemark
