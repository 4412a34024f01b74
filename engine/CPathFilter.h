#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PatternList.h"

namespace brindlemark {

// What decided about one path: no pattern matched it (None), or the pattern `pattern` (its
// index, in the order the patterns were added) matched it and excludes or re-includes it.
struct CPathMatch {
    enum class Verdict : std::uint8_t { None, Excluded, Included };
    Verdict verdict = Verdict::None;
    std::size_t pattern = 0;
};

// Decides whether a path below a compare root is excluded, by patterns written as in .gitignore
// files (parsed by CPatternList; the syntax is described once, in the PATTERNS section of
// brindlemark-cli(1)). A path is the part below the root: bytes, '/' between names, no
// leading '/'.
//
// Excluded and ExcludedEntry answer for one path alone, as a scan asks for each entry it lists
// (ExcludedEntry, with the directory key and the name the scan has at hand, is the cheaper);
// the scan lists nothing below an excluded directory, so a re-include below one brings nothing
// back. ExcludedWithParents answers that question for a path the scan never met. Decide tells
// which pattern decided.
//
// The matcher over a parsed list: a table of the bytes each pattern's last name can end with
// picks the few patterns worth trying for a name; matching allocates nothing, and the const
// members may be called from several threads at once.
class CPathFilter {
public:
    // Adds patterns as CPatternList::Add, AddLines and AddGitLines do (the same results and
    // messages); `source` names where they came from (PatternSource).
    bool Add(std::string_view pattern, bool include, std::string& error,
             std::string_view source = {});
    bool AddLines(std::string_view text, std::string& error, std::string_view source = {});
    std::size_t AddGitLines(std::string_view text, std::string_view source = {});

    // CPatternList::AsLine.
    static std::string AsLine(std::string_view pattern) { return CPatternList::AsLine(pattern); }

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
    // ExcludedEntry): of the patterns that match it, the last one added. Its text, line and
    // source: PatternText, PatternLine, PatternSource.
    CPathMatch Decide(std::string_view directoryKey, std::string_view name, bool isDirectory) const;

    // The patterns, as parsed.
    const CPatternList& Patterns() const { return m_patterns; }
    // The number of patterns added (those that match nothing included).
    std::size_t PatternCount() const { return m_patterns.Count(); }
    // Pattern `index` as it was given: a line as it reads (with its '!'), or Add's pattern.
    std::string_view PatternText(std::size_t index) const { return m_patterns.Text(index); }
    // The line of its text that pattern `index` came from (from 1), or 0 for one of Add.
    std::size_t PatternLine(std::size_t index) const { return m_patterns.Line(index); }
    // Where pattern `index` came from, as its adder named it (empty where it named nothing).
    std::string_view PatternSource(std::size_t index) const { return m_patterns.Source(index); }

    // Names the pattern files that a scan reads in each directory it lists (for example
    // ".gitignore"; empty, the default: none). Their patterns apply below their own directory,
    // as git applies an ignore file, after this filter's own patterns (CPatternScope).
    void SetPerDirectoryFile(std::string name) { m_strPerDirectoryFile = std::move(name); }
    // The name given to SetPerDirectoryFile.
    const std::string& PerDirectoryFile() const { return m_strPerDirectoryFile; }

    // True when no pattern was added.
    bool Empty() const { return m_patterns.Count() == 0; }

    // Removes every pattern; the case option and the per-directory file stay.
    void Clear();

private:
    using ByteSet = CPatternList::ByteSet;
    using CharClass = CPatternList::CharClass;
    using TokenKind = CPatternList::TokenKind;
    using Token = CPatternList::Token;
    using Shape = CPatternList::Shape;
    using Segment = CPatternList::Segment;
    using Rule = CPatternList::Rule;
    // For 64 rules (bit r % 64 of table r / 64): for each byte, the rules whose last name can end
    // with it, in each case mode, and the rules for directories only. Most names end with a byte
    // no rule can end with and cost one look-up.
    struct LastByteTable {
        std::array<std::uint64_t, 256> exact{};
        std::array<std::uint64_t, 256> folded{};
        std::uint64_t dirOnly = 0;
    };

    // Enters the rules from `first` on in m_lastByte.
    void IndexFrom(std::size_t first);
    void IndexRule(std::size_t index);
    // The bytes the last name of `rule` can end with, in the given case mode.
    ByteSet LastBytes(const Rule& rule, bool folded) const;

    bool MatchPath(const Rule& rule, std::string_view directoryKey, std::string_view name) const;
    bool MatchSegment(const Segment& segment, std::string_view name) const;
    bool MatchTokens(const Segment& segment, std::string_view name) const;
    // Matches `count` tokens without `*` at `name`, which holds the bytes they need.
    bool MatchFixed(const Token* tokens, std::size_t count, const char* name) const;

    const std::vector<Rule>& Rules() const { return m_patterns.Rules(); }
    const std::vector<Segment>& Segments() const { return m_patterns.Segments(); }
    const std::vector<Token>& Tokens() const { return m_patterns.Tokens(); }
    const std::vector<CharClass>& Classes() const { return m_patterns.Classes(); }
    const std::string& Literals() const { return m_patterns.Literals(); }

    CPatternList m_patterns;
    std::vector<LastByteTable> m_lastByte;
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
