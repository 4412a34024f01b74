#include "NameOrder.h"

#include <cstdint>
#include <cstring>

#include "NameCase.h"
#include "platform/Utf8.h"

namespace brindlemark {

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
        const unsigned char fa = FoldAscii(ca);
        const unsigned char fb = FoldAscii(cb);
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
    std::uint32_t cp = 0;
    if (DecodeUtf8(text, i, cp)) {
        return cp;
    }
    return 0x110000 + static_cast<unsigned char>(text[i++]);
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
            fa = FoldAscii(ca);
            fb = FoldAscii(cb);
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
            folded = FoldAscii(c);
            ++i;
        } else {
            folded = FoldIgnoringCase(NextCodePoint(name, i));
        }
        hash = (hash ^ folded) * 1099511628211u;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace brindlemark
