#include "CNameList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#include "NameOrder.h"

namespace brindlemark {

namespace {

// The smallest and the largest block the names are stored in; blocks grow with the list.
constexpr std::size_t kFirstBlock = 256;
constexpr std::size_t kLargestBlock = 64 * 1024;

// Eight bytes of `name` from `depth` on, folded as the name order folds them, big-endian, 0 past
// the end of the name: comparing two keys compares those bytes of the two names. The name holds
// at least `depth` bytes, and a NUL follows its last (Store).
std::uint64_t KeyAt(const char* name, std::size_t depth) {
    std::uint64_t key = 0;
    std::size_t i = 0;
    for (const char* c = name + depth; i < 8 && *c != 0; ++i, ++c) {
        key = (key << 8) | FoldAscii(static_cast<unsigned char>(*c));
    }
    return i == 0 ? 0 : key << (8 * (8 - i));
}

// Sixteen bytes an element: the key and the name's first byte, as every name the list stores is
// followed by a NUL (Store) and, sorted on this key, holds none (the lists that hold two
// spellings apart by a NUL do not come here).
struct Keyed {
    std::uint64_t key;
    const char* name;
};

bool FullNameLess(const Keyed& a, const Keyed& b) {
    return CompareNames(a.name, b.name) < 0;
}

void SortOnKeys(Keyed* first, Keyed* last, std::size_t depth, const CNameList::PartRunner* parts);

// Runs `part(0)` to `part(count - 1)` through the caller's `run`, or in turn without one.
void RunParts(const CNameList::PartRunner* run, std::size_t count,
              const std::function<void(std::size_t)>& part) {
    if (run && *run) {
        (*run)(count, part);
        return;
    }
    for (std::size_t p = 0; p < count; ++p) {
        part(p);
    }
}

// Sorts `[first, last)` on the keys alone. A large range is first split in place at keys taken
// from a sample, and the parts are sorted as parts of their own, which the caller's `run` may
// run at once: on 1,000,000 names the sort on keys is most of a sort's time.
void SortByKey(Keyed* first, Keyed* last, const CNameList::PartRunner* run) {
    const auto less = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
    constexpr std::size_t kParallelFrom = 256 * 1024;
    constexpr std::size_t kParts = 4;
    constexpr std::size_t kSample = 256;
    const auto n = static_cast<std::size_t>(last - first);
    if (n < kParallelFrom || !run || !*run) {
        std::sort(first, last, less);
        return;
    }
    std::uint64_t sample[kSample];
    for (std::size_t i = 0; i < kSample; ++i) {
        sample[i] = first[i * (n / kSample)].key;
    }
    std::sort(sample, sample + kSample);
    // Equal keys go to one part, so that a run of them never straddles two.
    Keyed* bounds[kParts + 1] = {first};
    bounds[kParts] = last;
    for (std::size_t p = 1; p < kParts; ++p) {
        const std::uint64_t split = sample[p * kSample / kParts];
        bounds[p] =
            std::partition(bounds[p - 1], last, [split](const Keyed& k) { return k.key < split; });
    }
    RunParts(run, kParts,
             [&bounds, less](std::size_t p) { std::sort(bounds[p], bounds[p + 1], less); });
}

// Sorts a run of names whose keys at `depth` are equal.
void SortRun(Keyed* first, Keyed* last, std::size_t depth, const CNameList::PartRunner* run) {
    if ((first->key & 0xFF) == 0) {
        std::sort(first, last, FullNameLess);  // ended there: equal folded, byte order decides
    } else {
        SortOnKeys(first, last, depth + 8, run);
    }
}

// Sorts `[first, last)`, names whose first `depth` bytes are equal folded and present, on the
// bytes after them, eight at a time: a run of equal keys is sorted on the next eight bytes, so
// that only names equal folded to their end are compared in full. Every run but the largest is
// sorted by a call of its own and the largest by the loop, so that calls nest at most log2(n)
// deep however long the names are.
void SortOnKeys(Keyed* first, Keyed* last, std::size_t depth, const CNameList::PartRunner* parts) {
    while (last - first > 1) {
        if (last - first < 16) {
            std::sort(first, last, FullNameLess);
            return;
        }
        // The bytes every name of the run shares decide nothing: skip them.
        for (;; ++depth) {
            const char c = first->name[depth];
            const Keyed* k = first + 1;
            while (k != last && k->name[depth] == c) {
                ++k;
            }
            if (c == 0 || k != last) {
                break;
            }
        }
        for (Keyed* k = first; k != last; ++k) {
            k->key = KeyAt(k->name, depth);
        }
        SortByKey(first, last, parts);
        Keyed* largest = nullptr;
        Keyed* largestEnd = nullptr;
        for (Keyed* run = first; run != last;) {
            Keyed* end = run + 1;
            while (end != last && end->key == run->key) {
                ++end;
            }
            if (end - run > 1) {
                if (largest == nullptr) {
                    largest = run;
                    largestEnd = end;
                } else if (end - run > largestEnd - largest) {
                    SortRun(largest, largestEnd, depth, parts);
                    largest = run;
                    largestEnd = end;
                } else {
                    SortRun(run, end, depth, parts);
                }
            }
            run = end;
        }
        if (largest == nullptr) {
            return;
        }
        if ((largest->key & 0xFF) == 0) {
            std::sort(largest, largestEnd, FullNameLess);
            return;
        }
        first = largest;
        last = largestEnd;
        depth += 8;
    }
}

// Sorts `names` in the name order. A comparison that reads both names' bytes is a cache miss
// or two once the names outnumber the cache, so large lists are sorted on keys of eight bytes
// of each name, folded as the order folds them (SortOnKeys). Drops the copies of a name and
// returns the end of what is left.
CNameNode* SortNames(CNameNode* first, CNameNode* last, const CNameList::PartRunner* run) {
    if (last - first < 4096) {
        std::sort(first, last, NameLess());
        return std::unique(first, last);
    }
    // A listing's names come with the directory's own entry, ".", which shares no prefix with
    // them: it is set aside, so that the keys start after the prefix the names share.
    CNameNode* const dot = std::find(first, last, std::string_view("."));
    CNameNode* const end = dot == last ? last : last - 1;
    if (dot != last) {
        std::iter_swap(dot, end);
    }
    const auto count = static_cast<std::size_t>(end - first);
    std::vector<Keyed> keyed(count);
    for (std::size_t k = 0; k < count; ++k) {
        keyed[k] = Keyed{0, first[k].data()};
    }
    SortOnKeys(keyed.data(), keyed.data() + count, 0, run);
    // Equal names took the same keys all the way down, so only names whose last keys are equal
    // are compared for a copy to drop. Each name's length is read off its bytes, which now come
    // in random order: those a few places on are asked for meanwhile, as each is a cache miss.
    constexpr std::size_t kAhead = 16;
    CNameNode* kept = first;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) {
            __builtin_prefetch(keyed[k + kAhead].name);
        }
        if (k > 0 && keyed[k].key == keyed[k - 1].key &&
            std::strcmp(keyed[k].name, keyed[k - 1].name) == 0) {
            continue;
        }
        *kept++ = std::string_view(keyed[k].name);
    }
    if (dot == last) {
        return kept;
    }
    CNameNode* const at = std::lower_bound(first, kept, std::string_view("."), NameLess());
    if (at != kept && *at == ".") {
        return kept;
    }
    *kept = *end;  // the list's own ".", which the names kept do not reach
    std::rotate(at, kept, kept + 1);
    return kept + 1;
}

// An element of a list that ignores case whose name is paired byte for byte: two NULs, then the
// name, which both roots spell so.
bool IsExact(const CNameNode& node) {
    return node.size() >= 2 && node[0] == '\0' && node[1] == '\0';
}

// The two parts of an element of a list that ignores case: root one's spelling and root two's,
// either empty where that root did not give it (or, for root two, spells it as root one does);
// both the name of an element paired byte for byte.
struct Spellings {
    std::string_view one, two;
};

Spellings SplitSpellings(const CNameNode& node) {
    if (IsExact(node)) {
        return Spellings{node.substr(2), node.substr(2)};
    }
    const std::size_t nul = node.find('\0');
    if (nul == std::string_view::npos) {
        return Spellings{node, {}};
    }
    return Spellings{node.substr(0, nul), node.substr(nul + 1)};
}

// The name an element of a list that ignores case is ordered by: either of its spellings, as
// they are equal ignoring case.
std::string_view OrderKey(const CNameNode& node) {
    const std::size_t nul = node.find('\0');
    if (nul == std::string_view::npos) {
        return node;
    }
    if (nul == 0) {
        return node.substr(IsExact(node) ? 2 : 1);
    }
    return node.substr(0, nul);
}

// A plain name holds no NUL, so OrderKey gives it as it is: the same functor compares elements
// and the names searched for.
struct KeyLessIgnoringCase {
    bool operator()(const CNameNode& a, const CNameNode& b) const noexcept {
        return CompareNamesIgnoringCase(OrderKey(a), OrderKey(b)) < 0;
    }
};

// Of two spellings one root gave for one name (only a directory whose own names keep case gives
// two), the one kept: the non-empty one, else the smaller, so that the order of insertion does
// not matter.
std::string_view Kept(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return a.empty() ? b : a;
    }
    return CompareNames(a, b) <= 0 ? a : b;
}

// The most parts a merge of large lists is split into, and the names of `other` a part holds at
// least.
constexpr std::size_t kMergeParts = 4;
constexpr std::size_t kMergePartSize = 128 * 1024;

// Appends to `fresh` the names of [two, twoLast) that [one, oneLast) does not hold; both are
// sorted, and byte-equal names are the only equal ones. A second listing of a directory mostly
// adds nothing, so a name is first taken for the one beside it when their bytes are equal, and
// only compared in order where they differ.
void AppendFresh(const CNameNode* one, const CNameNode* oneLast, const CNameNode* two,
                 const CNameNode* twoLast, std::vector<CNameNode>& fresh) {
    // The names' bytes lie in the order they were listed, not in this one: each is a cache miss
    // in a large list, so those a few steps ahead are asked for while these are compared.
    constexpr std::ptrdiff_t kAhead = 16;
    while (two != twoLast) {
        if (one == oneLast) {
            fresh.insert(fresh.end(), two, twoLast);
            break;
        }
        if (oneLast - one > kAhead && twoLast - two > kAhead) {
            __builtin_prefetch(one[kAhead].data());
            __builtin_prefetch(two[kAhead].data());
        }
        if (*one == *two) {
            ++one;
            ++two;
            continue;
        }
        // Names that are not byte-equal are never equal in the order.
        if (CompareNames(*two, *one) < 0) {
            fresh.push_back(*two++);
        } else {
            ++one;
        }
    }
}

}  // namespace

std::string_view CNameList::Store(std::string_view name) {
    const std::size_t size = name.size() + 1;  // and a NUL after it
    if (size > m_nBlockLeft) {
        if (!m_blocks) {
            m_blocks = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
        }
        const std::size_t grown = m_blocks->empty() ? kFirstBlock : 2 * m_nBlockSize;
        m_nBlockSize = std::max(size, std::min(grown, kLargestBlock));
        m_blocks->push_back(std::make_unique_for_overwrite<char[]>(m_nBlockSize));
        m_nBlockLeft = m_nBlockSize;
    }
    char* const at = m_blocks->back().get() + (m_nBlockSize - m_nBlockLeft);
    std::copy(name.begin(), name.end(), at);
    at[name.size()] = '\0';
    m_nBlockLeft -= size;
    return std::string_view(at, name.size());
}

std::shared_ptr<const void> CNameList::ShareStorage() {
    if (!m_blocks) {
        m_blocks = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
    }
    m_bShared = true;
    return m_blocks;
}

std::string_view CNameList::Insert(std::string_view name, int nRoot) {
    if (m_bIgnoreCase && nRoot == 2) {
        std::string marked(1, '\0');
        marked += name;
        m_names.push_back(Store(marked));
    } else {
        m_names.push_back(Store(name));
    }
    return m_names.back();
}

std::string_view CNameList::SpellingIgnoringCase(const CNameNode& node, int nRoot) {
    const Spellings s = SplitSpellings(node);
    if (nRoot == 2) {
        return s.two.empty() ? s.one : s.two;
    }
    return s.one.empty() ? s.two : s.one;
}

bool CNameList::PairedExactly(const CNameNode& node) const {
    return m_bIgnoreCase && IsExact(node);
}

void CNameList::MergeIgnoringCase(std::vector<CNameNode>::iterator first) {
    // Names equal ignoring case lie together. They are one name, with each root's spelling,
    // unless one root gave two spellings of it (a folder that tells case apart holds both) or
    // an earlier merge found so: then each spelling is a name of its own, paired byte for byte,
    // so that no entry is left out for another's sake.
    std::vector<CNameNode> out;
    out.reserve(static_cast<std::size_t>(m_names.end() - first));
    std::vector<std::string_view> spellings;
    for (auto it = first; it != m_names.end();) {
        auto end = std::next(it);
        while (end != m_names.end() && NamesEqualIgnoringCase(OrderKey(*it), OrderKey(*end))) {
            ++end;
        }
        if (end - it == 1) {
            out.push_back(*it);
            it = end;
            continue;
        }
        bool exact = false;
        Spellings merged;
        spellings.clear();
        for (auto at = it; at != end; ++at) {
            const Spellings s = SplitSpellings(*at);
            exact = exact || IsExact(*at) ||
                    (!merged.one.empty() && !s.one.empty() && merged.one != s.one) ||
                    (!merged.two.empty() && !s.two.empty() && merged.two != s.two);
            merged = Spellings{Kept(merged.one, s.one), Kept(merged.two, s.two)};
            for (const std::string_view spelling : {s.one, s.two}) {
                if (!spelling.empty()) {
                    spellings.push_back(spelling);
                }
            }
        }
        std::string stored;
        if (exact) {
            std::sort(spellings.begin(), spellings.end(), NameLess());
            spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
            for (const std::string_view spelling : spellings) {
                stored.assign(2, '\0').append(spelling);
                out.push_back(Store(stored));  // the bytes viewed stay in their block until Clear
            }
        } else {
            if (merged.one.empty()) {
                stored.assign(1, '\0').append(merged.two);
            } else if (merged.two.empty() || merged.two == merged.one) {
                stored.assign(merged.one);
            } else {
                stored.assign(merged.one).append(1, '\0').append(merged.two);
            }
            out.push_back(Store(stored));
        }
        it = end;
    }
    m_names.erase(first, m_names.end());
    m_names.insert(m_names.end(), out.begin(), out.end());
}

void CNameList::Merge(CNameList&& other, const PartRunner& run) {
    other.Normalize(run);
    if (other.IsEmpty()) {
        other.Clear();
        return;
    }
    Normalize(run);
    if (IsEmpty()) {
        *this = std::move(other);
        other.Clear();
        return;
    }
    if (m_bIgnoreCase) {
        // Each root's spelling is kept: every name goes in, and the next read merges them.
        for (std::size_t i = other.m_nFront; i < other.m_names.size(); ++i) {
            m_names.push_back(Store(other.m_names[i]));
        }
        other.Clear();
        return;
    }
    // Both hold byte-equal names only, so either's copy of a name will do: the one whose
    // storage others read keeps its copies, which they know by their addresses.
    if (other.m_bShared && !m_bShared) {
        std::swap(*this, other);
    }
    // Only the names not present yet are kept. A large pair of lists is split at names of
    // `other` into parts that hold the same span of names on both sides, each looked through as
    // a part of its own, which `run` may run at once: the comparisons wait for memory far more
    // than for the processor.
    const CNameNode* const oneFirst = m_names.data() + m_nFront;
    const CNameNode* const oneLast = m_names.data() + m_names.size();
    const CNameNode* const twoFirst = other.m_names.data() + other.m_nFront;
    const CNameNode* const twoLast = other.m_names.data() + other.m_names.size();
    const std::size_t parts =
        run ? std::min<std::size_t>(kMergeParts - 1,
                                    static_cast<std::size_t>(twoLast - twoFirst) / kMergePartSize) +
                  1
            : 1;
    std::vector<CNameNode> fresh;
    if (parts == 1) {
        AppendFresh(oneFirst, oneLast, twoFirst, twoLast, fresh);
    } else {
        // The bounds of part p: [one[p], one[p + 1]) against [two[p], two[p + 1]).
        std::vector<const CNameNode*> one(parts + 1, oneFirst), two(parts + 1, twoFirst);
        one[parts] = oneLast;
        two[parts] = twoLast;
        for (std::size_t p = 1; p < parts; ++p) {
            two[p] = twoFirst + (twoLast - twoFirst) * static_cast<std::ptrdiff_t>(p) /
                                    static_cast<std::ptrdiff_t>(parts);
            one[p] = std::lower_bound(one[p - 1], oneLast, *two[p], NameLess());
        }
        std::vector<std::vector<CNameNode>> found(parts);
        RunParts(&run, parts, [&](std::size_t p) {
            AppendFresh(one[p], one[p + 1], two[p], two[p + 1], found[p]);
        });
        for (const std::vector<CNameNode>& part : found) {
            fresh.insert(fresh.end(), part.begin(), part.end());
        }
    }
    if (!fresh.empty()) {
        const std::size_t middle = m_names.size();
        for (const std::string_view name : fresh) {
            m_names.push_back(Store(name));
        }
        std::inplace_merge(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront),
                           m_names.begin() + static_cast<std::ptrdiff_t>(middle), m_names.end(),
                           NameLess());
        m_nSorted = m_names.size();
    }
    other.Clear();
}

void CNameList::Normalize(const PartRunner& run) {
    if (m_nFront > 0 && m_nFront * 2 >= m_names.size()) {
        m_names.erase(m_names.begin(), m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront));
        m_nSorted -= m_nFront;
        m_nFront = 0;
    }
    if (m_nSorted == m_names.size()) {
        return;
    }
    const auto first = m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront);
    const auto middle = m_names.begin() + static_cast<std::ptrdiff_t>(m_nSorted);
    if (m_bIgnoreCase) {
        std::sort(middle, m_names.end(), KeyLessIgnoringCase());
        std::inplace_merge(first, middle, m_names.end(), KeyLessIgnoringCase());
        MergeIgnoringCase(first);
        m_nSorted = m_names.size();
        return;
    }
    const CNameNode* const end =
        SortNames(m_names.data() + m_nSorted, m_names.data() + m_names.size(), &run);
    m_names.resize(static_cast<std::size_t>(end - m_names.data()));
    if (m_nSorted > m_nFront) {
        std::inplace_merge(first, middle, m_names.end(), NameLess());
        // Equal names are byte-equal, so it does not matter which copy stays (the other one's
        // bytes stay in their block until the list is cleared).
        m_names.erase(std::unique(first, m_names.end()), m_names.end());
    }
    m_nSorted = m_names.size();
}

bool CNameList::Contains(std::string_view name) {
    // A short unsorted tail is searched as it is, so that a caller who alternates Insert and
    // Contains does not pay a merge of the whole list for every lookup: the tail may grow to about
    // the square root of the list, which keeps both the scans and the merges sublinear per call.
    const std::size_t tail = m_names.size() - m_nSorted;
    const std::size_t sorted = m_nSorted - m_nFront;
    if (tail > 32 && tail * tail > sorted) {
        Normalize();
    }
    const auto sortedEnd = m_names.begin() + static_cast<std::ptrdiff_t>(m_nSorted);
    if (m_bIgnoreCase) {
        return std::binary_search(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront),
                                  sortedEnd, name, KeyLessIgnoringCase()) ||
               std::any_of(sortedEnd, m_names.end(), [name](const CNameNode& node) {
                   return NamesEqualIgnoringCase(OrderKey(node), name);
               });
    }
    return std::binary_search(m_names.begin() + static_cast<std::ptrdiff_t>(m_nFront), sortedEnd,
                              name, NameLess()) ||
           std::find(sortedEnd, m_names.end(), name) != m_names.end();
}

std::string CNameList::PopFront() {
    Normalize();
    if (IsEmpty()) {
        return std::string();
    }
    std::string name(m_bIgnoreCase ? SpellingIgnoringCase(m_names[m_nFront], 1)
                                   : m_names[m_nFront]);
    ++m_nFront;
    if (m_nFront == m_names.size()) {
        Clear();
    }
    return name;
}

std::size_t CNameList::Size() {
    Normalize();
    return m_names.size() - m_nFront;
}

void CNameList::Clear() {
    m_names = std::vector<CNameNode>();
    m_blocks.reset();
    m_bShared = false;
    m_nBlockSize = 0;
    m_nBlockLeft = 0;
    m_nFront = 0;
    m_nSorted = 0;
}

const CNameNode* CNameList::begin() {
    Normalize();
    return m_names.data() + m_nFront;
}

const CNameNode* CNameList::end() {
    Normalize();
    return m_names.data() + m_names.size();
}

}  // namespace brindlemark
