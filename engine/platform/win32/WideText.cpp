/*
 * Converts names between UTF-16 and bytes, one code point at a time. Going to bytes, a surrogate
 * pair is joined into one code point before it is encoded; going back, a code point above 0xFFFF
 * is split into a pair again. Lone surrogates pass through both ways unchanged.
 */
#include "WideText.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace brindlemark {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsLeadSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsTrailSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Surrogates are not refused here: a lone 0xD800 becomes ED A0 80.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUnit(std::wstring& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
        // give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 | (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 | (cp & 0x3FF)));
    }
}

}  // namespace

void AppendUtf8FromWide(std::string& out, std::wstring_view wide) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(wide[i]));
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        // A lead surrogate that ends the text has no unit after it to read, and is written alone.
        if (IsLeadSurrogate(unit) && i + 1 < wide.size()) {
            const auto next = static_cast<std::uint32_t>(static_cast<std::uint16_t>(wide[i + 1]));
            if (IsTrailSurrogate(next)) {
                // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
                AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendCodePoint(out, unit);  // an unpaired surrogate stays a code point of its own
    }
}

std::string Utf8FromWide(std::wstring_view wide) {
    std::string out;
    // A lower bound: a unit beyond ASCII takes more than one byte, and the string then grows.
    out.reserve(wide.size());
    AppendUtf8FromWide(out, wide);
    return out;
}

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring out;
    // Enough for the whole result, as no sequence yields more units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        if (DecodeUtf8(text, i, cp)) {
            AppendUnit(out, cp);  // surrogate code points included: they come back as they were
        } else {
            out.push_back(kReplacement);
            ++i;
        }
    }
    return out;
}

}  // namespace brindlemark
