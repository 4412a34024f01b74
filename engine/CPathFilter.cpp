/*
 * Turns parsed ignore rules into verdicts about single paths. Adding patterns appends rules to
 * m_patterns and then enters the new ones in m_lastByte, a bit table indexed by the last byte of a
 * name; the two must stay in step, since a bit's position is the rule's index. Decide takes
 * candidates from that table, newest rule first, and confirms each with MatchSegment on the name
 * alone or MatchPath on the whole path. The Excluded functions cut a path into directory key and
 * name and ask Decide, while DecideInScopes asks one filter after another, from the deepest
 * directory upwards.
 */
#include "CPathFilter.h"

#include <bit>

#include "NameOrder.h"
#include "ResultLine.h"

namespace brindlemark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Byte-equal, or ASCII-case-equal when `fold`. Names are short: a loop beats a call to memcmp.
inline bool EqualBytes(const char* a, const char* b, std::size_t n, bool fold) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // Folding is tried only once the raw bytes differ, so equal bytes cost one comparison in
        // either mode.
        if (x != y && (!fold || FoldAscii(x) != FoldAscii(y))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CPathFilter::Add(std::string_view pattern, bool include, std::string& error,
                      std::string_view source) {
    // The count has to be read before the parser appends. Indexing then follows the count rather
    // than the result, so a rule kept by a call that returns false is still entered.
    const std::size_t before = m_patterns.Count();
    const bool added = m_patterns.Add(pattern, include, error, source);
    IndexFrom(before);
    return added;
}

bool CPathFilter::AddLines(std::string_view text, std::string& error, std::string_view source) {
    const std::size_t before = m_patterns.Count();
    const bool added = m_patterns.AddLines(text, error, source);
    IndexFrom(before);
    return added;
}

std::size_t CPathFilter::AddGitLines(std::string_view text, std::string_view source) {
    const std::size_t before = m_patterns.Count();
    const std::size_t never = m_patterns.AddGitLines(text, source);
    IndexFrom(before);
    return never;
}

// `first` must be the number of rules already indexed: IndexRule adds at most one table per call,
// so rules have to arrive in ascending order without gaps.
void CPathFilter::IndexFrom(std::size_t first) {
    for (std::size_t index = first; index < m_patterns.Count(); ++index) {
        IndexRule(index);
    }
}

// Splits at the last '/': "Sub/Deep/a.txt" becomes key "Sub/Deep/" and name "a.txt". A leading '/'
// may stay in the key, because Decide drops it.
bool CPathFilter::Excluded(std::string_view relativePath, bool isDirectory) const {
    if (relativePath.ends_with('/')) {
        relativePath.remove_suffix(1);
        isDirectory = true;
    }
    const std::size_t slash = relativePath.rfind('/');
    if (slash == npos) {
        return ExcludedEntry({}, relativePath, isDirectory);
    }
    return ExcludedEntry(relativePath.substr(0, slash + 1), relativePath.substr(slash + 1),
                         isDirectory);
}

bool CPathFilter::ExcludedEntry(std::string_view directoryKey, std::string_view name,
                                bool isDirectory) const {
    // Included and None both come out as false; a caller that must tell a re-include from no match
    // needs Decide.
    return Decide(directoryKey, name, isDirectory).verdict == CPathMatch::Verdict::Excluded;
}

CPathMatch CPathFilter::Decide(std::string_view directoryKey, std::string_view name,
                               bool isDirectory) const {
    // Besides being the rule for the root, this keeps name.back() below from reading an empty
    // view.
    if (name.empty()) {
        return {};
    }
    if (directoryKey.starts_with('/')) {
        directoryKey.remove_prefix(1);
    }
    // The candidates from the last rule back: the first that matches decides.
    const auto lastByte = static_cast<unsigned char>(name.back());
    for (std::size_t word = m_lastByte.size(); word-- > 0;) {
        const LastByteTable& table = m_lastByte[word];
        // A set bit only means that the rule could match a name with this last byte, so each
        // candidate is still matched in full below.
        std::uint64_t candidates = (m_bCaseInsensitive ? table.folded : table.exact)[lastByte];
        if (!isDirectory) {
            candidates &= ~table.dirOnly;
        }
        while (candidates != 0) {
            // The highest set bit is the latest rule of this word. With bits 3 and 10 set,
            // countl_zero gives 53 and 63 - 53 = 10; bit 10 is cleared and 3 comes next. The loop
            // condition keeps zero, which would give -1, away from here.
            const int bit = 63 - std::countl_zero(candidates);
            candidates &= ~(std::uint64_t{1} << bit);
            const std::size_t index = word * 64 + static_cast<std::size_t>(bit);
            const Rule& rule = Rules()[index];
            // A rule that is not anchored looks at the name alone and so applies at any depth; an
            // anchored one has to account for every name of the key as well.
            if (rule.anchored ? MatchPath(rule, directoryKey, name)
                              : MatchSegment(rule.head, name)) {
                return {
                    rule.include ? CPathMatch::Verdict::Included : CPathMatch::Verdict::Excluded,
                    index};
            }
        }
    }
    return {};
}

CPathMatch DecideInScopes(const CPatternScope* scope, std::string_view directoryKey,
                          std::string_view name, bool isDirectory,
                          const CPatternScope** decidedBy) {
    for (; scope != nullptr; scope = scope->parent.get()) {
        // Each scope sees the key relative to its own directory: base "Sub/" turns "Sub/Deep/"
        // into "Deep/". Every base up the chain must be a prefix of the key; substr throws if one
        // is longer than it.
        const CPathMatch match =
            scope->filter.Decide(directoryKey.substr(scope->base.size()), name, isDirectory);
        // An Included verdict ends the search too, so a re-include in a deeper file wins over an
        // exclusion further up.
        if (match.verdict != CPathMatch::Verdict::None) {
            if (decidedBy != nullptr) {
                *decidedBy = scope;
            }
            return match;
        }
    }
    if (decidedBy != nullptr) {
        *decidedBy = nullptr;
    }
    return {};
}

bool CPathFilter::ExcludedWithParents(std::string_view relativePath, bool isDirectory) const {
    if (relativePath.ends_with('/')) {
        relativePath.remove_suffix(1);
        isDirectory = true;
    }
    // Must go before the loop, which would otherwise take the empty text before the '/' for the
    // first name.
    if (relativePath.starts_with('/')) {
        relativePath.remove_prefix(1);
    }
    // Asks from the top down. For "a/b/c" the entries are "a" with key "", "b" with key "a/", both
    // as directories, then "c" with key "a/b/" and the caller's `isDirectory`. The first excluded
    // parent settles it, whatever a later rule says about the entries below.
    std::size_t start = 0;
    for (std::size_t slash = relativePath.find('/'); slash != npos;
         slash = relativePath.find('/', start)) {
        if (ExcludedEntry(relativePath.substr(0, start), relativePath.substr(start, slash - start),
                          true)) {
            return true;
        }
        start = slash + 1;
    }
    return ExcludedEntry(relativePath.substr(0, start), relativePath.substr(start), isDirectory);
}

// Both go together: bits left in m_lastByte would send Decide to rules that no longer exist.
void CPathFilter::Clear() {
    m_patterns.Clear();
    m_lastByte.clear();
}

void CPathFilter::IndexRule(std::size_t index) {
    // Rule 64 is the first to need a second table: 64 / 64 equals the size, 1. The append comes
    // before the reference is taken, as growth may move the tables.
    if (index / 64 == m_lastByte.size()) {
        m_lastByte.emplace_back();
    }
    LastByteTable& table = m_lastByte[index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const Rule& rule = Rules()[index];
    // Both case modes are filled in at once, which is why SetCaseInsensitive can switch at any
    // time without indexing again.
    const ByteSet exact = LastBytes(rule, false);
    const ByteSet folded = LastBytes(rule, true);
    for (unsigned c = 0; c < 256; ++c) {
        table.exact[c] |= exact.Has(static_cast<unsigned char>(c)) ? bit : 0;
        table.folded[c] |= folded.Has(static_cast<unsigned char>(c)) ? bit : 0;
    }
    table.dirOnly |= rule.dirOnly ? bit : 0;
}

// The set may be too large but not too small: a surplus byte costs a failed match, while a missing
// one would make Decide pass over a rule that matches.
CPatternList::ByteSet CPathFilter::LastBytes(const Rule& rule, bool folded) const {
    // With an empty set the rule gets no bit in either mode and is not tried, yet it keeps its
    // index.
    if (rule.never) {
        return {};
    }
    const Segment& last =
        rule.anchored ? Segments()[rule.firstSegment + rule.segmentCount - 1] : rule.head;
    ByteSet set;
    // In folded mode a letter enters in both cases: 'T' adds 't' as well, and 'q' adds 'Q'. Other
    // bytes enter as they are.
    const auto addByte = [&](char c) {
        const auto b = static_cast<unsigned char>(c);
        set.Add(b);
        if (folded && b >= 'A' && b <= 'Z') {
            set.Add(FoldAscii(b));
        } else if (folded && b >= 'a' && b <= 'z') {
            set.Add(static_cast<unsigned char>(b - ('a' - 'A')));
        }
    };
    if (last.shape == Shape::Exact || last.shape == Shape::Suffix) {
        addByte(Literals()[last.offset + last.length - 1]);
        return set;
    }
    // The last token is tied to the end of the name only if it follows the last `*` or there is no
    // `*` at all. A pattern ending in `*` drops through to the set of all bytes, as does a final
    // `?`.
    if (last.shape == Shape::General &&
        (last.tailTokens > 0 || last.headTokens == last.tokenCount)) {
        const Token& token = Tokens()[last.firstToken + last.tokenCount - 1];
        if (token.kind == TokenKind::Literal) {
            addByte(Literals()[token.offset + token.length - 1]);
            return set;
        }
        if (token.kind == TokenKind::Class) {
            const CharClass& cls = Classes()[token.offset];
            return folded ? cls.folded : cls.exact;
        }
    }
    set.bits.fill(~std::uint64_t{0});  // any byte
    return set;
}

bool CPathFilter::MatchSegment(const Segment& segment, std::string_view name) const {
    const char* literal = Literals().data() + segment.offset;
    switch (segment.shape) {
        case Shape::Exact:
            // The length test comes first because EqualBytes reads segment.length bytes without a
            // check of its own.
            return name.size() == segment.length &&
                   EqualBytes(name.data(), literal, segment.length, m_bCaseInsensitive);
        case Shape::Suffix:
            // For the literal ".txt" and the name "notes.txt" the comparison starts at 9 - 4 = 5.
            return name.size() >= segment.length &&
                   EqualBytes(name.data() + (name.size() - segment.length), literal, segment.length,
                              m_bCaseInsensitive);
        case Shape::Prefix:
            return name.size() >= segment.length &&
                   EqualBytes(name.data(), literal, segment.length, m_bCaseInsensitive);
        // MatchPath handles `**` itself, so GlobStar gets here only as the head of a rule that is
        // not anchored.
        case Shape::AnyName:
        case Shape::GlobStar:
            return true;
        case Shape::General:
            return MatchTokens(segment, name);
    }
    return false;
}

bool CPathFilter::MatchFixed(const Token* tokens, std::size_t count, const char* name) const {
    for (std::size_t i = 0; i < count; ++i) {
        const Token& token = tokens[i];
        // A literal advances by its length, every other token by one byte. Nothing here checks for
        // the end of the name, so callers compare widths first.
        if (token.kind == TokenKind::Literal) {
            if (!EqualBytes(name, Literals().data() + token.offset, token.length,
                            m_bCaseInsensitive)) {
                return false;
            }
            name += token.length;
            continue;
        }
        if (token.kind == TokenKind::Class) {
            const CharClass& cls = Classes()[token.offset];
            if (!(m_bCaseInsensitive ? cls.folded : cls.exact)
                     .Has(static_cast<unsigned char>(*name))) {
                return false;
            }
        }
        ++name;  // `?`, or a class that matched
    }
    return true;
}

// The head must match at the start and the tail at the end, both at fixed places. Between the
// first and the last `*` the tokens float: they match a fixed number of bytes each, so on a
// mismatch it is enough to let the last `*` passed take one byte more and retry from there.
bool CPathFilter::MatchTokens(const Segment& segment, std::string_view name) const {
    const Token* tokens = Tokens().data() + segment.firstToken;
    const std::size_t count = segment.tokenCount;
    // All tokens are head tokens when there is no `*`, so the name must have exactly the head's
    // width.
    if (segment.headTokens == count) {
        return name.size() == segment.headWidth && MatchFixed(tokens, count, name.data());
    }
    // The width test guards the reads in MatchFixed and keeps head and tail from sharing bytes:
    // `ab*ba` needs four bytes, so "aba" fails.
    if (name.size() < segment.headWidth + segment.tailWidth ||
        !MatchFixed(tokens, segment.headTokens, name.data()) ||
        !MatchFixed(tokens + (count - segment.tailTokens), segment.tailTokens,
                    name.data() + (name.size() - segment.tailWidth))) {
        return false;
    }
    // The middle: from the first `*` to the last, over the bytes between head and tail.
    const Token* middle = tokens + segment.headTokens;
    const std::size_t middleCount = count - segment.headTokens - segment.tailTokens;
    const std::string_view rest =
        name.substr(segment.headWidth, name.size() - segment.headWidth - segment.tailWidth);
    // For `x*ab*y` and "xaabzy", `rest` is "aabz". "ab" fails at 0, the first `*` takes one byte,
    // "ab" matches at 1, and the closing `*` accepts the "z".
    std::size_t ti = 0;
    std::size_t ni = 0;
    std::size_t starToken = 0;
    std::size_t starName = 0;
    for (;;) {
        const Token& token = middle[ti];
        if (token.kind == TokenKind::Star) {
            // The middle ends with a `*`, so this return also keeps `ti` from running past the
            // last token.
            if (ti + 1 == middleCount) {
                return true;  // the last `*` takes whatever is left
            }
            starToken = ti++;
            starName = ni;
            continue;
        }
        const std::size_t tokenWidth = token.kind == TokenKind::Literal ? token.length : 1;
        // `ni` never exceeds rest.size(), so the subtraction cannot wrap around.
        if (rest.size() - ni >= tokenWidth && MatchFixed(&token, 1, rest.data() + ni)) {
            ++ti;
            ni += tokenWidth;
            continue;
        }
        // The last `*` passed has already taken everything, so there is no further place to retry
        // from.
        if (starName >= rest.size()) {
            return false;
        }
        ni = ++starName;
        ti = starToken + 1;
    }
}

// The same retry as in MatchTokens one level up: a segment other than `**` matches exactly one
// name, so on a mismatch the last `**` passed takes one name more. The names of the path are
// those of the key, then `name`; a position is where a name of the key starts, or kAtName, or
// npos once every name is taken.
bool CPathFilter::MatchPath(const Rule& rule, std::string_view directoryKey,
                            std::string_view name) const {
    constexpr std::size_t kAtName = npos - 1;
    // The name at `pos`; moves `pos` to the next one.
    const auto take = [&](std::size_t& pos) {
        if (pos == kAtName) {
            pos = npos;
            return name;
        }
        std::size_t end = directoryKey.find('/', pos);
        end = end == npos ? directoryKey.size() : end;
        const std::string_view part = directoryKey.substr(pos, end - pos);
        // In "Sub/Deep/" the name at 0 leads to 4; after "Deep" 9 reaches the key's size, so the
        // entry's own name is next.
        pos = end + 1 >= directoryKey.size() ? kAtName : end + 1;
        return part;
    };
    const Segment& head = rule.head;
    if (head.shape == Shape::Exact) {
        // Most anchored patterns start with a plain name; most paths fail there, so test it
        // before splitting the key.
        const char* literal = Literals().data() + head.offset;
        // With an empty key the entry itself has to be the head; otherwise the key's first name
        // must be, and the '/' test stops "Sub" from accepting "Subway/". Passing proves nothing
        // more: the loop below matches this segment again.
        if (directoryKey.empty()
                ? !(name.size() == head.length &&
                    EqualBytes(name.data(), literal, head.length, m_bCaseInsensitive))
                : !(directoryKey.size() > head.length && directoryKey[head.length] == '/' &&
                    EqualBytes(directoryKey.data(), literal, head.length, m_bCaseInsensitive))) {
            return false;
        }
    }
    const Segment* segments = Segments().data() + rule.firstSegment;
    const std::size_t count = rule.segmentCount;
    std::size_t si = 0;
    std::size_t pos = directoryKey.empty() ? kAtName : 0;
    std::size_t starSegment = npos;
    std::size_t starPos = 0;
    while (pos != npos) {
        // When the segments run out while names remain, control falls to the retry below, just as
        // on a mismatch.
        if (si < count) {
            if (segments[si].shape == Shape::GlobStar) {
                starSegment = si++;
                starPos = pos;
                continue;
            }
            std::size_t next = pos;
            if (MatchSegment(segments[si], take(next))) {
                ++si;
                pos = next;
                continue;
            }
        }
        if (starSegment == npos) {
            return false;
        }
        // If this takes the entry's own name, `pos` becomes npos and the loop ends, so `take` is
        // not called with npos.
        take(starPos);
        pos = starPos;
        si = starSegment + 1;
    }
    // `**` may stand for no names, so any left over count as matched; another segment left over
    // means the path was too short, as "a" is for `a/b`.
    while (si < count && segments[si].shape == Shape::GlobStar) {
        ++si;
    }
    return si == count;
}

}  // namespace brindlemark
