#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemark {

// Patterns written as in .gitignore files, parsed once into shapes (the syntax is described once,
// in the PATTERNS section of brindlemark-cli(1)): a rule per pattern, made of segments (one a
// name) of literals, classes and wildcards, with where it came from. The parser alone: what
// matches a path against them is CPathFilter.
class CPatternList {
public:
    // Adds one pattern: the pattern alone, without the line syntax of AddLines (a leading '!' or
    // '#' and trailing spaces are part of it). `include` makes it a re-including pattern, as a
    // leading '!' does in AddLines. Returns true on success (`error` untouched). For a bad
    // pattern returns false, leaves the list unchanged and sets `error` to
    // `bad pattern "PATTERN": REASON`, REASON one of: `unclosed [`, `trailing backslash`,
    // `empty`, `empty name` (as in `a//b`), `unknown class [:NAME:]`, `reversed range z-a`.
    // PATTERN and REASON are written as AppendPathField (ResultLine.h) writes a path: as they
    // are, or where they hold a control byte in the $'...' quoting. `source` names where the
    // pattern came from (Source).
    bool Add(std::string_view pattern, bool include, std::string& error,
             std::string_view source = {});

    // Adds the patterns of `text`, a .gitignore-style file's content, in order: one pattern a
    // line (LF or CR LF), a leading UTF-8 byte-order mark skipped, blank lines and lines whose
    // first byte is '#' ignored, trailing spaces dropped unless escaped (`a\ `), a leading '!'
    // re-includes. Returns true on success. On the first bad line returns false, adds none of
    // the text's patterns and sets `error` to `line N: ` followed by Add's message, the pattern
    // shown as the line reads (with its '!'). For patterns typed by hand (the Filters page),
    // where a pattern that can match nothing is a mistake to point out.
    bool AddLines(std::string_view text, std::string& error, std::string_view source = {});

    // Adds the lines of `text` as git reads an ignore file: as AddLines does, except that no
    // line is refused. A line that AddLines would refuse is a pattern that matches nothing
    // (an unclosed [, a trailing backslash, an unknown class, an empty name as in `a//b` or
    // `\/a`, a lone `/` or `!`), and a reversed range such as `z-a` adds no byte to its set
    // (`[z-a]` matches nothing, `[z-ab]` matches b). Returns the number of the malformed
    // lines (a reversed range is none).
    std::size_t AddGitLines(std::string_view text, std::string_view source = {});

    // `pattern`, a pattern as Add takes it, as one line of a text for AddLines or AddGitLines
    // that means the same: a leading '!' or '#' and the last trailing space escaped. Empty when
    // the pattern holds a CR or LF, which no line can.
    static std::string AsLine(std::string_view pattern);

    // The number of patterns (those that match nothing included), numbered from 0 in the order
    // they were added.
    std::size_t Count() const { return m_rules.size(); }
    // Pattern `index` as it was given: a line as it reads (with its '!'), or Add's pattern.
    std::string_view Text(std::size_t index) const;
    // The line of its text that pattern `index` came from (from 1), or 0 for one of Add.
    std::size_t Line(std::size_t index) const { return m_rules[index].line; }
    // Where pattern `index` came from, as its adder named it (empty where it named nothing).
    std::string_view Source(std::size_t index) const { return m_sources[m_rules[index].source]; }

    // Removes every pattern.
    void Clear();

    // The shapes, for a matcher.
    //
    // A set of bytes.
    struct ByteSet {
        std::array<std::uint64_t, 4> bits{};
        bool Has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1u; }
        void Add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
    };
    // A bracket expression, with the set to use in each case mode.
    struct CharClass {
        ByteSet exact;
        ByteSet folded;
    };
    enum class TokenKind : std::uint8_t { Literal, AnyByte, Class, Star };
    // Literal: bytes [offset, offset + length) of Literals(); Class: Classes()[offset].
    struct Token {
        TokenKind kind;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // How one name of a pattern is matched. Exact, Suffix (`*lit`) and Prefix (`lit*`) compare
    // the literal [offset, offset + length) of Literals(); General runs the tokens; GlobStar
    // (a `**` name) matches any number of names.
    enum class Shape : std::uint8_t { Exact, Suffix, Prefix, AnyName, General, GlobStar };
    // For General: the tokens before the first `*` (all of them when there is none) and after
    // the last, and the bytes each part matches (every token but `*` matches a fixed number).
    struct Segment {
        Shape shape;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t firstToken;
        std::uint32_t tokenCount;
        std::uint32_t headTokens;
        std::uint32_t tailTokens;
        std::uint32_t headWidth;
        std::uint32_t tailWidth;
    };
    // One pattern: segments [firstSegment, firstSegment + segmentCount). A floating pattern has
    // one segment, matched against the last name of a path; an anchored one the whole path.
    // `head` is a copy of the first segment, at hand for the test of the first name.
    struct Rule {
        Segment head;
        std::uint32_t firstSegment;
        std::uint32_t segmentCount;
        bool include;
        bool dirOnly;
        bool anchored;
        bool never = false;            // a pattern that matches nothing, kept so that indices stay
        std::uint32_t textOffset = 0;  // its text: [textOffset, textOffset + textLength) of m_texts
        std::uint32_t textLength = 0;
        std::uint32_t source = 0;  // its source: m_sources[source]
        std::size_t line = 0;
    };
    const std::vector<Rule>& Rules() const { return m_rules; }
    const std::vector<Segment>& Segments() const { return m_segments; }
    const std::vector<Token>& Tokens() const { return m_tokens; }
    const std::vector<CharClass>& Classes() const { return m_classes; }
    const std::string& Literals() const { return m_literals; }

private:
    // The sizes of the lists, to undo a failed Add or AddLines.
    struct Mark {
        std::size_t rules, segments, tokens, classes, literals, texts, sources;
    };

    Mark Snapshot() const;
    void Rollback(const Mark& mark);
    // The index of `source` in m_sources, added where it is not the last one.
    std::uint32_t SourceIndex(std::string_view source);
    // Compiles `body` and appends it as a rule; `shown` is the text named in `error` and kept
    // as the rule's text, `line` its line. A bad pattern adds nothing and returns false; with
    // `git` it is added as a rule that matches nothing instead, and a reversed range is empty.
    bool Compile(std::string_view shown, std::string_view body, bool include, std::size_t line,
                 std::uint32_t source, bool git, std::string& error);
    // Parses the bracket expression starting at body[pos] == '[' into a new class; on success
    // `pos` is past its ']'. Returns the reason it is bad, or an empty string.
    std::string ParseClass(std::string_view body, std::size_t& pos, bool git);
    // Adds the lines of `text`; see AddLines and AddGitLines.
    bool AddText(std::string_view text, bool git, std::string_view source, std::string& error,
                 std::size_t& never);
    bool CloseSegment(std::uint32_t firstToken, bool onlyStars, int stars);

    std::vector<Rule> m_rules;
    std::vector<Segment> m_segments;
    std::vector<Token> m_tokens;
    std::vector<CharClass> m_classes;
    std::string m_literals;
    std::string m_texts;
    std::vector<std::string> m_sources{std::string()};  // m_sources[0] is "": named nothing
};

}  // namespace brindlemark
