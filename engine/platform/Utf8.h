#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlemark {

// Decodes the UTF-8 sequence that starts at `text[i]`: sets `cp`, moves `i` past the sequence
// and returns true; returns false, changing nothing, when the byte starts no well-formed sequence
// (a continuation byte, an overlong form, a value beyond U+10FFFF, a sequence cut short).
// Surrogate code points (ED A0 80 to ED BF BF) decode as they stand: the Windows layer writes
// unpaired ones so.
inline bool DecodeUtf8(std::string_view text, std::size_t& i, std::uint32_t& cp) noexcept {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        cp = byte;
        ++i;
        return true;
    }
    // The length and the smallest code point of the sequence this byte starts.
    std::size_t length = 0;
    std::uint32_t value = 0, least = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2, value = byte & 0x1F, least = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3, value = byte & 0x0F, least = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4, value = byte & 0x07, least = 0x10000;
    }
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        ok = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
    }
    if (!ok || value < least || value > 0x10FFFF) {
        return false;
    }
    cp = value;
    i += length;
    return true;
}

}  // namespace brindlemark
