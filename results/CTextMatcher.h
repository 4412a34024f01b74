#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Tests whether a search pattern occurs as a contiguous run in a cell text. Both are byte strings,
// UTF-8 in practice; nothing is cut. With matchCase the bytes must be equal. Without it, a to z
// equal A to Z, and where both texts are valid UTF-8 every other letter is folded too ("é" finds
// "É"); a text that is not valid UTF-8 is folded on a to z only. An empty pattern occurs in every
// text. Texts of ASCII bytes only, and texts whose other characters cannot fold to ASCII while the
// pattern is ASCII, are searched without allocating.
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
    // A byte pattern with A to Z made a to z, and its skip table for a search that folds the
    // text's A to Z on the fly.
    struct AsciiFolded {
        std::string bytes;
        std::array<std::uint32_t, 256> shift{};
        void Set(std::string_view lowered);
        bool FoundIn(std::string_view text) const;
    };

    bool MatchesFolded(std::string_view cellText) const;

    bool m_bMatchCase;
    // The pattern as given, for Match Case.
    std::string m_pattern;
    // Without Match Case: the pattern with only A to Z folded, for texts that are not UTF-8 or
    // a pattern that is not.
    AsciiFolded m_asciiPattern;
    // Without Match Case, for a valid UTF-8 pattern whose case-folded form is all ASCII (the
    // Kelvin sign folds to k): that form, for texts whose characters beyond ASCII cannot match.
    AsciiFolded m_foldedPattern;
    bool m_bFoldedAscii = false;
    bool m_bPatternAscii = false;
    bool m_bPatternUtf8 = false;
    // For an ASCII pattern: the UTF-8 lead bytes of the characters beyond ASCII that fold to one
    // of its bytes; only a text holding one of them needs the search by code points.
    std::string m_leads;
    // The case-folded code points of a valid UTF-8 pattern, for texts with other characters.
    std::u32string m_folded32;
};
