#pragma once

#include <QString>
#include <string>
#include <string_view>

// Tests whether a search pattern occurs as a contiguous run in a cell text. Both are byte strings,
// UTF-8 in practice; nothing is cut. With matchCase the bytes must be equal. Without it, a to z
// equal A to Z, and where both texts are valid UTF-8 every other letter is folded too ("é" finds
// "É"); a text that is not valid UTF-8 is folded on a to z only. An empty pattern occurs in every
// text. Texts of ASCII bytes only are searched without allocating.
class CTextMatcher {
public:
    // Prepares a search for `pattern` (copied); `matchCase` true compares bytes exactly.
    CTextMatcher(std::string_view pattern, bool matchCase);

    // True when the pattern occurs in `cellText`.
    bool Matches(std::string_view cellText) const;

    // True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
    // U+10FFFF).
    static bool IsValidUtf8(std::string_view text);

private:
    bool MatchesFolded(std::string_view cellText) const;

    bool m_bMatchCase;
    // The pattern as given (Match Case), else with A to Z made a to z.
    std::string m_pattern;
    // Without Match Case, for valid UTF-8 patterns: the case-folded pattern as UTF-8, used on ASCII
    // texts; empty with m_bFoldedAscii false when it holds non-ASCII bytes.
    std::string m_folded;
    bool m_bFoldedAscii = false;
    bool m_bPatternUtf8 = false;
    // The pattern as a QString, for texts with non-ASCII bytes.
    QString m_qPattern;
};
