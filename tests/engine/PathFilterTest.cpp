#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "CPathFilter.h"

namespace brindlemark {
namespace {

constexpr bool kDir = true;
constexpr bool kFile = false;
constexpr bool kOut = true;  // excluded
constexpr bool kIn = false;  // kept

struct FilterCase {
    std::vector<std::string_view> patterns;  // lines; a leading '!' re-includes
    std::string_view path;
    bool isDirectory;
    bool excluded;
    bool caseInsensitive = false;
};

const FilterCase kCases[] = {
    // A plain name matches the last name at any depth, file or directory.
    {{"node_modules"}, "node_modules", kDir, kOut},
    {{"node_modules"}, "a/b/node_modules", kDir, kOut},
    {{"node_modules"}, "src/node_modules", kFile, kOut},
    {{"node_modules"}, "node_modules2", kDir, kIn},
    {{"node_modules"}, "xnode_modules", kDir, kIn},
    {{"node_modules"}, "node_modules/x", kFile, kIn},  // only the entry itself is answered for
    // `*`: any run of bytes within one name, never a '/'.
    {{"*.o"}, "main.o", kFile, kOut},
    {{"*.o"}, "src/deep/main.o", kFile, kOut},
    {{"*.o"}, ".o", kFile, kOut},
    {{"*.o"}, "main.oo", kFile, kIn},
    {{"*.o"}, "main.o/x.c", kFile, kIn},
    {{"tmp*"}, "a/tmpfile", kFile, kOut},
    {{"tmp*"}, "atmp", kFile, kIn},
    {{"a*b*c"}, "abbbcbc", kFile, kOut},
    {{"a*b*c"}, "abcb", kFile, kIn},
    {{"/x*y"}, "xzzy", kFile, kOut},
    {{"/x*y"}, "x/y", kFile, kIn},
    {{"x/*"}, "x/y", kFile, kOut},
    {{"x/*"}, "x/y/z", kFile, kIn},
    // `?`: one byte, never a '/'.
    {{"a?c"}, "abc", kFile, kOut},
    {{"a?c"}, "ac", kFile, kIn},
    {{"a?c"}, "abbc", kFile, kIn},
    {{"x/a?b"}, "x/a/b", kFile, kIn},
    // Bracket expressions: ranges, negation with ! or ^, ] first, escapes, named classes.
    {{"file[0-9].txt"}, "file5.txt", kFile, kOut},
    {{"file[0-9].txt"}, "filea.txt", kFile, kIn},
    {{"[a-cx-z]1"}, "y1", kFile, kOut},
    {{"[a-cx-z]1"}, "d1", kFile, kIn},
    {{"[!a-c]x"}, "dx", kFile, kOut},
    {{"[!a-c]x"}, "bx", kFile, kIn},
    {{"[^a-c]x"}, "dx", kFile, kOut},
    {{"[^a-c]x"}, "cx", kFile, kIn},
    {{"[]x]y"}, "]y", kFile, kOut},
    {{"[]x]y"}, "xy", kFile, kOut},
    {{"[a-]z"}, "-z", kFile, kOut},
    {{"a[\\]]b"}, "a]b", kFile, kOut},
    {{"[[:digit:]]*"}, "7up", kFile, kOut},
    {{"[[:digit:]]*"}, "up7", kFile, kIn},
    {{"x[!a]y"}, "x/y", kFile, kIn},  // even a negated set never matches '/'
    // A backslash makes the next byte literal, so names with wildcard bytes can be named.
    {{"\\[draft\\].txt"}, "[draft].txt", kFile, kOut},
    {{"\\[draft\\].txt"}, "d.txt", kFile, kIn},
    {{"report[1].txt"}, "report1.txt", kFile, kOut},  // unescaped, [1] is a set
    {{"report[1].txt"}, "report[1].txt", kFile, kIn},
    {{"name\\*"}, "name*", kFile, kOut},
    {{"name\\*"}, "namex", kFile, kIn},
    {{"\\!important"}, "!important", kFile, kOut},
    {{"\\#notes"}, "#notes", kFile, kOut},
    // A trailing '/' matches directories only.
    {{"build/"}, "build", kDir, kOut},
    {{"build/"}, "src/build", kDir, kOut},
    {{"build/"}, "build", kFile, kIn},
    {{"__pycache__/"}, "a/__pycache__/", kFile, kOut},  // a trailing '/' on the path: a directory
    // A leading '/', or a '/' inside, anchors at the root.
    {{"/TODO"}, "TODO", kFile, kOut},
    {{"/TODO"}, "sub/TODO", kFile, kIn},
    {{"/build/"}, "build", kDir, kOut},
    {{"/build/"}, "src/build", kDir, kIn},
    {{"doc/frotz"}, "doc/frotz", kFile, kOut},
    {{"doc/frotz"}, "a/doc/frotz", kFile, kIn},
    {{"doc/*.txt"}, "doc/a.txt", kFile, kOut},
    {{"doc/*.txt"}, "doc/sub/a.txt", kFile, kIn},
    // `**`: leading, trailing, in the middle, alone; elsewhere a plain `*`.
    {{"**/foo"}, "foo", kFile, kOut},
    {{"**/foo"}, "a/b/foo", kFile, kOut},
    {{"**/foo"}, "afoo", kFile, kIn},
    {{"**/foo/bar"}, "x/y/foo/bar", kFile, kOut},
    {{"**/foo/bar"}, "foo/bar", kFile, kOut},
    {{"**/foo/bar"}, "foo/x/bar", kFile, kIn},
    {{"abc/**"}, "abc/x", kFile, kOut},
    {{"abc/**"}, "abc/x/y", kFile, kOut},
    {{"abc/**"}, "abc", kDir, kIn},
    {{"abc/**"}, "xabc/x", kFile, kIn},
    {{"a/**/b"}, "a/b", kFile, kOut},
    {{"a/**/b"}, "a/x/b", kFile, kOut},
    {{"a/**/b"}, "a/x/y/b", kFile, kOut},
    {{"a/**/b"}, "a/xb", kFile, kIn},
    {{"a/**/b"}, "x/a/b", kFile, kIn},
    {{"a/**/b/c"}, "a/b/x/b/c", kFile, kOut},  // the first b is not the one
    {{"a/**/b/**/c"}, "a/x/b/y/z/c", kFile, kOut},
    {{"a/**/b/**/c"}, "a/c/b", kFile, kIn},
    {{"**"}, "any/thing", kFile, kOut},
    {{"/a**b"}, "a/b", kFile, kIn},
    {{"/a**b"}, "axyb", kFile, kOut},
    {{"**/tmp/"}, "x/tmp", kDir, kOut},
    {{"**/tmp/"}, "x/tmp", kFile, kIn},
    // Re-include, and the last matching pattern decides.
    {{"*.log", "!keep.log"}, "keep.log", kFile, kIn},
    {{"*.log", "!keep.log"}, "other.log", kFile, kOut},
    {{"!keep.log", "*.log"}, "keep.log", kFile, kOut},
    {{"*", "!*/", "!*.c"}, "src", kDir, kIn},
    {{"*", "!*/", "!*.c"}, "src/a.c", kFile, kIn},
    {{"*", "!*/", "!*.c"}, "src/a.h", kFile, kOut},
    {{"!*.c"}, "a.c", kFile, kIn},  // a re-include alone excludes nothing
    // Case: exact by default, ASCII folding on request.
    {{"*.TXT"}, "a.txt", kFile, kIn},
    {{"*.TXT"}, "a.txt", kFile, kOut, true},
    {{"Makefile"}, "MAKEFILE", kFile, kOut, true},
    {{"Doc/Read?e"}, "doc/READme", kFile, kOut, true},
    {{"[A-C]x"}, "bX", kFile, kOut, true},
    {{"[!a]x"}, "Ax", kFile, kIn, true},
    {{"[[:upper:]]"}, "q", kFile, kOut, true},
    {{"caf\xc3\xa9"}, "CAF\xc3\xa9", kFile, kOut, true},
    {{"caf\xc3\xa9"}, "caf\xc3\x89", kFile, kIn, true},  // bytes beyond ASCII stay exact
};

std::string Describe(const FilterCase& c) {
    std::string text = "patterns";
    for (std::string_view p : c.patterns) {
        text.append(" '").append(p).append("'");
    }
    text.append(" path '").append(c.path).append(c.isDirectory ? "' (dir)" : "' (file)");
    return text.append(c.caseInsensitive ? " folded" : "");
}

// Every case through both ways in: one text of lines, and one Add per pattern (as the command
// line adds --exclude and --include in order); and through both ways of asking: the whole path,
// and directory key plus name as the scan has them.
TEST(PathFilter, MatchesEachRuleAndNothingElse) {
    for (const FilterCase& c : kCases) {
        std::string text;
        CPathFilter fromLines;
        CPathFilter fromAdds;
        std::string error;
        for (std::string_view p : c.patterns) {
            text.append(p).append("\n");
            const bool include = p.starts_with('!');
            ASSERT_TRUE(fromAdds.Add(include ? p.substr(1) : p, include, error)) << error;
        }
        ASSERT_TRUE(fromLines.AddLines(text, error)) << error;
        fromLines.SetCaseInsensitive(c.caseInsensitive);
        fromAdds.SetCaseInsensitive(c.caseInsensitive);
        EXPECT_EQ(fromLines.Excluded(c.path, c.isDirectory), c.excluded) << Describe(c);
        EXPECT_EQ(fromAdds.Excluded(c.path, c.isDirectory), c.excluded) << Describe(c);
        if (!c.path.ends_with('/')) {
            const std::size_t slash = c.path.rfind('/') + 1;  // 0 without a '/'
            EXPECT_EQ(fromAdds.ExcludedEntry(c.path.substr(0, slash), c.path.substr(slash),
                                             c.isDirectory),
                      c.excluded)
                << Describe(c) << " as key and name";
        }
    }
}

// What the scan leaves out: nothing below an excluded directory comes back.
TEST(PathFilter, ExcludedWithParentsCoversEverythingBelowAnExcludedDirectory) {
    struct Case {
        std::string_view lines;
        std::string_view path;
        bool alone;
        bool withParents;
    };
    const Case cases[] = {
        {"build/\n!build/keep.txt\n", "build/keep.txt", kIn, kOut},
        {"build/*\n!build/keep.txt\n", "build/keep.txt", kIn, kIn},
        {"build/*\n!build/keep.txt\n", "build/other.txt", kOut, kOut},
        {"x/*\n", "x/y/z", kIn, kOut},
        {"node_modules\n", "a/node_modules/b/c.js", kIn, kOut},
        {"node_modules\n", "a/b/c.js", kIn, kIn},
    };
    for (const Case& c : cases) {
        CPathFilter filter;
        std::string error;
        ASSERT_TRUE(filter.AddLines(c.lines, error)) << error;
        EXPECT_EQ(filter.Excluded(c.path, kFile), c.alone) << c.lines << c.path;
        EXPECT_EQ(filter.ExcludedWithParents(c.path, kFile), c.withParents) << c.lines << c.path;
    }
}

TEST(PathFilter, BadPatternIsAnErrorNamingItAndAddsNothing) {
    struct Case {
        std::string_view pattern;
        std::string_view message;
    };
    const Case cases[] = {
        {"[draft.txt", "bad pattern \"[draft.txt\": unclosed ["},
        {"a[]", "bad pattern \"a[]\": unclosed ["},
        {"x[!]", "bad pattern \"x[!]\": unclosed ["},
        {"a[b\\", "bad pattern \"a[b\\\": unclosed ["},
        {"[[:digit:]", "bad pattern \"[[:digit:]\": unclosed ["},
        {"abc\\", "bad pattern \"abc\\\": trailing backslash"},
        {"", "bad pattern \"\": empty"},
        {"/", "bad pattern \"/\": empty"},
        {"a//b", "bad pattern \"a//b\": empty name"},
        {"build//", "bad pattern \"build//\": empty name"},
        {"[[:word:]]", "bad pattern \"[[:word:]]\": unknown class [:word:]"},
        {"[z-a]", "bad pattern \"[z-a]\": reversed range z-a"},
    };
    for (const Case& c : cases) {
        CPathFilter filter;
        std::string error;
        EXPECT_FALSE(filter.Add(c.pattern, false, error)) << c.pattern;
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(filter.Empty()) << c.pattern;
    }

    // The patterns before stay, and work as before.
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Add("*.o", false, error));
    EXPECT_FALSE(filter.Add("[x", false, error));
    EXPECT_TRUE(filter.Excluded("a.o", kFile));
    EXPECT_FALSE(filter.Excluded("[x", kFile));
}

TEST(PathFilter, LinesParserFollowsTheIgnoreFileFormat) {
    const std::string_view text =
        "\xEF\xBB\xBF# build output\r\n"
        "*.o\r\n"
        "\r\n"
        "   \n"
        "trailing   \n"
        "space\\ \n"
        "two\\  \n"
        "\\#hash\n"
        "\\!bang\n"
        "!keep.o\n"
        " #lead\n"
        "\t\n"
        "last";
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.AddLines(text, error)) << error;
    struct Case {
        std::string_view path;
        bool excluded;
    };
    const Case cases[] = {
        {"a.o", kOut},      {"keep.o", kIn},  {"# build output", kIn}, {"trailing", kOut},
        {"trailing ", kIn}, {"space ", kOut}, {"space", kIn},          {"two ", kOut},
        {"two  ", kIn},     {"#hash", kOut},  {"!bang", kOut},         {"bang", kIn},
        {" #lead", kOut},   {"\t", kOut},     {"last", kOut},          {"last\r", kIn},
        {"a.o\r", kIn},     {"   ", kIn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter.Excluded(c.path, kFile), c.excluded) << "'" << c.path << "'";
    }
}

TEST(PathFilter, BadLineNamesItsNumberAndAddsNoneOfTheText) {
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Add("*.tmp", false, error));
    EXPECT_FALSE(filter.AddLines("# comment\r\n*.o\r\n\r\n!report[2\r\n*.a\r\n", error));
    EXPECT_EQ(error, "line 4: bad pattern \"!report[2\": unclosed [");
    EXPECT_FALSE(filter.Excluded("x.o", kFile));
    EXPECT_TRUE(filter.Excluded("x.tmp", kFile));

    EXPECT_FALSE(filter.AddLines("a\n!\n", error));
    EXPECT_EQ(error, "line 2: bad pattern \"!\": empty");
}

// Past 64 patterns, and a failed AddLines across that boundary: the later pattern still wins,
// and the patterns taken back match nothing.
TEST(PathFilter, ManyPatternsKeepTheirOrderAndAFailedTextIsTakenBack) {
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Add("*.o", false, error));
    for (int i = 1; i < 63; ++i) {
        ASSERT_TRUE(filter.Add("name" + std::to_string(i), false, error));
    }
    EXPECT_FALSE(filter.AddLines("!*\nother.x\n[bad\n", error));
    EXPECT_EQ(error, "line 3: bad pattern \"[bad\": unclosed [");
    EXPECT_TRUE(filter.Excluded("keep.o", kFile));
    EXPECT_FALSE(filter.Excluded("other.x", kFile));

    ASSERT_TRUE(filter.AddLines("other.x\n!keep.o\n", error));
    for (int i = 100; i < 140; ++i) {
        ASSERT_TRUE(filter.Add("name" + std::to_string(i), false, error));
    }
    EXPECT_FALSE(filter.Excluded("keep.o", kFile));
    EXPECT_TRUE(filter.Excluded("a.o", kFile));
    EXPECT_TRUE(filter.Excluded("other.x", kFile));
    EXPECT_TRUE(filter.Excluded("d/name62", kFile));
    EXPECT_TRUE(filter.Excluded("name139", kFile));
    EXPECT_FALSE(filter.Excluded("name140", kFile));
}

TEST(PathFilter, EmptyFilterExcludesNothingAndClearEmpties) {
    CPathFilter filter;
    EXPECT_TRUE(filter.Empty());
    EXPECT_FALSE(filter.Excluded("a", kDir));
    std::string error;
    ASSERT_TRUE(filter.AddLines("# only a comment\n\n", error));
    EXPECT_TRUE(filter.Empty());
    ASSERT_TRUE(filter.Add("**", false, error));
    EXPECT_FALSE(filter.Empty());
    EXPECT_TRUE(filter.Excluded("a", kDir));
    EXPECT_FALSE(filter.Excluded("", kDir));  // the root itself
    filter.Clear();
    EXPECT_TRUE(filter.Empty());
    EXPECT_FALSE(filter.Excluded("a", kDir));
}

// Patterns are parsed into a list of their own, then matched: the matcher names the pattern that
// decided an entry with its text as given, where it came from and its line; a failed text
// leaves the list, its sources included, as it was.
TEST(PathFilter, TheDecidingPatternIsNamedWithItsSourceAndLine) {
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Add("*.log", false, error, "--exclude")) << error;
    EXPECT_EQ(filter.AddGitLines("# build output\nbuild/\n*.o\n!keep.o\n[ab\n", "proj/.gitignore"),
              1u);
    ASSERT_TRUE(filter.Add("debug.log", true, error, "--include")) << error;
    EXPECT_FALSE(filter.AddLines("ok\n[z-a]\n", error, "typed"));
    ASSERT_TRUE(filter.AddLines("\n/top\n", error)) << error;

    const CPatternList& list = filter.Patterns();
    ASSERT_EQ(list.Count(), 7u);
    EXPECT_TRUE(list.Rules()[1].dirOnly);
    EXPECT_TRUE(list.Rules()[4].never);  // [ab, as git reads it
    EXPECT_TRUE(list.Rules()[6].anchored);

    struct Case {
        const char* key;
        const char* name;
        bool isDirectory;
        CPathMatch::Verdict verdict;
        const char* text;
        const char* source;
        std::size_t line;
    };
    using V = CPathMatch::Verdict;
    const Case cases[] = {
        {"", "a.log", kFile, V::Excluded, "*.log", "--exclude", 0},
        {"d/", "debug.log", kFile, V::Included, "debug.log", "--include", 0},
        {"src/", "build", kDir, V::Excluded, "build/", "proj/.gitignore", 2},
        {"", "a.o", kFile, V::Excluded, "*.o", "proj/.gitignore", 3},
        {"", "keep.o", kFile, V::Included, "!keep.o", "proj/.gitignore", 4},
        {"", "top", kDir, V::Excluded, "/top", "", 2},
        {"src/", "build", kFile, V::None, "", "", 0},
        {"d/", "top", kFile, V::None, "", "", 0},
        {"", "ok", kFile, V::None, "", "", 0},  // from the text that failed
    };
    for (const Case& c : cases) {
        const CPathMatch match = filter.Decide(c.key, c.name, c.isDirectory);
        EXPECT_EQ(match.verdict, c.verdict) << c.key << c.name;
        if (match.verdict == V::None || c.verdict == V::None) {
            continue;
        }
        EXPECT_EQ(filter.PatternText(match.pattern), c.text) << c.key << c.name;
        EXPECT_EQ(filter.PatternSource(match.pattern), c.source) << c.key << c.name;
        EXPECT_EQ(filter.PatternLine(match.pattern), c.line) << c.key << c.name;
    }
}

}  // namespace
}  // namespace brindlemark
