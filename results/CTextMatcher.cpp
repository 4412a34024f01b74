#include "CTextMatcher.h"

#include <QChar>
#include <QString>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeLowerTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    }
    return table;
}

constexpr std::array<unsigned char, 256> kLower = MakeLowerTable();

unsigned char Lower(char c) {
    return kLower[static_cast<unsigned char>(c)];
}

std::string AsciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(Lower(c));
    }
    return lowered;
}

bool IsAscii(std::string_view text) {
    // Eight bytes at a time.
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n) {
        any |= static_cast<unsigned char>(*p);
    }
    return (any & 0x8080808080808080ULL) == 0;
}

// Decodes the UTF-8 `text`, handing each code point case-folded to `sink` when it is not null.
// False when `text` is not well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool DecodeFolded(std::string_view text, char32_t* sink, std::size_t* count) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    std::size_t n = 0;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (sink != nullptr) {
                sink[n] = kLower[c];
            }
            ++n;
            ++p;
            continue;
        }
        int length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (end - p < length) {
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (p[k] & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        if (sink != nullptr) {
            sink[n] = QChar::toCaseFolded(value);
        }
        ++n;
        p += length;
    }
    if (count != nullptr) {
        *count = n;
    }
    return true;
}

// For each ASCII byte, the lead bytes of the UTF-8 forms of the code points beyond ASCII that
// fold to it (the Kelvin sign to k, the long s to s). Only a text holding one of these can match
// an ASCII pattern other than through its ASCII bytes.
const std::array<std::string, 128>& FoldsToAsciiLeads() {
    static const std::array<std::string, 128> leads = [] {
        std::array<std::string, 128> table;
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
            const char32_t folded = QChar::toCaseFolded(cp);
            if (folded < 0x80) {
                const unsigned lead = cp < 0x800     ? 0xC0 | (cp >> 6)
                                      : cp < 0x10000 ? 0xE0 | (cp >> 12)
                                                     : 0xF0 | (cp >> 18);
                std::string& entry = table[folded];
                if (entry.find(static_cast<char>(lead)) == std::string::npos) {
                    entry.push_back(static_cast<char>(lead));
                }
            }
        }
        return table;
    }();
    return leads;
}

}  // namespace

void CTextMatcher::AsciiFolded::Set(std::string_view lowered) {
    bytes = lowered;
    // Horspool's table over folded bytes: how far the window may move when its last byte, folded,
    // is this one.
    const std::size_t m = bytes.size();
    shift.fill(static_cast<std::uint32_t>(m));
    for (std::size_t i = 0; i + 1 < m; ++i) {
        shift[static_cast<unsigned char>(bytes[i])] = static_cast<std::uint32_t>(m - 1 - i);
    }
}

bool CTextMatcher::AsciiFolded::FoundIn(std::string_view text) const {
    const std::size_t m = bytes.size();
    if (m == 0) {
        return true;
    }
    if (m > text.size()) {
        return false;
    }
    const unsigned char last = static_cast<unsigned char>(bytes[m - 1]);
    const std::size_t end = text.size() - m;
    std::size_t i = 0;
    while (i <= end) {
        const unsigned char c = Lower(text[i + m - 1]);
        if (c == last) {
            std::size_t k = 0;
            while (k + 1 < m && Lower(text[i + k]) == static_cast<unsigned char>(bytes[k])) {
                ++k;
            }
            if (k + 1 == m) {
                return true;
            }
        }
        i += shift[c];
    }
    return false;
}

CTextMatcher::CTextMatcher(std::string_view pattern, bool matchCase) : m_bMatchCase(matchCase) {
    if (matchCase) {
        m_pattern = pattern;
        return;
    }
    m_asciiPattern.Set(AsciiLower(pattern));
    m_bPatternAscii = IsAscii(pattern);
    std::size_t count = 0;
    m_bPatternUtf8 = DecodeFolded(pattern, nullptr, &count);
    if (!m_bPatternUtf8) {
        return;
    }
    m_folded32.resize(count);
    DecodeFolded(pattern, m_folded32.data(), nullptr);
    const QByteArray folded =
        QString::fromUcs4(m_folded32.data(), static_cast<qsizetype>(m_folded32.size())).toUtf8();
    const std::string_view foldedView(folded.constData(), static_cast<std::size_t>(folded.size()));
    m_bFoldedAscii = IsAscii(foldedView);
    if (m_bFoldedAscii) {
        m_foldedPattern.Set(foldedView);
    }
    if (m_bPatternAscii) {
        const auto& leads = FoldsToAsciiLeads();
        for (char c : m_asciiPattern.bytes) {
            for (char lead : leads[static_cast<unsigned char>(c)]) {
                if (m_leads.find(lead) == std::string::npos) {
                    m_leads.push_back(lead);
                }
            }
        }
    }
}

bool CTextMatcher::Matches(std::string_view cellText) const {
    if (m_bMatchCase) {
        return cellText.find(m_pattern) != std::string_view::npos;
    }
    return MatchesFolded(cellText);
}

bool CTextMatcher::MatchesFolded(std::string_view cellText) const {
    if (!m_bPatternUtf8) {
        return m_asciiPattern.FoundIn(cellText);
    }
    if (m_bPatternAscii) {
        // A run of ASCII bytes equal to the pattern but for case is a match whatever the rest of
        // the text holds.
        if (m_asciiPattern.FoundIn(cellText)) {
            return true;
        }
        bool needsUnicode = false;
        for (char lead : m_leads) {
            if (std::memchr(cellText.data(), static_cast<unsigned char>(lead), cellText.size())) {
                needsUnicode = true;
                break;
            }
        }
        if (!needsUnicode) {
            return false;
        }
    } else if (IsAscii(cellText)) {
        return m_bFoldedAscii && m_foldedPattern.FoundIn(cellText);
    }
    // Kept per thread and reused, so that only a longer text than any before allocates.
    thread_local std::u32string text;
    if (text.size() < cellText.size()) {
        text.resize(cellText.size());
    }
    std::size_t count = 0;
    if (!DecodeFolded(cellText, text.data(), &count)) {
        return m_asciiPattern.FoundIn(cellText);
    }
    return std::u32string_view(text.data(), count).find(m_folded32) != std::u32string_view::npos;
}

bool CTextMatcher::IsValidUtf8(std::string_view text) {
    return DecodeFolded(text, nullptr, nullptr);
}
