#include "RowFormat.h"

#include "ResultLine.h"

namespace brindlemark {

namespace {

// Whether the column `side` of `row` shows the placeholder.
bool Hidden(const CResultRow& row, RowSide side) {
    return side == RowSide::One ? row.place == RowPlace::TwoOnly : row.place == RowPlace::OneOnly;
}

// The raw bytes of the path of `side` (ResultLine.h: AppendRawRowPath).
std::string RawPath(const CResultRow& row, RowSide side, bool relative) {
    std::string path;
    AppendRawRowPath(path, row, side, relative);
    return path;
}

void AppendTsv(std::string& out, const CResultRow& row, const CRowFormat& format) {
    if (!format.relative && !format.lf) {
        AppendResultLine(out, row);
        return;
    }
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (Hidden(row, side)) {
            out.append(kPlaceholder);
        } else if (format.relative) {
            AppendPathField(out, RawPath(row, side, true));
        } else {
            AppendRowPath(out, row, side);
        }
        out.push_back('\t');
    }
    out.append(DescriptionText(row.text));
    out.append(format.lf ? "\n" : "\r\n");
}

void AppendCsvField(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// Whether a spreadsheet could take a field that starts with `text` for a formula (TAB and CR:
// some strip them and read on), or `text` starts with the guard's own quote, which a reader drops.
bool NeedsFormulaGuard(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
        case '\'':
            return true;
        default:
            return false;
    }
}

void AppendCsv(std::string& out, const CResultRow& row, const CRowFormat& format) {
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (Hidden(row, side)) {
            AppendCsvField(out, kPlaceholder);
        } else {
            std::string path = RawPath(row, side, format.relative);
            if (format.formulaGuard && NeedsFormulaGuard(path)) {
                path.insert(path.begin(), '\'');
            }
            AppendCsvField(out, path);
        }
        out.push_back(',');
    }
    AppendCsvField(out, DescriptionText(row.text));
    out.append("\r\n");
}

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) {
            low = 0xA0;
        } else if (c == 0xED) {
            high = 0x9F;
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) {
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (i + n > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Appends `text` as a JSON string; a byte outside a valid UTF-8 sequence becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                // DEL too, so that no control byte reaches a terminal.
                if (c < 0x20 || c == 0x7F) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) {
            out.push_back(kDigits[(v >> shift) & 63]);
        }
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = at(i) << 16;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.append("==");
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(kDigits[(v >> 6) & 63]);
        out.push_back('=');
    }
}

// Appends `"name": "text"`, followed by `, "name_base64": "..."` when `text` is not UTF-8.
void AppendJsonPath(std::string& out, std::string_view name, std::string_view text) {
    out.push_back('"');
    out.append(name);
    out.append("\": ");
    AppendJsonString(out, text);
    if (!ValidUtf8(text)) {
        out.append(", \"");
        out.append(name);
        out.append("_base64\": \"");
        AppendBase64(out, text);
        out.push_back('"');
    }
}

void AppendJsonl(std::string& out, const CResultRow& row, const CRowFormat& format) {
    out.push_back('{');
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        const std::string_view name = side == RowSide::One ? "one" : "two";
        if (Hidden(row, side)) {
            out.push_back('"');
            out.append(name);
            out.append("\": null");
        } else {
            AppendJsonPath(out, name, RawPath(row, side, format.relative));
        }
        out.append(", ");
    }
    AppendJsonPath(out, "relative", RawPath(row, RowSide::One, true));
    out.append(", \"kind\": ");
    out.append(row.kind == RowKind::Directory ? "\"dir\"" : "\"file\"");
    out.append(", \"test\": \"");
    out.append(TestName(row.text));
    out.append("\", \"description\": ");
    AppendJsonString(out, DescriptionText(row.text));
    out.append(", \"op\": ");
    out.append(row.op == RowOp::Difference ? "\"difference\""
               : row.op == RowOp::Error    ? "\"error\""
                                           : "\"same\"");
    out.append("}\n");
}

void AppendNull(std::string& out, const CResultRow& row, const CRowFormat& format) {
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (Hidden(row, side)) {
            out.append(kPlaceholder);
        } else {
            AppendRawRowPath(out, row, side, format.relative);
        }
        out.push_back('\0');
    }
    out.append(DescriptionText(row.text));
    out.push_back('\0');
    out.push_back('\0');
}

}  // namespace

std::string_view TestName(RowText text) {
    switch (text) {
        case RowText::DirOneMissing:
        case RowText::DirTwoMissing:
        case RowText::FileOneMissing:
        case RowText::FileTwoMissing:
            return "missing";
        case RowText::ArchiveDifference:
            return "archive";
        case RowText::HiddenDifference:
            return "hidden";
        case RowText::DirReadOnlyDifference:
        case RowText::FileReadOnlyDifference:
            return "readonly";
        case RowText::SystemDifference:
            return "system";
        case RowText::AccessTimeDifference:
            return "atime";
        case RowText::CreationTimeDifference:
            return "ctime";
        case RowText::ModificationTimeDifference:
            return "mtime";
        case RowText::SizeDifference:
            return "size";
        case RowText::FileOneBusy:
        case RowText::FileTwoBusy:
            return "busy";
        case RowText::BinaryDifference:
            return "content";
        case RowText::PermissionDifference:
            return "mode";
        case RowText::OwnerDifference:
            return "owner";
        case RowText::GroupDifference:
            return "group";
        case RowText::XattrDifference:
            return "xattrs";
        case RowText::AclDifference:
            return "acl";
        case RowText::DirsSame:
        case RowText::FilesSame:
        case RowText::Count:
            break;
    }
    return "same";
}

void AppendHeader(std::string& out, const CRowFormat& format) {
    if (format.format == OutputFormat::Csv) {
        out.append("path_one,path_two,description\r\n");
    }
}

void AppendFormattedRow(std::string& out, const CResultRow& row, const CRowFormat& format) {
    switch (format.format) {
        case OutputFormat::Tsv:
            AppendTsv(out, row, format);
            break;
        case OutputFormat::Csv:
            AppendCsv(out, row, format);
            break;
        case OutputFormat::Jsonl:
            AppendJsonl(out, row, format);
            break;
        case OutputFormat::Null:
            AppendNull(out, row, format);
            break;
    }
}

}  // namespace brindlemark
