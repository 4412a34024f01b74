/*
 * Turns the raw bytes of two extended attributes into a 32-bit attribute word. Unreadable input
 * gives 0, so callers cannot tell it from a stored word of 0. ParseDosAttrib splits the value at
 * its first NUL and takes the word from the hex text or from the binary record behind it, checking
 * each offset against the size before reading.
 */
#include "DosAttributes.h"

#include <optional>

namespace brindlemark {

namespace {

std::optional<std::uint32_t> ParseHexText(const unsigned char* text, std::size_t size) {
    if (size < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < size; ++i) {
        const unsigned char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // A further digit would shift bits out of 32: 0x10000000 times 16 no longer fits. Leading
        // zeros don't count towards this.
        if (value > 0x0FFFFFFF) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t ParseDosAttrib(const unsigned char* value, std::size_t size) {
    std::size_t nul = 0;
    while (nul < size && value[nul] != 0) {
        ++nul;
    }
    if (nul + 1 >= size) {
        // Text only: nothing, or nothing but a NUL, after the hex digits.
        return ParseHexText(value, nul).value_or(0);
    }
    std::size_t offset = nul + 1;
    // Offsets are aligned from the start of the value. With "0x20" and its NUL, offset 5 becomes
    // 6, version and level sit at 6 and 8, and the next field starts at 12.
    offset = (offset + 1) & ~std::size_t{1};
    if (offset + 4 > size) {
        return 0;
    }
    const std::uint16_t version = Le16(value + offset);
    const std::uint16_t level = Le16(value + offset + 2);
    if (version != level) {
        return 0;
    }
    offset = (offset + 4 + 3) & ~std::size_t{3};
    if (version == 1) {
        return offset + 4 <= size ? Le32(value + offset) : 0;
    }
    if (version < 2 || version > 5 || offset + 8 > size) {
        return 0;
    }
    const std::uint32_t flags = Le32(value + offset);
    // From version 3 on, the word counts only when bit 0 of the flags is set.
    if (version >= 3 && (flags & 0x1) == 0) {
        return 0;
    }
    return Le32(value + offset + 4);
}

std::uint32_t ParseNtfsAttrib(const unsigned char* value, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    return (static_cast<std::uint32_t>(value[0]) << 24) |
           (static_cast<std::uint32_t>(value[1]) << 16) |
           (static_cast<std::uint32_t>(value[2]) << 8) | static_cast<std::uint32_t>(value[3]);
}

}  // namespace brindlemark
