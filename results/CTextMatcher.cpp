#include "CTextMatcher.h"

#include <array>
#include <cstdint>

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
    // OR-ing every byte lets the compiler vectorise the scan.
    unsigned char any = 0;
    for (char c : text) {
        any |= static_cast<unsigned char>(c);
    }
    return (any & 0x80) == 0;
}

// Finds `loweredPattern` (already a to z for A to Z) in `text` with A to Z folded on the fly.
bool ContainsAsciiFolded(std::string_view text, std::string_view loweredPattern) {
    const std::size_t m = loweredPattern.size();
    if (m == 0) {
        return true;
    }
    if (m > text.size()) {
        return false;
    }
    const unsigned char first = static_cast<unsigned char>(loweredPattern[0]);
    const std::size_t last = text.size() - m;
    for (std::size_t i = 0; i <= last; ++i) {
        if (Lower(text[i]) != first) {
            continue;
        }
        std::size_t k = 1;
        while (k < m && Lower(text[i + k]) == static_cast<unsigned char>(loweredPattern[k])) {
            ++k;
        }
        if (k == m) {
            return true;
        }
    }
    return false;
}

}  // namespace

CTextMatcher::CTextMatcher(std::string_view pattern, bool matchCase) : m_bMatchCase(matchCase) {
    if (matchCase) {
        m_pattern = pattern;
        return;
    }
    m_pattern = AsciiLower(pattern);
    m_bPatternUtf8 = IsValidUtf8(pattern);
    if (m_bPatternUtf8) {
        m_qPattern = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
        // A non-ASCII pattern may still fold to ASCII (the Kelvin sign to k), so it can match an
        // ASCII text.
        const QByteArray folded = m_qPattern.toCaseFolded().toUtf8();
        m_folded.assign(folded.constData(), static_cast<std::size_t>(folded.size()));
        m_bFoldedAscii = IsAscii(m_folded);
        if (!m_bFoldedAscii) {
            m_folded.clear();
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
    if (IsAscii(cellText)) {
        if (!m_bPatternUtf8) {
            return ContainsAsciiFolded(cellText, m_pattern);
        }
        return m_bFoldedAscii && ContainsAsciiFolded(cellText, m_folded);
    }
    if (!m_bPatternUtf8 || !IsValidUtf8(cellText)) {
        return ContainsAsciiFolded(cellText, m_pattern);
    }
    const QString text =
        QString::fromUtf8(cellText.data(), static_cast<qsizetype>(cellText.size()));
    return text.contains(m_qPattern, Qt::CaseInsensitive);
}

bool CTextMatcher::IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        std::uint32_t value = 0;
        std::uint32_t minimum = 0;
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
        p += length;
    }
    return true;
}
