#include "NameOrder.h"

#include <cstdint>
#include <cstring>

#include "NameCase.h"

namespace brindlemark {

namespace {
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
}  // namespace

int CompareNames(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    int tie = 0;
    // Bytes that are equal are equal folded too and break no tie: skip the common prefix eight
    // bytes at a time (names in one directory often share a long one).
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (wa != wb) {
            break;
        }
    }
    for (; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) {
            continue;
        }
        const unsigned char fa = Fold(ca);
        const unsigned char fb = Fold(cb);
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
        if (tie == 0) {
            tie = ca < cb ? -1 : 1;  // first raw difference decides a folded tie
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return tie;
}

namespace {

// Reads the code point at `text[i]` and moves `i` past it; a byte that starts no well-formed
// sequence is read alone, as 0x110000 plus its value.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) noexcept {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0, least = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2, cp = byte & 0x1F, least = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3, cp = byte & 0x0F, least = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4, cp = byte & 0x07, least = 0x10000;
    }
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        ok = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (!ok || cp < least || cp > 0x10FFFF) {
        ++i;
        return 0x110000 + byte;
    }
    i += length;
    return cp;
}

// A code point as the order ignoring case compares it.
std::uint32_t FoldIgnoringCase(std::uint32_t cp) noexcept {
    const std::uint32_t upper = UpcaseForNames(cp);
    return upper >= 'A' && upper <= 'Z' ? upper + ('a' - 'A') : upper;
}

}  // namespace

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        std::uint32_t fa, fb;
        if ((ca | cb) < 0x80) {  // the common case: ASCII on both sides
            fa = Fold(ca);
            fb = Fold(cb);
            ++i;
            ++j;
        } else {
            fa = FoldIgnoringCase(NextCodePoint(a, i));
            fb = FoldIgnoringCase(NextCodePoint(b, j));
        }
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return 0;
}

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return CompareNamesIgnoringCase(a, b) == 0;
}

std::size_t HashNameIgnoringCase(std::string_view name) noexcept {
    // FNV-1a over the code points as CompareNamesIgnoringCase compares them.
    std::uint64_t hash = 1469598103934665603u;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::uint32_t folded;
        if (c < 0x80) {
            folded = Fold(c);
            ++i;
        } else {
            folded = FoldIgnoringCase(NextCodePoint(name, i));
        }
        hash = (hash ^ folded) * 1099511628211u;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace brindlemark
