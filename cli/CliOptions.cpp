/*
 * Turns the text of command-line values into numbers and option bits: a 32-bit word of flags, a
 * comma-separated list of test names, and a decimal count of seconds. The three parsers share no
 * state and can be called in any order. Each takes the whole text or rejects it with an empty
 * optional, so blanks, signs and trailing characters are refused. Only the list parser also writes
 * a message saying what was wrong.
 */
#include "CliOptions.h"

#include <array>
#include <utility>

#include "CliText.h"

namespace brindlemark {

std::optional<CompareOptions> ParseWord(std::string_view text) {
    unsigned base = 10;
    // A bare "0x" is too short to count as a prefix, so it is read as decimal and fails at the
    // 'x'. A leading zero alone does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checking after each digit keeps the 64-bit value from wrapping, since it is at most
        // 0xFFFFFFFF before the next multiplication by 10 or 16.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<CompareOptions>(value);
}

std::optional<CompareOptions> ParseTestList(std::string_view list, bool directories,
                                            std::string& error, ExtraTests* extras) {
    static constexpr std::array<std::pair<std::string_view, CompareOptions>, 11> kNames = {{
        {"size", OPT_FILE_SIZE},
        {"content", OPT_FILE_SIZE | OPT_FILE_BINARY},
        {"mtime", OPT_FILE_MODIFICATION_TIME},
        {"atime", OPT_FILE_ACCESS_TIME},
        {"btime", OPT_FILE_CREATION_TIME},
        // The creation time's name before btime; ctime reads as the inode change time on Linux.
        {"ctime", OPT_FILE_CREATION_TIME},
        {"attributes", OPT_FILE_READONLY | OPT_FILE_HIDDEN | OPT_FILE_SYSTEM | OPT_FILE_ARCHIVE},
        {"readonly", OPT_FILE_READONLY},
        {"hidden", OPT_FILE_HIDDEN},
        {"system", OPT_FILE_SYSTEM},
        {"archive", OPT_FILE_ARCHIVE},
    }};
    // Cleared before any return, but a list that fails later can leave the bits of its earlier
    // names here. With a null pointer the extra names are reported as unknown.
    if (extras) {
        *extras = 0;
    }
    // Accepted only as the whole list; "none,size" fails as an unknown test.
    if (list == "none") {
        return CompareOptions{0};
    }
    CompareOptions bits = 0;
    std::size_t start = 0;
    for (;;) {
        // A trailing comma leaves start at the end of the list, so "size," yields an empty last
        // name and is an error, as is an empty list.
        const std::size_t comma = list.find(',', start);
        const std::string_view name = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        bool found = false;
        for (const auto& [known, bit] : kNames) {
            if (name == known) {
                found = true;
                bits |= bit;
            }
        }
        for (const ExtraTestName& extra : kExtraTestNames) {
            if (extras && name == extra.name) {
                found = true;
                *extras |= extra.bit;
            }
        }
        if (!found) {
            error = name.empty() ? "an empty test name in " + QuotedValue(list)
                                 : "unknown test " + QuotedValue(name);
            return std::nullopt;
        }
        if (directories && (name == "size" || name == "content")) {
            error = "directories have no " + std::string(name) + " test";
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return bits;
        }
        start = comma + 1;
    }
}

std::optional<std::uint64_t> ParseSeconds(std::string_view text) {
    constexpr std::uint64_t kMaxSeconds = 1000000000;
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Ten digits are just enough for kMaxSeconds, and seven fraction digits reach down to one tick
    // of 100 ns. "5." and ".5" are both refused.
    if (whole.empty() || whole.size() > 10 || fraction.size() > 7 ||
        (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::uint64_t ticks = 0;
    // The first fraction digit is worth 1000000 ticks, so "1.25" gives 2000000 + 500000 and
    // returns 12500000.
    std::uint64_t scale = 1000000;
    for (const char c : fraction) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        ticks += static_cast<std::uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    if (seconds > kMaxSeconds || (seconds == kMaxSeconds && ticks != 0)) {
        return std::nullopt;
    }
    return seconds * 10000000 + ticks;
}

}  // namespace brindlemark
