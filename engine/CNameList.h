#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemark {

// One element of a name list: a view of the list's own copy of the name, valid as long as the
// name is in the list (moving the list keeps it valid). In a list that ignores case an element
// may hold each root's spelling of one name: read them with CNameList::Spelling.
using CNameNode = std::string_view;

// A sorted set of names under the name order (NameOrder.h): no two names are equal. A list that
// ignores case (SetIgnoreCase) takes names that differ only in case for one name, orders them as
// CompareNamesIgnoringCase does, and keeps the spelling of each root (1, 2) that gave the name;
// but where one root gave two names that differ only in case (a folder that tells case apart),
// each spelling of that name, from either root, is a name of its own (PairedExactly).
//
// Insertions are appended and sorted in one batch the next time the list is read, so filling a
// list with n names costs O(n log n) however the names arrive; reading from the front is O(1).
// The names' bytes are kept one after the other in blocks the list owns, so a name costs its
// length and a view, not a string object and an allocation of its own.
class CNameList {
public:
    // How the caller runs the parts of a large sort or merge: it calls part(0) to
    // part(count - 1), each once, on workers of its own or in turn, and returns once all have
    // returned (what a part throws, it throws on). The list itself starts no thread: without a
    // runner, and for every read that sorts (begin, Contains...), it works in turn.
    using PartRunner =
        std::function<void(std::size_t count, const std::function<void(std::size_t)>& part)>;

    CNameList() = default;
    virtual ~CNameList() = default;
    CNameList(CNameList&&) noexcept = default;
    CNameList& operator=(CNameList&&) noexcept = default;

    // Takes names that differ only in case for one name (NamesEqualIgnoringCase) when
    // `ignore`, else only byte-equal names (the default). Set it while the list is empty.
    void SetIgnoreCase(bool ignore) { m_bIgnoreCase = ignore; }
    // True when the list takes names that differ only in case for one name.
    bool IgnoresCase() const { return m_bIgnoreCase; }

    // Adds a copy of `name` as root `nRoot` (1 or 2) spells it; when an equal name is present the
    // list keeps one. A list that ignores case keeps root one's spelling of it, and root two's
    // beside it where that differs; one that does not ignores `nRoot`. Returns the copy stored.
    std::string_view Insert(std::string_view name, int nRoot = 1);

    // The spelling of `node`, an element of this list, on root `nRoot` (1 or 2): that root's own
    // where it gave the name, else the other root's. Valid while `node` is.
    std::string_view Spelling(const CNameNode& node, int nRoot) const {
        return m_bIgnoreCase ? SpellingIgnoringCase(node, nRoot) : std::string_view(node);
    }

    // True when `node`, an element of this list, is one of the spellings of a name that a root
    // gave in two: it is paired byte for byte, spelled so on both roots.
    bool PairedExactly(const CNameNode& node) const;

    // Adds every name of `other` (which must ignore case as this list does) and leaves it empty:
    // the names already present stay, and a name equal to one of them is dropped (where the list
    // ignores case, the spellings are merged as Insert does; where it does not, equal names are
    // byte-equal, and the copies kept may be `other`'s). Into an empty list it is a move;
    // otherwise it costs O(n + m) beyond sorting `other`, and only the names not present yet are
    // copied. `run` runs the parts of a large merge (PartRunner).
    void Merge(CNameList&& other, const PartRunner& run = {});

    // Sorts what was inserted now rather than at the next read: for a list filled on one thread
    // and merged on another under a lock. `run` runs the parts of a large sort (PartRunner).
    void SortNow(const PartRunner& run = {}) { Normalize(run); }

    // True when a name equal to `name` is present.
    bool Contains(std::string_view name);

    // Removes the first (smallest) name and returns it (root one's spelling, where the list keeps
    // two); returns the empty string when the list is
    // empty, and then changes nothing.
    std::string PopFront();

    // True when no name is present.
    bool IsEmpty() const { return m_names.size() == m_nFront; }

    // Number of names present.
    std::size_t Size();

    // Removes every name and gives back the memory, once nothing shares it (ShareStorage).
    void Clear();

    // The bytes of the names stored so far and of those stored later, kept for as long as the
    // pointer is held, even once the list is cleared or destroyed: for a thread that reads the
    // names while the list goes on. Stored names follow one another in the storage, each with a
    // NUL after it (ForEachStored). A list whose storage was shared keeps it, and its copies of
    // the names, where it is merged with one whose storage was not (Merge): a name's address
    // then names it for whoever keeps something beside the names.
    std::shared_ptr<const void> ShareStorage();
    // True when ShareStorage gave the storage out since the list was last cleared.
    bool Shared() const { return m_bShared; }

    // Calls `visit(name)` for each name stored from `first` up to `last`, in the order they were
    // inserted: `first` is a name's first byte and `last` one past another one's NUL, both in one
    // block of a list that does not ignore case.
    template <class Visit>
    static void ForEachStored(const char* first, const char* last, Visit visit) {
        while (first < last) {
            const std::string_view name(first);
            visit(name);
            first += name.size() + 1;  // and its NUL
        }
    }

    // The names in ascending order, for reading; valid until the next change.
    const CNameNode* begin();
    const CNameNode* end();

private:
    void Normalize(const PartRunner& run = {});
    // A copy of `name` in the list's blocks, followed by a NUL.
    std::string_view Store(std::string_view name);
    // Normalize's merge of equal names where the list ignores case.
    void MergeIgnoringCase(std::vector<CNameNode>::iterator first);
    static std::string_view SpellingIgnoringCase(const CNameNode& node, int nRoot);

    std::vector<CNameNode> m_names;  // [m_nFront, m_nSorted) sorted, the rest appended since
    // The names' bytes; shared with the readers ShareStorage gave it to.
    std::shared_ptr<std::vector<std::unique_ptr<char[]>>> m_blocks;
    std::size_t m_nBlockSize = 0;  // the size of the last block
    std::size_t m_nBlockLeft = 0;  // its free bytes, at its end
    std::size_t m_nFront = 0;
    std::size_t m_nSorted = 0;
    // Where the list ignores case, an element is root one's spelling, then, where root two's
    // differs, '\0' and root two's; a name only root two gave is '\0' and its spelling; a name
    // paired byte for byte is two NULs and its spelling. No name holds a NUL byte on any file
    // system.
    bool m_bIgnoreCase = false;
    bool m_bShared = false;  // ShareStorage gave the storage out
};

}  // namespace brindlemark
