/*
 * Names of one listing are gathered into runs that lie back to back in memory; once enough files
 * are counted, each run goes to a callback, whose receiver can set marks while the listing still
 * goes on. Finish then sorts the runs by address, and Same and Prefetch use that index to get from
 * a name's address to its bit, so Finish must have returned first.
 */
#include "LargeListing.h"

#include <algorithm>

namespace brindlemark {

namespace {

// The most names of a large directory handed on in one run (CTreeScan::SetLargeListing).
constexpr std::size_t kLargeRun = 256;

// The pages of CListingMarks::m_pages, and the most of them for each run: a table any larger
// (runs scattered over the address space) is not made, and a binary search finds the run.
constexpr unsigned kPageShift = 12;
constexpr std::size_t kPagesPerRun = 8;

// std::less orders pointers into different blocks too, where a plain < gives no dependable order.
bool Before(const char* a, const char* b) {
    return std::less<const char*>()(a, b);
}

std::uintptr_t Address(const char* at) {
    return reinterpret_cast<std::uintptr_t>(at);
}

}  // namespace

// One bit per byte, rounded up to whole words: 65 bytes take 2. The atomic words start at zero, so
// no name counts as the same yet.
CListingMarks::CRun::CRun(const char* first, const char* last, CListingMarks& marks)
    : m_pFirst(first),
      m_pLast(last),
      m_regular((static_cast<std::size_t>(last - first) + 63) / 64),
      m_same(std::make_unique<std::atomic<std::uint64_t>[]>(m_regular.size())),
      m_marks(marks) {}

void CListingMarks::CRun::MarkSame(std::string_view name) {
    const std::size_t at = Offset(name);
    // Names can share a word, so the bit is set atomically: a name at offset 70 sets bit 6 of word
    // 1.
    m_same[at / 64].fetch_or(std::uint64_t{1} << (at % 64), std::memory_order_seq_cst);
    if (!m_marks.m_bAnyMarked.load(std::memory_order_relaxed)) {
        m_marks.m_bAnyMarked.store(true, std::memory_order_release);
    }
    // Only a mark that finds NoteRead already called raises this flag; while it is down,
    // SameSinceRead answers false after the read without looking for the bit.
    if (m_marks.m_bRead.load() && !m_marks.m_bMarkedAfterRead.load(std::memory_order_relaxed)) {
        m_marks.m_bMarkedAfterRead.store(true);
    }
}

CListingMarks::Mark CListingMarks::Find(const char* at) const {
    if (m_byAddress.empty() || Before(at, m_byAddress.front().first) ||
        !Before(at, m_byAddress.back().last)) {
        return Mark{};
    }
    std::size_t i;
    if (!m_pages.empty()) {
        i = m_pages[(Address(at) - m_nBase) >> kPageShift];
        // The page's entry may be a run that ends before `at`. The walk needs no bound, since `at`
        // lies before the last run's end.
        while (!Before(at, m_byAddress[i].last)) {
            ++i;
        }
    } else {
        // The last run starting at or before `at`; the check against the first run's start keeps
        // the - 1 from going below zero.
        i = static_cast<std::size_t>(std::upper_bound(m_byAddress.begin(), m_byAddress.end(), at,
                                                      [](const char* a, const Span& span) {
                                                          return Before(a, span.first);
                                                      }) -
                                     m_byAddress.begin() - 1);
    }
    const Span& span = m_byAddress[i];
    // An address in a gap between two runs belongs to neither.
    if (Before(at, span.first) || !Before(at, span.last)) {
        return Mark{};
    }
    const auto offset = static_cast<std::size_t>(at - span.first);
    return Mark{span.same + offset / 64, static_cast<unsigned>(offset % 64)};
}

bool CListingMarks::Same(std::string_view name) const {
    if (!m_bAnyMarked.load(std::memory_order_acquire)) {
        return false;  // a listing whose tests ahead found nothing the same, or made none
    }
    const Mark mark = Find(name.data());
    return mark.word && (mark.word->load(std::memory_order_acquire) >> mark.bit & 1) != 0;
}

void CListingMarks::Prefetch(std::string_view name) const {
    if (!m_bAnyMarked.load(std::memory_order_relaxed)) {
        return;
    }
    if (const Mark mark = Find(name.data()); mark.word) {
        __builtin_prefetch(mark.word);
    }
}

// The callback, `name` and `names` are not copied, so they must outlive this object.
CLargeListing::CLargeListing(const std::function<void(CListedRun&&)>* listed, std::size_t from,
                             std::uint32_t parent, const std::string& name, CNameList& names)
    : m_pListed(listed && *listed ? listed : nullptr),
      m_nFrom(std::max<std::size_t>(from, 1)),
      m_nParent(parent),
      m_name(name),
      m_names(names) {}

void CLargeListing::Stored(std::string_view stored, bool isRegular) {
    if (!m_pListed) {
        return;
    }
    if (stored.find('\0') != std::string_view::npos) {
        // No file system gives such a name, and the runs are read up to each name's NUL:
        // the rest of this listing is not handed on.
        if (m_run.first) {
            Close();
        }
        // Finish still returns the marks of runs handed on before this.
        m_pListed = nullptr;
        return;
    }
    const char* const at = stored.data();
    if (m_run.first && at != m_run.last) {
        Close();  // a block of its own: runs never span two
    }
    if (!m_run.first) {
        m_run.first = at;
    }
    m_run.regular[m_nInRun] = isRegular;
    m_run.last = at + stored.size() + 1;
    ++m_nFiles;
    // 256 names fill the run's bitset. With m_nFrom 1000 and all names back to back, three runs of
    // 256 wait in m_early; the 1000th file closes one of 232, and all four go out.
    if (++m_nInRun == kLargeRun || m_nFiles == m_nFrom) {
        Close();
    }
}

std::shared_ptr<const CListingMarks> CLargeListing::Finish() {
    if (m_pListed && m_run.first && m_nFiles >= m_nFrom) {
        Close();
    }
    if (!m_marks) {
        return nullptr;
    }
    std::vector<CListingMarks::Span>& byAddress = m_marks->m_byAddress;
    byAddress.reserve(m_marks->m_runs.size());
    for (const auto& run : m_marks->m_runs) {
        byAddress.push_back(CListingMarks::Span{run->m_pFirst, run->m_pLast, run->m_same.get()});
    }
    std::sort(byAddress.begin(), byAddress.end(),
              [](const CListingMarks::Span& a, const CListingMarks::Span& b) {
                  return Before(a.first, b.first);
              });
    const std::uintptr_t base = Address(byAddress.front().first);
    const std::size_t pages = ((Address(byAddress.back().last) - base) >> kPageShift) + 1;
    // Two runs may spread over 16 pages at most; beyond that m_pages stays empty, which sends Find
    // to its binary search.
    if (pages <= kPagesPerRun * byAddress.size()) {
        m_marks->m_nBase = base;
        m_marks->m_pages.resize(pages);
        std::uint32_t run = 0;
        for (std::size_t page = 0; page < pages; ++page) {
            const std::uintptr_t start = base + (page << kPageShift);
            // Page starts only grow, so one pass over the runs serves. The bound matters where the
            // bytes end on a page start: a single run of 4096 bytes gives 2 pages, and the second
            // keeps run 0.
            while (run + 1 < byAddress.size() && start >= Address(byAddress[run].last)) {
                ++run;
            }
            m_marks->m_pages[page] = run;
        }
    }
    return std::move(m_marks);
}

// ForEachStored visits names in the order Stored counted them, so k picks the right bit. m_regular
// is not atomic, so it is filled before the run is handed on.
std::unique_ptr<CListingMarks::CRun> CLargeListing::MakeRun(const Stretch& stretch,
                                                            CListingMarks& marks) {
    auto run = std::make_unique<CListingMarks::CRun>(stretch.first, stretch.last, marks);
    std::size_t k = 0;
    CNameList::ForEachStored(stretch.first, stretch.last, [&](std::string_view name) {
        if (stretch.regular[k++]) {
            const std::size_t at = run->Offset(name);
            run->m_regular[at / 64] |= std::uint64_t{1} << (at % 64);
        }
    });
    return run;
}

void CLargeListing::Close() {
    if (m_nFiles < m_nFrom) {
        m_early.push_back(m_run);
    } else {
        if (!m_marks) {
            m_marks = std::make_shared<CListingMarks>();
            m_marks->m_storage = m_names.ShareStorage();
            for (const Stretch& early : m_early) {
                Hand(early);
            }
            m_early.clear();
        }
        Hand(m_run);
    }
    // Null means no run is open; Stored tests it before m_run.last, which keeps its old value.
    m_run.first = nullptr;
    m_nInRun = 0;
    m_run.regular.reset();
}

void CLargeListing::Hand(const Stretch& stretch) {
    m_marks->m_runs.push_back(MakeRun(stretch, *m_marks));
    // This pointer stays good as m_runs grows, since the vector holds owners and not the runs
    // themselves.
    CListingMarks::CRun* const run = m_marks->m_runs.back().get();
    (*m_pListed)(CListedRun{m_nParent, m_name, m_marks, run, run->First(), run->Last()});
}

}  // namespace brindlemark
