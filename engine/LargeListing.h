#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CNameList.h"

namespace brindlemark {

// The marks of the names of one large listing, beside the names (which CNameList stores without
// any): for each name handed on, whether the listing saw a regular file (set by the lister before
// it hands the name on) and whether a test ahead found its pair the same (set by any thread).
// Each run handed on has a block of bits of its own, a bit for each byte of its names, so a mark
// is found from the address of the name's first byte: the names of the listing's list are its
// stored copies (CNameList::ShareStorage). Holding the marks keeps the names' bytes.
class CListingMarks {
public:
    // One run of stored names, [first, last): CNameList::ForEachStored.
    class CRun {
    public:
        CRun(const char* first, const char* last, CListingMarks& marks);
        const char* First() const { return m_pFirst; }
        const char* Last() const { return m_pLast; }
        // True when the listing saw `name`, a name of the run, as a regular file.
        bool Regular(std::string_view name) const {
            const std::size_t at = Offset(name);
            return (m_regular[at / 64] >> (at % 64) & 1) != 0;
        }
        // Marks `name`, a name of the run, found the same: any thread, and a thread that sees
        // the mark (Same) sees what the marking thread wrote before.
        void MarkSame(std::string_view name);

    private:
        friend class CLargeListing;
        std::size_t Offset(std::string_view name) const {
            return static_cast<std::size_t>(name.data() - m_pFirst);
        }

        const char* m_pFirst;
        const char* m_pLast;
        std::vector<std::uint64_t> m_regular;
        std::unique_ptr<std::atomic<std::uint64_t>[]> m_same;
        CListingMarks& m_marks;  // the listing's
    };

    // True when `name`, a name of the listing's list, was marked the same; false for a name that
    // no run handed on holds (one stored after the listing, or only the other root's). Only once
    // the listing ended (CLargeListing::Finish).
    bool Same(std::string_view name) const;
    // Asks for the mark of `name` to be read soon: for a reader of many names, a few ahead.
    void Prefetch(std::string_view name) const;
    // A reader that read the mark of every name once (Same) notes it here, before it hands on
    // what it learned; SameSinceRead then reads the marks only where one was set since.
    void NoteRead() const { m_bRead.store(true); }
    // Same(name) where NoteRead was not called; after it, true only where a name was marked
    // since, and quick where none was. (A mark may come just after either answer: the marks
    // only spare work, never decide a row.)
    bool SameSinceRead(std::string_view name) const {
        return (!m_bRead.load() || m_bMarkedAfterRead.load(std::memory_order_relaxed)) &&
               Same(name);
    }

private:
    friend class CLargeListing;
    // A run as the readers by name look for it: its bytes and its marks of being the same.
    struct Span {
        const char* first;
        const char* last;
        const std::atomic<std::uint64_t>* same;
    };
    // Where the mark of a name is: a word and its bit; no word where no run holds the name.
    struct Mark {
        const std::atomic<std::uint64_t>* word = nullptr;
        unsigned bit = 0;
    };
    // The mark of the name whose first byte is `at`.
    Mark Find(const char* at) const;

    std::shared_ptr<const void> m_storage;      // the names' bytes
    std::vector<std::unique_ptr<CRun>> m_runs;  // in listing order; never move
    std::vector<Span> m_byAddress;              // once the listing ended: by first byte
    // Where the runs lie close together: for each page of 4 KiB from m_nBase on, the first run
    // of m_byAddress that ends after its start, so that a name's run is found in a step or two.
    std::uintptr_t m_nBase = 0;
    std::vector<std::uint32_t> m_pages;
    mutable std::atomic<bool> m_bRead{false};  // NoteRead was called
    // Some name was marked the same: read-mostly, written once at most.
    std::atomic<bool> m_bAnyMarked{false};
    // A name was marked after NoteRead: read-mostly, written once at most.
    mutable std::atomic<bool> m_bMarkedAfterRead{false};
};

// A run of the file names one listing stored one after the other, in the order it met them:
// CNameList::ForEachStored from `first` to `last`, all names of `run`. `marks` keeps their
// bytes and their marks.
struct CListedRun {
    std::uint32_t parent = UINT32_MAX;  // the index node of the directory's parent
    std::string name;                   // the directory's own name; "" for a root
    std::shared_ptr<CListingMarks> marks;
    CListingMarks::CRun* run = nullptr;
    const char* first = nullptr;
    const char* last = nullptr;
};

// Hands on the names of one listing in runs as they are stored, once the directory proved large
// (CTreeScan::SetLargeListing): the runs met before are kept until then. Does nothing without a
// callback.
class CLargeListing {
public:
    CLargeListing(const std::function<void(CListedRun&&)>* listed, std::size_t from,
                  std::uint32_t parent, const std::string& name, CNameList& names);

    // The name `stored` was just stored in the list; the listing saw a regular file when
    // `isRegular` (CListingMarks::CRun::Regular).
    void Stored(std::string_view stored, bool isRegular);

    // The listing is complete: hands on the last run of a large directory. Returns the marks of
    // the names handed on, null where none were.
    std::shared_ptr<const CListingMarks> Finish();

private:
    void Close();
    // A run of names that are stored: which of them are regular files, in listing order.
    struct Stretch {
        const char* first;
        const char* last;
        std::bitset<256> regular;
    };
    static std::unique_ptr<CListingMarks::CRun> MakeRun(const Stretch& stretch,
                                                        CListingMarks& marks);
    void Hand(const Stretch& stretch);

    const std::function<void(CListedRun&&)>* m_pListed;
    std::size_t m_nFrom;
    std::uint32_t m_nParent;
    const std::string& m_name;
    CNameList& m_names;
    std::shared_ptr<CListingMarks> m_marks;  // once the directory proved large
    // The runs met before it proved large.
    std::vector<Stretch> m_early;
    // The run under way: its first name, one past its last name's NUL, its regular files.
    Stretch m_run{nullptr, nullptr, {}};
    std::size_t m_nInRun = 0;
    std::size_t m_nFiles = 0;
};

}  // namespace brindlemark
