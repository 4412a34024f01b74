// The patterns of ignore files as git reads them: every line is taken, a malformed one matches
// nothing, a '/' anywhere anchors; which pattern decides, in one file and across the files of
// nested directories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "CPathFilter.h"

namespace brindlemark {
namespace {

constexpr bool kDir = true;
constexpr bool kFile = false;
constexpr bool kOut = true;  // excluded
constexpr bool kIn = false;  // kept

struct GitCase {
    std::string_view lines;  // the text of an ignore file
    std::string_view path;
    bool isDirectory;
    bool excluded;
};

// Written from git's documentation of gitignore and of its wildmatch: a '/' in the pattern makes
// it match the whole path (the names under the file's directory), and then `*`, `?` and a
// bracket expression never match '/'; `**` is special only as a whole name.
const GitCase kGitCases[] = {
    // Lines git takes that can match nothing.
    {"[z-a]\n", "z", kFile, kIn},
    {"[z-a]\n", "a", kFile, kIn},
    {"[z-a]\n", "[z-a]", kFile, kIn},
    {"/\n", "x", kDir, kIn},
    {"!\n", "x", kFile, kIn},
    {"*\n!\n", "x", kFile, kOut},  // a lone '!' re-includes nothing
    {"\\/A\n", "A", kFile, kIn},
    {"\\/A\n", "x/A", kFile, kIn},
    {"a//b\n", "a/b", kFile, kIn},
    {"//a\n", "a", kFile, kIn},
    {"a//\n", "a", kDir, kIn},
    {"[ab\n", "a", kFile, kIn},
    {"[ab\n", "[ab", kFile, kIn},
    {"ab\\\n", "ab", kFile, kIn},
    {"ab\\\n", "ab\\", kFile, kIn},
    {"[[:word:]]\n", "w", kFile, kIn},
    {"x[[:digit:]\n", "x1", kFile, kIn},
    // A reversed range is an empty range, not a bad set.
    {"[z-ab]\n", "b", kFile, kOut},
    {"[z-ab]\n", "z", kFile, kIn},
    {"[!z-a]\n", "q", kFile, kOut},
    // A '/' anywhere anchors: inside brackets and escaped too.
    {"[x/]\n", "x", kFile, kOut},
    {"[x/]\n", "d/x", kFile, kIn},
    {"a[/]b\n", "a/b", kFile, kIn},  // a set never matches '/'
    {"a[/]b\n", "a[/]b", kFile, kIn},
    {"a\\/b\n", "a/b", kFile, kOut},
    {"a\\/b\n", "x/a/b", kFile, kIn},
    {"a/b\n", "x/a/b", kFile, kIn},
    {"/a\n", "x/a", kFile, kIn},
    {"a/\n", "x/a", kDir, kOut},  // only a trailing '/': not anchored
    // Within an anchored pattern no wildcard crosses a '/'.
    {"a/*\n", "a/b/c", kFile, kIn},
    {"a/?\n", "a/b", kFile, kOut},
    {"a?b/c\n", "a/b/c", kFile, kIn},
    {"a/[!x]\n", "a/y", kFile, kOut},
    // `**`: a whole name only; elsewhere a plain `*`.
    {"**foo\n", "xfoo", kFile, kOut},
    {"**foo\n", "d/foo", kFile, kOut},
    {"foo**\n", "d/foobar", kFile, kOut},
    {"a/**b\n", "a/xb", kFile, kOut},
    {"a/**b\n", "a/x/b", kFile, kIn},
    {"**/b\n", "b", kFile, kOut},
    {"**/b\n", "x/y/b", kFile, kOut},
    {"a/**\n", "a", kDir, kIn},
    {"a/**\n", "a/x/y", kFile, kOut},
    {"a/**/b\n", "a/b", kFile, kOut},
    {"a/**/b\n", "a/x/y/b", kFile, kOut},
    {"/**\n", "x/y", kFile, kOut},
    {"**\n", "x/y", kFile, kOut},
    // Bracket expressions.
    {"[]]\n", "]", kFile, kOut},
    {"[!]]\n", "]", kFile, kIn},
    {"[!]]\n", "a", kFile, kOut},
    {"[a-]\n", "-", kFile, kOut},
    {"[\\]]\n", "]", kFile, kOut},
    {"[[:alpha:]0-9]\n", "7", kFile, kOut},
    {"[[:alpha:]0-9]\n", "_", kFile, kIn},
    {"[[:alpha]\n", "[", kFile, kOut},  // no ":]": a plain set of [ : a l p h
    {"[^a]\n", "b", kFile, kOut},
    // Escapes, comments, trailing spaces, re-includes.
    {"\\*\n", "*", kFile, kOut},
    {"\\*\n", "x", kFile, kIn},
    {"#x\n", "#x", kFile, kIn},
    {"\\#x\n", "#x", kFile, kOut},
    {"\\!x\n", "!x", kFile, kOut},
    {"x  \n", "x", kFile, kOut},
    {"x\\ \n", "x ", kFile, kOut},
    {"*.log\n!keep.log\n", "keep.log", kFile, kIn},
    {"!keep.log\n*.log\n", "keep.log", kFile, kOut},
    {"d/\n", "d", kFile, kIn},
    {"d/\n", "d", kDir, kOut},
};

// Every case as git reads the file; where the checked reader takes the text, it agrees.
TEST(GitPatterns, MatchAsGitDoes) {
    for (const GitCase& c : kGitCases) {
        CPathFilter git;
        git.AddGitLines(c.lines);
        EXPECT_EQ(git.Excluded(c.path, c.isDirectory), c.excluded)
            << "'" << c.lines << "' path '" << c.path << "'";
        CPathFilter checked;
        std::string error;
        if (checked.AddLines(c.lines, error)) {
            EXPECT_EQ(checked.Excluded(c.path, c.isDirectory), c.excluded)
                << "checked '" << c.lines << "' path '" << c.path << "'";
        }
    }
}

// The lines that match nothing are counted and kept in their places, so that the patterns
// after them keep their numbers; the checked reader refuses the same text.
TEST(GitPatterns, LinesThatMatchNothingAreTakenAndCounted) {
    const std::string_view text = "*.o\n[z-a]\n/\n!\n\\/A\n[ab\n!keep.o\n";
    CPathFilter filter;
    EXPECT_EQ(filter.AddGitLines(text), 4u);  // [z-a] is well formed: an empty set
    EXPECT_EQ(filter.PatternCount(), 7u);
    EXPECT_TRUE(filter.Excluded("a.o", kFile));
    EXPECT_FALSE(filter.Excluded("keep.o", kFile));
    const CPathMatch match = filter.Decide("d/", "keep.o", kFile);
    EXPECT_EQ(match.verdict, CPathMatch::Verdict::Included);
    EXPECT_EQ(filter.PatternText(match.pattern), "!keep.o");
    EXPECT_EQ(filter.PatternLine(match.pattern), 7u);

    CPathFilter checked;
    std::string error;
    EXPECT_FALSE(checked.AddLines(text, error));
    EXPECT_EQ(error, "line 2: bad pattern \"[z-a]\": reversed range z-a");
}

// Decide names the last matching pattern, of Add or of a text, and None where none matches.
TEST(GitPatterns, DecideNamesThePatternThatDecided) {
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Add("*.tmp", false, error));
    filter.AddGitLines("# built\nbuild/\n!build/\n*.tmp\n");
    ASSERT_TRUE(filter.Add("keep.tmp", true, error));
    struct Case {
        std::string_view key, name;
        bool isDirectory;
        CPathMatch::Verdict verdict;
        std::string_view text;
        std::size_t line;
    };
    using V = CPathMatch::Verdict;
    const Case cases[] = {
        {"", "build", kDir, V::Included, "!build/", 3},
        {"a/", "x.tmp", kFile, V::Excluded, "*.tmp", 4},
        {"a/", "keep.tmp", kFile, V::Included, "keep.tmp", 0},
        {"a/", "x.c", kFile, V::None, "", 0},
    };
    for (const Case& c : cases) {
        const CPathMatch match = filter.Decide(c.key, c.name, c.isDirectory);
        EXPECT_EQ(match.verdict, c.verdict) << c.key << c.name;
        if (match.verdict != V::None) {
            EXPECT_EQ(filter.PatternText(match.pattern), c.text) << c.key << c.name;
            EXPECT_EQ(filter.PatternLine(match.pattern), c.line) << c.key << c.name;
        }
    }
}

// The files of nested directories: each matches the paths below its own directory, the deepest
// file with a matching pattern decides, and a re-include there brings back what a file above
// left out.
TEST(GitPatterns, DeeperFilesDecideFirstAndMatchBelowTheirDirectory) {
    auto root = std::make_shared<CPatternScope>();
    root->filter.AddGitLines("*.log\n/top\nsub/anchored\n");
    auto sub = std::make_shared<CPatternScope>();
    sub->parent = root;
    sub->base = "sub/";
    sub->filter.AddGitLines("!keep.log\n/inner\n");
    struct Case {
        const CPatternScope* scope;
        std::string_view key, name;
        bool excluded;
    };
    const Case cases[] = {
        {root.get(), "", "a.log", kOut},
        {sub.get(), "sub/", "keep.log", kIn},  // re-included below
        {root.get(), "", "keep.log", kOut},    // not above
        {sub.get(), "sub/deep/", "keep.log", kIn},
        {sub.get(), "sub/", "b.log", kOut},  // decided by the file above
        {sub.get(), "sub/", "inner", kOut},  // anchored at sub/
        {root.get(), "", "inner", kIn},
        {sub.get(), "sub/deep/", "inner", kIn},
        {root.get(), "", "top", kOut},
        {sub.get(), "sub/", "top", kIn},  // /top is the top of the root's file only
        {sub.get(), "sub/", "anchored", kOut},
        {nullptr, "", "a.log", kIn},
    };
    for (const Case& c : cases) {
        const CPatternScope* decidedBy = nullptr;
        const CPathMatch match = DecideInScopes(c.scope, c.key, c.name, kFile, &decidedBy);
        EXPECT_EQ(match.verdict == CPathMatch::Verdict::Excluded, c.excluded) << c.key << c.name;
        EXPECT_EQ(decidedBy != nullptr, match.verdict != CPathMatch::Verdict::None);
    }
}

// A pattern of the command line, written as a line by AsLine, means what it meant: a leading
// '!' or '#' and trailing spaces are part of the name.
TEST(GitPatterns, AsLineKeepsThePatternsMeaning) {
    struct Case {
        std::string_view pattern;
        std::string_view line;
        std::string_view matches;
        std::string_view notMatches;
    };
    const Case cases[] = {
        {"!y", "\\!y", "!y", "y"},     {"#x", "\\#x", "#x", "x"},    {"a ", "a\\ ", "a ", "a"},
        {"a  ", "a \\ ", "a  ", "a "}, {"*.o", "*.o", "b.o", "b.c"}, {"d\\ ", "d\\ ", "d ", "d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPathFilter::AsLine(c.pattern), c.line) << c.pattern;
        CPathFilter filter;
        filter.AddGitLines(CPathFilter::AsLine(c.pattern));
        EXPECT_TRUE(filter.Excluded(c.matches, kFile)) << c.pattern;
        EXPECT_FALSE(filter.Excluded(c.notMatches, kFile)) << c.pattern;
    }
    EXPECT_EQ(CPathFilter::AsLine("a\nb"), "");
}

}  // namespace
}  // namespace brindlemark
