/*
 * Compiles ignore patterns into rules kept in flat pools: a rule points at a run of segments, a
 * segment at a run of tokens, and tokens at literal bytes or classes, all by index. Add, AddLines
 * and AddGitLines lead to Compile, which cuts a pattern at its slashes, has ParseClass read the
 * brackets, and has CloseSegment give each name a shape. The pools grow at their ends, so Snapshot
 * records their sizes and Rollback cuts them back when a pattern or a whole text is refused. In
 * git mode a bad pattern becomes a rule that matches nothing instead of an error.
 */
#include "PatternList.h"

#include "NameOrder.h"
#include "ResultLine.h"

namespace brindlemark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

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
    // Start of the current run of unescaped spaces, or npos outside one. In `foo\` followed by two
    // spaces, the backslash skips the first space and the cut falls at the second, so the escaped
    // one stays.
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

// The caller says whether the pattern includes: a leading '!' or '#' has no special meaning here,
// unlike in a line of text. The snapshot is taken before SourceIndex, so a refused pattern takes a
// newly added source name away with it.
bool CPatternList::Add(std::string_view pattern, bool include, std::string& error,
                       std::string_view source) {
    const Mark mark = Snapshot();
    if (!Compile(pattern, pattern, include, 0, SourceIndex(source), false, error)) {
        Rollback(mark);
        return false;
    }
    return true;
}

bool CPatternList::AddLines(std::string_view text, std::string& error, std::string_view source) {
    std::size_t never = 0;
    return AddText(text, false, source, error, never);
}

std::size_t CPatternList::AddGitLines(std::string_view text, std::string_view source) {
    std::string error;
    std::size_t never = 0;
    // The result and `error` can be ignored: in git mode Compile returns true for bad patterns
    // too, and they show up in the count of `never` rules.
    AddText(text, true, source, error, never);
    return never;
}

// All or nothing: the first bad line outside git mode removes the rules of the lines before it as
// well. `never` grows by one for each line kept as a rule that matches nothing.
bool CPatternList::AddText(std::string_view text, bool git, std::string_view source,
                           std::string& error, std::size_t& never) {
    const Mark mark = Snapshot();
    const std::uint32_t sourceIndex = SourceIndex(source);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == npos ? std::string_view() : text.substr(newline + 1);
        // Blank lines and comments are counted too, so the number in a message and in the rule is
        // the line's place in the text.
        ++lineNumber;
        // The CR of a CRLF ending goes before the trimming; otherwise it would hide the spaces in
        // front of it.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = TrimTrailingSpaces(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Tested on the raw first byte, so `\!x` is no include: Compile reads the escape and
        // matches a name beginning with '!'.
        const bool include = line.front() == '!';
        const std::size_t before = m_rules.size();
        if (!Compile(line, include ? line.substr(1) : line, include, lineNumber, sourceIndex, git,
                     error)) {
            Rollback(mark);
            error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
        never += m_rules.size() > before && m_rules.back().never ? 1 : 0;
    }
    return true;
}

// Writes a pattern given to Add as a line that AddText can read back. A pattern with a CR or LF
// gives an empty string, since AddText splits at LF and drops a CR at the end of a line.
std::string CPatternList::AsLine(std::string_view pattern) {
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
    // Counts the backslashes right before the last byte. An even number escape one another and
    // leave a final space bare, so it gets one more; an odd number already escape it. One
    // backslash and a space stays as it is, while two and a space become three and a space.
    while (line.size() >= backslashes + 2 && line[line.size() - 2 - backslashes] == '\\') {
        ++backslashes;
    }
    if (line.ends_with(' ') && backslashes % 2 == 0) {
        line.insert(line.size() - 1, 1, '\\');
    }
    return line;
}

// The view points into the text pool that the rules share, so it may dangle once patterns are
// added or removed.
std::string_view CPatternList::Text(std::size_t index) const {
    const Rule& rule = m_rules[index];
    return std::string_view(m_texts).substr(rule.textOffset, rule.textLength);
}

CPatternList::Mark CPatternList::Snapshot() const {
    return {m_rules.size(),    m_segments.size(), m_tokens.size(), m_classes.size(),
            m_literals.size(), m_texts.size(),    m_sources.size()};
}

// Compares with the latest source alone: adding from a, b and a again stores three entries. back()
// needs at least one entry.
std::uint32_t CPatternList::SourceIndex(std::string_view source) {
    if (m_sources.back() != source) {
        m_sources.emplace_back(source);
    }
    return static_cast<std::uint32_t>(m_sources.size() - 1);
}

void CPatternList::Clear() {
    // One source stays, because SourceIndex looks at the last entry without checking for an empty
    // list.
    Rollback(Mark{0, 0, 0, 0, 0, 0, 1});
}

// The mark must come from this list and be no larger than its present sizes, as resize would
// otherwise add blank entries.
void CPatternList::Rollback(const Mark& mark) {
    m_rules.resize(mark.rules);
    m_segments.resize(mark.segments);
    m_tokens.resize(mark.tokens);
    m_classes.resize(mark.classes);
    m_literals.resize(mark.literals);
    m_texts.resize(mark.texts);
    m_sources.resize(mark.sources);
}

bool CPatternList::Compile(std::string_view shown, std::string_view body, bool include,
                           std::size_t line, std::uint32_t source, bool git, std::string& error) {
    // Used in git mode, where the segments, tokens and classes of a half-compiled pattern are
    // dropped but the rule stays. Otherwise the caller rolls back, to its own earlier mark.
    const Mark mark = Snapshot();
    Rule rule{{}, static_cast<std::uint32_t>(m_segments.size()), 0, include, false, false};
    rule.line = line;
    rule.source = source;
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
            return true;
        }
        error = "bad pattern " + QuotedPath(shown) + ": ";
        AppendPathField(error, reason);
        return false;
    };
    // The trailing '/' goes before the search for a slash below, so `build/` still matches at any
    // depth, while `/build` and `a/build` are anchored.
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
    // These two describe the current name and start afresh after each separator. `stars` counts
    // every '*', since a run of them is stored as a single token and `**` could not be told from
    // `*` later.
    bool onlyStars = true;
    int stars = 0;
    const auto appendLiteral = [&](char c) {
        onlyStars = false;
        // The test against firstToken keeps a name from growing the last literal of the name
        // before it.
        if (m_tokens.size() > firstToken && m_tokens.back().kind == TokenKind::Literal) {
            ++m_tokens.back().length;  // the literal ends where the pool ends
        } else {
            m_tokens.push_back(
                {TokenKind::Literal, static_cast<std::uint32_t>(m_literals.size()), 1});
        }
        m_literals.push_back(c);
    };
    // Runs one step past the last byte, so the end of the pattern closes the final name as a '/'
    // would.
    for (std::size_t i = 0; i <= body.size();) {
        // An escaped '/' separates names like a plain one.
        const bool separator = i == body.size() || body[i] == '/' ||
                               (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '/');
        if (separator) {
            if (!CloseSegment(firstToken, onlyStars, stars)) {
                return fail("empty name");
            }
            // Steps over the end, a '/' or the two bytes of an escaped one.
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
    // This reference is good until the push_back below, which may move the segments; from there on
    // back() is used.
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
    // A copy of the first segment, so it has to be taken after the rewriting above.
    rule.head = m_segments[rule.firstSegment];
    rule.textOffset = static_cast<std::uint32_t>(m_texts.size());
    rule.textLength = static_cast<std::uint32_t>(shown.size());
    m_texts += shown;
    m_rules.push_back(rule);
    return true;
}

// Ends a name made of the tokens from firstToken on and picks its shape. Returns false when there
// are none, as between the slashes of `a//b`.
bool CPatternList::CloseSegment(std::uint32_t firstToken, bool onlyStars, int stars) {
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
    // Measures what stands before the first star and after the last one. `ab?*c` has two head
    // tokens, 3 bytes wide, and one tail token, 1 byte wide. Without a star the head takes every
    // token and the tail stays empty.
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
    // Has to come before the AnyName test: `**` is also a single Star token.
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

// Reads the class whose '[' is at `pos`. On success it adds one token and one class and moves
// `pos` past the closing ']'; on failure it returns the reason and leaves `pos` and the pools
// alone.
std::string CPatternList::ParseClass(std::string_view body, std::size_t& pos, bool git) {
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
        // A ']' in first place is a member, also after '!' or '^': `[]a]` holds ']' and 'a'.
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
            // In `[:]` the byte before the ']' is the opening colon itself. The first condition
            // rules that out, as the length of the name would wrap below zero.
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
        // A '-' right before the closing ']' is a plain member, so `[a-]` holds 'a' and '-'.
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
            // In git mode a reversed range runs zero times: `[z-ax]` holds just 'x'. The counter
            // is wider than a byte, so a range up to 255 ends.
            for (unsigned c = low; c <= high; ++c) {
                set.Add(static_cast<unsigned char>(c));
            }
        } else {
            set.Add(low);
        }
    }

    // The folded set is built before negating. For `[!a]` it first holds 'a' and 'A' and then
    // excludes both; folding the negated set would bring 'a' back in through 'A'.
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
        // Cleared after negating, since `[!a]` would otherwise contain the slash. '/' is 47, so
        // this is bit 47 of word 0.
        s->bits['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));  // never a '/'
    }
    m_tokens.push_back({TokenKind::Class, static_cast<std::uint32_t>(m_classes.size()), 0});
    m_classes.push_back(cls);
    pos = i;
    return {};
}

}  // namespace brindlemark
