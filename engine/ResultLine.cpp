#include "ResultLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brindlemark {

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Eight bytes at a time, as this runs for every path written and nearly no path has one.
bool HasControl(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Whether a byte is below 0x20, or is 0x7F (zero once xor-ed with 0x7F): exact for the
        // word as a whole, whatever the borrows between bytes.
        const std::uint64_t del = word ^ (kOnes * 0x7F);
        if ((((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHighs) {
            return true;
        }
    }
    for (; i < text.size(); ++i) {
        if (IsControl(text[i])) {
            return true;
        }
    }
    return false;
}

// Whether the path `head` followed by `tail` must be quoted: a control byte anywhere, or a start
// that a reader would take for the opening of a quoted field.
bool NeedsQuoting(std::string_view head, std::string_view tail) {
    if (HasControl(head) || HasControl(tail)) {
        return true;
    }
    char start[2];
    std::size_t n = 0;
    for (const std::string_view part : {head, tail}) {
        for (std::size_t i = 0; i < part.size() && n < 2; ++i) {
            start[n++] = part[i];
        }
    }
    return n == 2 && start[0] == '$' && start[1] == '\'';
}

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        switch (c) {
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\'':
                out.append("\\'");
                break;
            default:
                if (IsControl(c)) {
                    const auto byte = static_cast<unsigned char>(c);
                    out.append("\\x");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

// The separator of a root as the comparer holds it: its last character, when that is '\\' (a
// Windows root), else '/'.
char SeparatorOf(std::string_view root) {
    return !root.empty() && root.back() == '\\' ? '\\' : '/';
}

// Appends `relative` with each '/' written as `separator`.
void AppendRelative(std::string& out, std::string_view relative, char separator) {
    const std::size_t start = out.size();
    out.append(relative);
    if (separator != '/') {
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '/', separator);
    }
}

// Appends the path `head` followed by `tail` as one field (see AppendPathField), each '/' of
// `tail` written as `separator`.
void AppendJoinedField(std::string& out, std::string_view head, std::string_view tail,
                       char separator = '/') {
    if (!NeedsQuoting(head, tail)) {
        out.append(head);
        AppendRelative(out, tail, separator);
        return;
    }
    out.append("$'");
    AppendEscaped(out, head);
    if (separator == '/') {
        AppendEscaped(out, tail);
    } else {
        std::string converted;
        AppendRelative(converted, tail, separator);
        AppendEscaped(out, converted);
    }
    out.push_back('\'');
}

std::string_view RootOf(const CResultRow& row, RowSide side) {
    return side == RowSide::One ? row.rootOne : row.rootTwo;
}

// The root of `row`'s side `side` as its path starts. For the pair of the roots themselves, a
// directory is named without its trailing separator, but a file-system root keeps it: "/", and on
// Windows a drive's root ("C:\\"), which without it would name the drive's current directory.
std::string_view PathRoot(const CResultRow& row, RowSide side) {
    std::string_view root = RootOf(row, side);
    const char separator = SeparatorOf(root);
    if (row.relative.empty()) {
        const bool driveRoot =
            separator == '\\' && root.size() >= 2 && root[root.size() - 2] == ':';
        if (root.size() > 1 && root.back() == separator && !driveRoot) {
            root.remove_suffix(1);
        }
    }
    return root;
}

}  // namespace

void AppendPathField(std::string& out, std::string_view path) {
    AppendJoinedField(out, path, {});
}

std::string QuotedPath(std::string_view path) {
    std::string text = "\"";
    AppendPathField(text, path);
    text += '"';
    return text;
}

void AppendRootedPath(std::string& out, std::string_view root, std::string_view relative) {
    out.append(root);
    AppendRelative(out, relative, SeparatorOf(root));
}

void AppendRowPath(std::string& out, const CResultRow& row, RowSide side) {
    if (ShowsPlaceholder(row, side)) {
        out.append(kPlaceholder);
        return;
    }
    AppendJoinedField(out, PathRoot(row, side), RelativePath(row, side),
                      SeparatorOf(RootOf(row, side)));
}

void AppendRawRowPath(std::string& out, const CResultRow& row, RowSide side, bool relative) {
    const char separator = SeparatorOf(RootOf(row, side));
    const std::string_view below = RelativePath(row, side);
    if (relative && below.empty()) {
        out.push_back('.');
        return;
    }
    if (!relative) {
        out.append(PathRoot(row, side));
    }
    AppendRelative(out, below, separator);
}

void AppendResultLine(std::string& out, const CResultRow& row) {
    AppendRowPath(out, row, RowSide::One);
    out.push_back('\t');
    AppendRowPath(out, row, RowSide::Two);
    out.push_back('\t');
    out.append(DescriptionText(row.text));
    out.append("\r\n");
}

}  // namespace brindlemark
