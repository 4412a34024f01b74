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
        if (x != y && (!fold || FoldAscii(x) != FoldAscii(y))) {
            return false;
        }
    }
    return true;
}

// Adds the members of the named class (ASCII, as in the C locale); false for an unknown name.
template <typename Set>
bool AddNamedClass(std::string_view name, Set& set) {
    bool (*test)(unsigned char) = nullptr;
    if (name == "alnum") {
        test = [](unsigned char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
    } else if (name == "alpha") {
        test = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    } else if (name == "blank") {
        test = [](unsigned char c) { return c == ' ' || c == '\t'; };
    } else if (name == "cntrl") {
        test = [](unsigned char c) { return c < 32 || c == 127; };
    } else if (name == "digit") {
        test = [](unsigned char c) { return c >= '0' && c <= '9'; };
    } else if (name == "graph") {
        test = [](unsigned char c) { return c > 32 && c < 127; };
    } else if (name == "lower") {
        test = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    } else if (name == "print") {
        test = [](unsigned char c) { return c >= 32 && c < 127; };
    } else if (name == "punct") {
        test = [](unsigned char c) {
            return c > 32 && c < 127 &&
                   !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        };
    } else if (name == "space") {
        test = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    } else if (name == "upper") {
        test = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
    } else if (name == "xdigit") {
        test = [](unsigned char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        };
    } else {
        return false;
    }
    for (unsigned c = 0; c < 128; ++c) {
        if (test(static_cast<unsigned char>(c))) {
            set.Add(static_cast<unsigned char>(c));
        }
    }
    return true;
}

// Drops trailing spaces, except one escaped by a backslash and what precedes it.
std::string_view TrimTrailingSpaces(std::string_view line) {
    std::size_t lastSpace = npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (lastSpace == npos) {
                lastSpace = i;
            }
        } else {
            if (line[i] == '\\' && ++i == line.size()) {
                return line;  // a trailing backslash: Add reports it
            }
            lastSpace = npos;
        }
    }
    return lastSpace == npos ? line : line.substr(0, lastSpace);
}

}  // namespace

bool CPathFilter::Add(std::string_view pattern, bool include, std::string& error) {
    const Mark mark = Snapshot();
    if (!Compile(pattern, pattern, include, 0, false, error)) {
        Rollback(mark);
        return false;
    }
    return true;
}

bool CPathFilter::AddLines(std::string_view text, std::string& error) {
    std::size_t never = 0;
    return AddText(text, false, error, never);
}

std::size_t CPathFilter::AddGitLines(std::string_view text) {
    std::string error;
    std::size_t never = 0;
    AddText(text, true, error, never);
    return never;
}

bool CPathFilter::AddText(std::string_view text, bool git, std::string& error, std::size_t& never) {
    const Mark mark = Snapshot();
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = TrimTrailingSpaces(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const bool include = line.front() == '!';
        const std::size_t before = m_rules.size();
        if (!Compile(line, include ? line.substr(1) : line, include, lineNumber, git, error)) {
            Rollback(mark);
            error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
        never += m_rules.size() > before && m_rules.back().never ? 1 : 0;
    }
    return true;
}

std::string CPathFilter::AsLine(std::string_view pattern) {
    if (pattern.find_first_of("\r\n") != npos) {
        return {};
    }
    std::string line;
    if (pattern.starts_with('!') || pattern.starts_with('#')) {
        line += '\\';
    }
    line += pattern;
    // A trailing space stays when escaped: by a backslash of its own, unless one escapes it.
    std::size_t backslashes = 0;
    while (line.size() >= backslashes + 2 && line[line.size() - 2 - backslashes] == '\\') {
        ++backslashes;
    }
    if (line.ends_with(' ') && backslashes % 2 == 0) {
        line.insert(line.size() - 1, 1, '\\');
    }
    return line;
}

std::string_view CPathFilter::PatternText(std::size_t index) const {
    const Rule& rule = m_rules[index];
    return std::string_view(m_texts).substr(rule.textOffset, rule.textLength);
}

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
    return Decide(directoryKey, name, isDirectory).verdict == CPathMatch::Verdict::Excluded;
}

CPathMatch CPathFilter::Decide(std::string_view directoryKey, std::string_view name,
                               bool isDirectory) const {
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
        std::uint64_t candidates = (m_bCaseInsensitive ? table.folded : table.exact)[lastByte];
        if (!isDirectory) {
            candidates &= ~table.dirOnly;
        }
        while (candidates != 0) {
            const int bit = 63 - std::countl_zero(candidates);
            candidates &= ~(std::uint64_t{1} << bit);
            const std::size_t index = word * 64 + static_cast<std::size_t>(bit);
            const Rule& rule = m_rules[index];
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
        const CPathMatch match =
            scope->filter.Decide(directoryKey.substr(scope->base.size()), name, isDirectory);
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
    if (relativePath.starts_with('/')) {
        relativePath.remove_prefix(1);
    }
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

void CPathFilter::Clear() {
    Rollback(Mark{});
}

CPathFilter::Mark CPathFilter::Snapshot() const {
    return {m_rules.size(),   m_segments.size(), m_tokens.size(),
            m_classes.size(), m_literals.size(), m_texts.size()};
}

void CPathFilter::Rollback(const Mark& mark) {
    m_rules.resize(mark.rules);
    m_segments.resize(mark.segments);
    m_tokens.resize(mark.tokens);
    m_classes.resize(mark.classes);
    m_literals.resize(mark.literals);
    m_texts.resize(mark.texts);
    m_lastByte.resize((mark.rules + 63) / 64);
    if (mark.rules % 64 != 0) {
        const std::uint64_t keep = (std::uint64_t{1} << (mark.rules % 64)) - 1;
        LastByteTable& table = m_lastByte.back();
        for (unsigned c = 0; c < 256; ++c) {
            table.exact[c] &= keep;
            table.folded[c] &= keep;
        }
        table.dirOnly &= keep;
    }
}

bool CPathFilter::Compile(std::string_view shown, std::string_view body, bool include,
                          std::size_t line, bool git, std::string& error) {
    const Mark mark = Snapshot();
    Rule rule{{}, static_cast<std::uint32_t>(m_segments.size()), 0, include, false, false};
    rule.line = line;
    // The pattern and the reason (which may quote bytes of it) as a path of a result line is
    // written: a pattern cannot put control bytes into a message. As git reads it, the
    // pattern is one that matches nothing: a rule without segments, in no candidate set.
    const auto fail = [&](std::string_view reason) {
        if (git) {
            Rollback(mark);
            rule.never = true;
            rule.firstSegment = static_cast<std::uint32_t>(m_segments.size());
            rule.segmentCount = 0;
            rule.textOffset = static_cast<std::uint32_t>(m_texts.size());
            rule.textLength = static_cast<std::uint32_t>(shown.size());
            m_texts += shown;
            m_rules.push_back(rule);
            IndexLastRule();
            return true;
        }
        error = "bad pattern " + QuotedPath(shown) + ": ";
        AppendPathField(error, reason);
        return false;
    };
    if (body.ends_with('/')) {
        rule.dirOnly = true;
        body.remove_suffix(1);
    }
    if (body.starts_with('/')) {
        rule.anchored = true;
        body.remove_prefix(1);
    }
    // A '/' anywhere anchors, one inside [...] too: `[x/]` names the x at the top only.
    if (body.find('/') != npos) {
        rule.anchored = true;
    }
    if (body.empty()) {
        return fail("empty");
    }

    auto firstToken = static_cast<std::uint32_t>(m_tokens.size());
    bool onlyStars = true;
    int stars = 0;
    const auto appendLiteral = [&](char c) {
        onlyStars = false;
        if (m_tokens.size() > firstToken && m_tokens.back().kind == TokenKind::Literal) {
            ++m_tokens.back().length;  // the literal ends where the pool ends
        } else {
            m_tokens.push_back(
                {TokenKind::Literal, static_cast<std::uint32_t>(m_literals.size()), 1});
        }
        m_literals.push_back(c);
    };
    for (std::size_t i = 0; i <= body.size();) {
        // An escaped '/' separates names like a plain one.
        const bool separator = i == body.size() || body[i] == '/' ||
                               (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '/');
        if (separator) {
            if (!CloseSegment(firstToken, onlyStars, stars)) {
                return fail("empty name");
            }
            i += i == body.size() ? 1 : body[i] == '/' ? 1 : 2;
            firstToken = static_cast<std::uint32_t>(m_tokens.size());
            onlyStars = true;
            stars = 0;
            continue;
        }
        const char c = body[i];
        if (c == '\\') {
            if (i + 1 == body.size()) {
                return fail("trailing backslash");
            }
            appendLiteral(body[i + 1]);
            i += 2;
        } else if (c == '*') {
            ++stars;
            if (m_tokens.size() == firstToken || m_tokens.back().kind != TokenKind::Star) {
                m_tokens.push_back({TokenKind::Star, 0, 0});
            }
            ++i;
        } else if (c == '?') {
            onlyStars = false;
            m_tokens.push_back({TokenKind::AnyByte, 0, 0});
            ++i;
        } else if (c == '[') {
            onlyStars = false;
            if (const std::string reason = ParseClass(body, i, git); !reason.empty()) {
                return fail(reason);
            }
        } else {
            appendLiteral(c);
            ++i;
        }
    }

    rule.segmentCount = static_cast<std::uint32_t>(m_segments.size()) - rule.firstSegment;
    rule.anchored = rule.anchored || rule.segmentCount > 1;
    Segment& last = m_segments.back();
    if (last.shape == Shape::GlobStar) {
        if (!rule.anchored) {
            last.shape = Shape::AnyName;  // a floating `**` matches every name
        } else {
            // A trailing `/**` matches below the directory, not the directory itself: one name
            // or more.
            last.shape = Shape::AnyName;
            m_segments.push_back(last);
            m_segments.back().shape = Shape::GlobStar;
            ++rule.segmentCount;
        }
    }
    if (rule.segmentCount == 2 && m_segments[rule.firstSegment].shape == Shape::GlobStar &&
        m_segments.back().shape != Shape::GlobStar) {
        // `**/name` matches the name at any depth: a floating pattern.
        ++rule.firstSegment;
        rule.segmentCount = 1;
        rule.anchored = false;
    }
    rule.head = m_segments[rule.firstSegment];
    rule.textOffset = static_cast<std::uint32_t>(m_texts.size());
    rule.textLength = static_cast<std::uint32_t>(shown.size());
    m_texts += shown;
    m_rules.push_back(rule);
    IndexLastRule();
    return true;
}

void CPathFilter::IndexLastRule() {
    const std::size_t index = m_rules.size() - 1;
    if (index / 64 == m_lastByte.size()) {
        m_lastByte.emplace_back();
    }
    LastByteTable& table = m_lastByte[index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const Rule& rule = m_rules[index];
    const ByteSet exact = LastBytes(rule, false);
    const ByteSet folded = LastBytes(rule, true);
    for (unsigned c = 0; c < 256; ++c) {
        table.exact[c] |= exact.Has(static_cast<unsigned char>(c)) ? bit : 0;
        table.folded[c] |= folded.Has(static_cast<unsigned char>(c)) ? bit : 0;
    }
    table.dirOnly |= rule.dirOnly ? bit : 0;
}

CPathFilter::ByteSet CPathFilter::LastBytes(const Rule& rule, bool folded) const {
    if (rule.never) {
        return {};
    }
    const Segment& last =
        rule.anchored ? m_segments[rule.firstSegment + rule.segmentCount - 1] : rule.head;
    ByteSet set;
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
        addByte(m_literals[last.offset + last.length - 1]);
        return set;
    }
    if (last.shape == Shape::General &&
        (last.tailTokens > 0 || last.headTokens == last.tokenCount)) {
        const Token& token = m_tokens[last.firstToken + last.tokenCount - 1];
        if (token.kind == TokenKind::Literal) {
            addByte(m_literals[token.offset + token.length - 1]);
            return set;
        }
        if (token.kind == TokenKind::Class) {
            const CharClass& cls = m_classes[token.offset];
            return folded ? cls.folded : cls.exact;
        }
    }
    set.bits.fill(~std::uint64_t{0});  // any byte
    return set;
}

bool CPathFilter::CloseSegment(std::uint32_t firstToken, bool onlyStars, int stars) {
    const std::size_t count = m_tokens.size() - firstToken;
    if (count == 0) {
        return false;
    }
    Segment segment{
        Shape::General, 0, 0, firstToken, static_cast<std::uint32_t>(count), 0, 0, 0, 0};
    const Token* t = m_tokens.data() + firstToken;
    const auto width = [](const Token& token) {
        return token.kind == TokenKind::Literal ? token.length : 1;
    };
    while (segment.headTokens < count && t[segment.headTokens].kind != TokenKind::Star) {
        segment.headWidth += width(t[segment.headTokens++]);
    }
    while (segment.headTokens + segment.tailTokens < count &&
           t[count - 1 - segment.tailTokens].kind != TokenKind::Star) {
        segment.tailWidth += width(t[count - 1 - segment.tailTokens++]);
    }
    const auto literal = [&](const Token& token, Shape shape) {
        segment.shape = shape;
        segment.offset = token.offset;
        segment.length = token.length;
    };
    if (onlyStars && stars >= 2) {
        segment.shape = Shape::GlobStar;
    } else if (count == 1 && t[0].kind == TokenKind::Literal) {
        literal(t[0], Shape::Exact);
    } else if (count == 1 && t[0].kind == TokenKind::Star) {
        segment.shape = Shape::AnyName;
    } else if (count == 2 && t[0].kind == TokenKind::Star && t[1].kind == TokenKind::Literal) {
        literal(t[1], Shape::Suffix);
    } else if (count == 2 && t[0].kind == TokenKind::Literal && t[1].kind == TokenKind::Star) {
        literal(t[0], Shape::Prefix);
    }
    m_segments.push_back(segment);
    return true;
}

std::string CPathFilter::ParseClass(std::string_view body, std::size_t& pos, bool git) {
    std::size_t i = pos + 1;
    bool negated = false;
    if (i < body.size() && (body[i] == '!' || body[i] == '^')) {
        negated = true;
        ++i;
    }
    ByteSet set;
    for (bool first = true;; first = false) {
        if (i >= body.size()) {
            return "unclosed [";
        }
        auto low = static_cast<unsigned char>(body[i]);
        if (low == ']' && !first) {
            ++i;
            break;
        }
        if (low == '\\') {
            if (++i >= body.size()) {
                return "unclosed [";
            }
            low = static_cast<unsigned char>(body[i++]);
        } else if (low == '[' && i + 1 < body.size() && body[i + 1] == ':') {
            const std::size_t close = body.find(']', i + 2);
            if (close == npos) {
                return "unclosed [";
            }
            if (close > i + 2 && body[close - 1] == ':') {
                const std::string_view name = body.substr(i + 2, close - 1 - (i + 2));
                if (!AddNamedClass(name, set)) {
                    return "unknown class [:" + std::string(name) + ":]";
                }
                i = close + 1;
                continue;
            }
            ++i;  // no ":]": the '[' is a member
        } else {
            ++i;
        }
        if (i + 1 < body.size() && body[i] == '-' && body[i + 1] != ']') {
            auto high = static_cast<unsigned char>(body[i + 1]);
            i += 2;
            if (high == '\\') {
                if (i >= body.size()) {
                    return "unclosed [";
                }
                high = static_cast<unsigned char>(body[i++]);
            }
            if (high < low && !git) {
                return std::string("reversed range ") + static_cast<char>(low) + '-' +
                       static_cast<char>(high);
            }
            for (unsigned c = low; c <= high; ++c) {
                set.Add(static_cast<unsigned char>(c));
            }
        } else {
            set.Add(low);
        }
    }

    CharClass cls{set, set};
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        const auto upper = static_cast<unsigned char>(c - ('a' - 'A'));
        if (set.Has(c) || set.Has(upper)) {
            cls.folded.Add(c);
            cls.folded.Add(upper);
        }
    }
    for (ByteSet* s : {&cls.exact, &cls.folded}) {
        if (negated) {
            for (std::uint64_t& word : s->bits) {
                word = ~word;
            }
        }
        s->bits['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));  // never a '/'
    }
    m_tokens.push_back({TokenKind::Class, static_cast<std::uint32_t>(m_classes.size()), 0});
    m_classes.push_back(cls);
    pos = i;
    return {};
}

bool CPathFilter::MatchSegment(const Segment& segment, std::string_view name) const {
    const char* literal = m_literals.data() + segment.offset;
    switch (segment.shape) {
        case Shape::Exact:
            return name.size() == segment.length &&
                   EqualBytes(name.data(), literal, segment.length, m_bCaseInsensitive);
        case Shape::Suffix:
            return name.size() >= segment.length &&
                   EqualBytes(name.data() + (name.size() - segment.length), literal, segment.length,
                              m_bCaseInsensitive);
        case Shape::Prefix:
            return name.size() >= segment.length &&
                   EqualBytes(name.data(), literal, segment.length, m_bCaseInsensitive);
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
        if (token.kind == TokenKind::Literal) {
            if (!EqualBytes(name, m_literals.data() + token.offset, token.length,
                            m_bCaseInsensitive)) {
                return false;
            }
            name += token.length;
            continue;
        }
        if (token.kind == TokenKind::Class) {
            const CharClass& cls = m_classes[token.offset];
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
    const Token* tokens = m_tokens.data() + segment.firstToken;
    const std::size_t count = segment.tokenCount;
    if (segment.headTokens == count) {
        return name.size() == segment.headWidth && MatchFixed(tokens, count, name.data());
    }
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
    std::size_t ti = 0;
    std::size_t ni = 0;
    std::size_t starToken = 0;
    std::size_t starName = 0;
    for (;;) {
        const Token& token = middle[ti];
        if (token.kind == TokenKind::Star) {
            if (ti + 1 == middleCount) {
                return true;  // the last `*` takes whatever is left
            }
            starToken = ti++;
            starName = ni;
            continue;
        }
        const std::size_t tokenWidth = token.kind == TokenKind::Literal ? token.length : 1;
        if (rest.size() - ni >= tokenWidth && MatchFixed(&token, 1, rest.data() + ni)) {
            ++ti;
            ni += tokenWidth;
            continue;
        }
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
        pos = end + 1 >= directoryKey.size() ? kAtName : end + 1;
        return part;
    };
    const Segment& head = rule.head;
    if (head.shape == Shape::Exact) {
        // Most anchored patterns start with a plain name; most paths fail there, so test it
        // before splitting the key.
        const char* literal = m_literals.data() + head.offset;
        if (directoryKey.empty()
                ? !(name.size() == head.length &&
                    EqualBytes(name.data(), literal, head.length, m_bCaseInsensitive))
                : !(directoryKey.size() > head.length && directoryKey[head.length] == '/' &&
                    EqualBytes(directoryKey.data(), literal, head.length, m_bCaseInsensitive))) {
            return false;
        }
    }
    const Segment* segments = m_segments.data() + rule.firstSegment;
    const std::size_t count = rule.segmentCount;
    std::size_t si = 0;
    std::size_t pos = directoryKey.empty() ? kAtName : 0;
    std::size_t starSegment = npos;
    std::size_t starPos = 0;
    while (pos != npos) {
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
        take(starPos);
        pos = starPos;
        si = starSegment + 1;
    }
    while (si < count && segments[si].shape == Shape::GlobStar) {
        ++si;
    }
    return si == count;
}

}  // namespace brindlemark
