#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemark {

// What decided about one path: no pattern matched it (None), or the pattern `pattern` (its
// index, in the order the patterns were added) matched it and excludes or re-includes it.
struct CPathMatch {
    enum class Verdict : std::uint8_t { None, Excluded, Included };
    Verdict verdict = Verdict::None;
    std::size_t pattern = 0;
};

// Decides whether a path below a compare root is excluded, by patterns written as in .gitignore
// files; the syntax is described once, in the PATTERNS section of brindlemark-cli(1). A path is
// the part below the root: bytes, '/' between names, no leading '/'.
//
// Excluded and ExcludedEntry answer for one path alone, as a scan asks for each entry it lists
// (ExcludedEntry, with the directory key and the name the scan has at hand, is the cheaper);
// the scan lists nothing below an excluded directory, so a re-include below one brings nothing
// back. ExcludedWithParents answers that question for a path the scan never met. Decide tells
// which pattern decided.
//
// Patterns are parsed once into rules of segments (one a name) of literals and wildcards, and
// a table of the bytes each pattern's last name can end with picks the few patterns worth
// trying for a name; matching allocates nothing, and the const members may be called from
// several threads at once.
class CPathFilter {
public:
    // Adds one pattern: the pattern alone, without the line syntax of AddLines (a leading '!' or
    // '#' and trailing spaces are part of it). `include` makes it a re-including pattern, as a
    // leading '!' does in AddLines. Returns true on success (`error` untouched). For a bad
    // pattern returns false, leaves the filter unchanged and sets `error` to
    // `bad pattern "PATTERN": REASON`, REASON one of: `unclosed [`, `trailing backslash`,
    // `empty`, `empty name` (as in `a//b`), `unknown class [:NAME:]`, `reversed range z-a`.
    // PATTERN and REASON are written as AppendPathField (ResultLine.h) writes a path: as they
    // are, or where they hold a control byte in the $'...' quoting.
    bool Add(std::string_view pattern, bool include, std::string& error);

    // Adds the patterns of `text`, a .gitignore-style file's content, in order: one pattern a
    // line (LF or CR LF), a leading UTF-8 byte-order mark skipped, blank lines and lines whose
    // first byte is '#' ignored, trailing spaces dropped unless escaped (`a\ `), a leading '!'
    // re-includes. Returns true on success. On the first bad line returns false, adds none of
    // the text's patterns and sets `error` to `line N: ` followed by Add's message, the pattern
    // shown as the line reads (with its '!'). For patterns typed by hand (the Filters page),
    // where a pattern that can match nothing is a mistake to point out.
    bool AddLines(std::string_view text, std::string& error);

    // Adds the lines of `text` as git reads an ignore file: as AddLines does, except that no
    // line is refused. A line that AddLines would refuse is a pattern that matches nothing
    // (an unclosed [, a trailing backslash, an unknown class, an empty name as in `a//b` or
    // `\/a`, a lone `/` or `!`), and a reversed range such as `z-a` adds no byte to its set
    // (`[z-a]` matches nothing, `[z-ab]` matches b). Returns the number of the malformed
    // lines (a reversed range is none).
    std::size_t AddGitLines(std::string_view text);

    // `pattern`, a pattern as Add takes it, as one line of a text for AddLines or AddGitLines
    // that means the same: a leading '!' or '#' and the last trailing space escaped. Empty when
    // the pattern holds a CR or LF, which no line can.
    static std::string AsLine(std::string_view pattern);

    // Chooses byte-exact names (false, the default) or ASCII case folding (true) for every
    // pattern, those added before and after.
    void SetCaseInsensitive(bool caseInsensitive) { m_bCaseInsensitive = caseInsensitive; }
    // True when ASCII case is folded.
    bool CaseInsensitive() const { return m_bCaseInsensitive; }

    // True when the patterns exclude `relativePath`, a directory when `isDirectory`. A trailing
    // '/' is dropped and marks a directory; a leading '/' is dropped. The root itself (the empty
    // path) is never excluded.
    bool Excluded(std::string_view relativePath, bool isDirectory) const;

    // The same for the entry `name` listed in the directory with relative key `directoryKey`
    // ("" for the root, else ending with '/', as "Sub/Deep/"): Excluded(directoryKey + name),
    // without joining them. An empty name is never excluded.
    bool ExcludedEntry(std::string_view directoryKey, std::string_view name,
                       bool isDirectory) const;

    // True when `relativePath` or any directory above it is excluded: whether a scan that skips
    // excluded directories leaves the path out.
    bool ExcludedWithParents(std::string_view relativePath, bool isDirectory) const;

    // Which pattern decides about the entry `name` of the directory `directoryKey` (as for
    // ExcludedEntry): of the patterns that match it, the last one added.
    CPathMatch Decide(std::string_view directoryKey, std::string_view name, bool isDirectory) const;

    // The number of patterns added (those that match nothing included).
    std::size_t PatternCount() const { return m_rules.size(); }
    // Pattern `index` as it was given: a line as it reads (with its '!'), or Add's pattern.
    std::string_view PatternText(std::size_t index) const;
    // The line of its text that pattern `index` came from (from 1), or 0 for one of Add.
    std::size_t PatternLine(std::size_t index) const { return m_rules[index].line; }

    // Names the pattern files that a scan reads in each directory it lists (for example
    // ".gitignore"; empty, the default: none). Their patterns apply below their own directory,
    // as git applies an ignore file, after this filter's own patterns (CPatternScope).
    void SetPerDirectoryFile(std::string name) { m_strPerDirectoryFile = std::move(name); }
    // The name given to SetPerDirectoryFile.
    const std::string& PerDirectoryFile() const { return m_strPerDirectoryFile; }

    // True when no pattern was added.
    bool Empty() const { return m_rules.empty(); }

    // Removes every pattern; the case option and the per-directory file stay.
    void Clear();

private:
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
    // Literal: bytes [offset, offset + length) of m_literals; Class: m_classes[offset].
    struct Token {
        TokenKind kind;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // How one name of a pattern is matched. Exact, Suffix (`*lit`) and Prefix (`lit*`) compare
    // the literal [offset, offset + length) of m_literals; General runs the tokens; GlobStar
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
        std::size_t line = 0;
    };
    // For 64 rules (bit r % 64 of table r / 64): for each byte, the rules whose last name can end
    // with it, in each case mode, and the rules for directories only. Most names end with a byte
    // no rule can end with and cost one look-up.
    struct LastByteTable {
        std::array<std::uint64_t, 256> exact{};
        std::array<std::uint64_t, 256> folded{};
        std::uint64_t dirOnly = 0;
    };
    // The sizes of the program, to undo a failed Add or AddLines.
    struct Mark {
        std::size_t rules, segments, tokens, classes, literals, texts;
    };

    Mark Snapshot() const;
    void Rollback(const Mark& mark);
    // Compiles `body` and appends it as a rule; `shown` is the text named in `error` and kept
    // as the rule's text, `line` its line. A bad pattern adds nothing and returns false; with
    // `git` it is added as a rule that matches nothing instead, and a reversed range is empty.
    bool Compile(std::string_view shown, std::string_view body, bool include, std::size_t line,
                 bool git, std::string& error);
    // Parses the bracket expression starting at body[pos] == '[' into a new class; on success
    // `pos` is past its ']'. Returns the reason it is bad, or an empty string.
    std::string ParseClass(std::string_view body, std::size_t& pos, bool git);
    // Adds the lines of `text`; see AddLines and AddGitLines.
    bool AddText(std::string_view text, bool git, std::string& error, std::size_t& never);
    bool CloseSegment(std::uint32_t firstToken, bool onlyStars, int stars);
    // Enters the last rule in m_lastByte.
    void IndexLastRule();
    // The bytes the last name of `rule` can end with, in the given case mode.
    ByteSet LastBytes(const Rule& rule, bool folded) const;

    bool MatchPath(const Rule& rule, std::string_view directoryKey, std::string_view name) const;
    bool MatchSegment(const Segment& segment, std::string_view name) const;
    bool MatchTokens(const Segment& segment, std::string_view name) const;
    // Matches `count` tokens without `*` at `name`, which holds the bytes they need.
    bool MatchFixed(const Token* tokens, std::size_t count, const char* name) const;

    std::vector<Rule> m_rules;
    std::vector<Segment> m_segments;
    std::vector<Token> m_tokens;
    std::vector<CharClass> m_classes;
    std::string m_literals;
    std::vector<LastByteTable> m_lastByte;
    std::string m_texts;
    std::string m_strPerDirectoryFile;
    bool m_bCaseInsensitive = false;
};

// The patterns of one per-directory pattern file (CPathFilter::SetPerDirectoryFile), which
// apply below the directory that holds it, matched against the paths below that directory;
// and, through `parent`, those of the directories above it. A scan makes one for each
// directory that holds such a file and hands it on to the directories below.
struct CPatternScope {
    std::shared_ptr<const CPatternScope> parent;
    std::string base;  // the key of the file's directory: "" for the root, else "Sub/Deep/"
    CPathFilter filter;
};

// Which pattern of `scope` and the scopes above it decides about the entry `name` of the
// directory `directoryKey` (which starts with scope->base), as git decides among its ignore
// files: the deepest file that has a matching pattern decides, by its last matching pattern.
// `decidedBy`, when given, is set to the scope that decided (null for None). A null scope
// decides nothing.
CPathMatch DecideInScopes(const CPatternScope* scope, std::string_view directoryKey,
                          std::string_view name, bool isDirectory,
                          const CPatternScope** decidedBy = nullptr);

}  // namespace brindlemark
