/*
 * Turns compare result rows into output bytes, appended to a string that the caller owns and that
 * may already hold earlier rows. AppendFormattedRow picks the writer for the tab-separated, CSV,
 * JSON and NUL-ended formats; each call there writes one complete row and keeps nothing. The
 * formats with one line a pair go through CPairLines instead, which gathers a pair's rows between
 * calls, so End has to follow the last Add or the last pair is never written. The test name, state
 * and colour of a line all derive from the row's RowText, and the path helpers supply the spelling
 * of both sides.
 */
#include "RowFormat.h"

#include <algorithm>
#include <cstdio>

#include "ResultLine.h"
#include "platform/FileTime.h"

namespace brindlemark {

namespace {

// Puts the line that starts at `start` of `out` and ends with its line end (`eol` bytes) between
// the SGR sequence of `state` and the reset, the line end after them; a state without a colour
// leaves it as it is.
void Colour(std::string& out, std::size_t start, std::size_t eol, PairState state) {
    // An empty view is how ColorOf says that a state has no colour.
    const std::string_view sgr = ColorOf(state);
    if (sgr.empty()) {
        return;
    }
    // The reset's place is counted back from the end of `out`, so the line must still be the last
    // thing in it when this is called.
    out.insert(out.size() - eol, "\x1b[0m");
    out.insert(start, "\x1b[" + std::string(sgr) + "m");
}

// The raw bytes of the path of `side` (ResultLine.h: AppendRawRowPath).
std::string RawPath(const CResultRow& row, RowSide side, bool relative) {
    std::string path;
    AppendRawRowPath(path, row, side, relative);
    return path;
}

// AppendResultLine writes only whole paths and CR LF, so `relative` or `lf` has the line built
// field by field here, with the same placeholder and description texts.
void AppendTsvLine(std::string& out, const CResultRow& row, const CRowFormat& format) {
    if (!format.relative && !format.lf) {
        AppendResultLine(out, row);
        return;
    }
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (ShowsPlaceholder(row, side)) {
            out.append(kPlaceholder);
        } else if (format.relative) {
            // The raw path below the roots still has to be quoted for a result line, which
            // AppendPathField does.
            AppendPathField(out, RawPath(row, side, true));
        } else {
            AppendRowPath(out, row, side);
        }
        out.push_back('\t');
    }
    out.append(DescriptionText(row.text));
    out.append(format.lf ? "\n" : "\r\n");
}

void AppendTsv(std::string& out, const CResultRow& row, const CRowFormat& format) {
    // Taken before the line is added, because `out` may hold earlier rows that must stay outside
    // the colour.
    const std::size_t start = out.size();
    AppendTsvLine(out, row, format);
    if (format.color) {
        // The length given must match the line end just written, 1 for LF and 2 for CR LF;
        // otherwise the reset would land inside the text or between CR and LF.
        Colour(out, start, format.lf ? 1 : 2, StateOf(row.text));
    }
}

// Quotes every field, needed or not, so commas and line breaks need no treatment of their own;
// only a quote is doubled: a"b becomes "a""b".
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
    // front() on an empty view is undefined, so this test has to come first.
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

// The guard is added to the raw path before quoting, so it ends up inside the double quotes: =x
// becomes "'=x". `lf` and `color` have no effect here.
void AppendCsv(std::string& out, const CResultRow& row, const CRowFormat& format) {
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (ShowsPlaceholder(row, side)) {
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
    // A plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
    // numbers.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n;
    // Four lead bytes narrow this range: after E0 the second byte starts at A0 and after F0 at 90,
    // which bars overlong forms; after ED it ends at 9F, which bars surrogates, and after F4 at
    // 8F, which bars code points past U+10FFFF.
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
        // Continuation bytes standing alone (80 to BF), C0 and C1, and F5 upwards end here, as
        // none can start a sequence.
        return 0;
    }
    // The length test comes first, so that a sequence cut off by the end of the text is refused
    // before its missing bytes are read.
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

// Steps from sequence to sequence until one fails; an empty text is valid.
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
        // Only one byte is skipped for each replacement, so a good sequence right after a bad byte
        // survives. The cut-off sequence E2 82 gives two U+FFFD, one for each byte.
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

// Reads three bytes as one 24-bit number and writes it as four 6-bit digits, highest first: "Man"
// is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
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
    // The loop leaves at most two bytes. One byte gives two digits and two pads ("M" is "TQ=="),
    // two bytes give three digits and one pad ("Ma" is "TWE="); with none left, as for empty
    // input, nothing is added.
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
    // `name` goes in unescaped, here and in the _base64 field, so it must hold no character that
    // JSON would escape.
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
        if (ShowsPlaceholder(row, side)) {
            out.push_back('"');
            out.append(name);
            out.append("\": null");
        } else {
            AppendJsonPath(out, name, RawPath(row, side, format.relative));
        }
        out.append(", ");
    }
    AppendJsonPath(out, "relative", RawPath(row, RowSide::One, true));
    // A moved file is the one case that gets a second relative path, as its place below the roots
    // differs between the sides.
    if (row.text == RowText::FileMoved) {
        out.append(", ");
        AppendJsonPath(out, "relative_two", RawPath(row, RowSide::Two, true));
    }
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
    // Only the two one-sided states name a side; all others count as "both", a moved file
    // included.
    const PairState state = StateOf(row.text);
    out.append(", \"present\": ");
    out.append(state == PairState::OnlyInOne   ? "\"one\""
               : state == PairState::OnlyInTwo ? "\"two\""
                                               : "\"both\"");
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        const CRowEntry& entry = side == RowSide::One ? row.entryOne : row.entryTwo;
        out.append(side == RowSide::One ? ", \"one_size\": " : ", \"two_size\": ");
        // Both flags are needed: an entry can be found and still have no size, and then null is
        // written rather than a misleading number.
        out.append(entry.found && entry.hasSize ? std::to_string(entry.size) : "null");
    }
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        const CRowEntry& entry = side == RowSide::One ? row.entryOne : row.entryTwo;
        out.append(side == RowSide::One ? ", \"one_mtime\": " : ", \"two_mtime\": ");
        std::string time;
        // AppendRfc3339 refuses an unknown or too late time, and the field then becomes a bare
        // null without quotes.
        if (entry.found && AppendRfc3339(time, entry.modificationTime)) {
            out.push_back('"');
            out.append(time);
            out.push_back('"');
        } else {
            out.append("null");
        }
    }
    out.append("}\n");
}

// The paths go out unquoted, as a path cannot contain NUL. A row reads: path one, NUL, path two,
// NUL, description, NUL, NUL.
void AppendNull(std::string& out, const CResultRow& row, const CRowFormat& format) {
    for (const RowSide side : {RowSide::One, RowSide::Two}) {
        if (ShowsPlaceholder(row, side)) {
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

// Directory and file variants, and the variants for side one and side two, share a name, so a
// reader needs the row's other fields to tell them apart. With no default case, compilers that
// check enum switches can report a RowText added later.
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
            return "btime";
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
        case RowText::FileMoved:
            return "moved";
        case RowText::DirsSame:
        case RowText::FilesSame:
        case RowText::Count:
            break;
    }
    return "same";
}

std::string_view StateName(PairState state) {
    switch (state) {
        case PairState::Same:
            return "same";
        case PairState::Differs:
            return "differs";
        case PairState::Unreadable:
            return "unreadable";
        case PairState::OnlyInOne:
            return "only-in-one";
        case PairState::OnlyInTwo:
            return "only-in-two";
        case PairState::Moved:
            return "moved";
    }
    // Reached only by a value outside the enumerators.
    return "same";
}

std::string_view ColorOf(PairState state) {
    switch (state) {
        case PairState::Same:
            break;
        case PairState::Differs:
            return "33";
        case PairState::Unreadable:
            return "35";
        case PairState::OnlyInOne:
            return "31";
        case PairState::OnlyInTwo:
            return "32";
        case PairState::Moved:
            return "36";
    }
    return {};
}

bool AppendRfc3339(std::string& out, std::uint64_t filetime) {
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    // 10000-01-01T00:00:00Z, the first time that RFC 3339's four digits of the year cannot hold.
    constexpr std::uint64_t kYear10000 = 2650467744000000000;
    // Tested before any arithmetic, so the year below always fits four digits and `out` stays
    // untouched on failure.
    if (filetime == 0 || filetime >= kYear10000) {
        return false;
    }
    // Negative for times before 1970, hence the signed type.
    const std::int64_t unixSeconds =
        static_cast<std::int64_t>(filetime / kTicksPerSecond) - kUnixEpochAsFileTime / 10000000;
    // The remainder counts ticks of 100 ns: 1234567 becomes 123456700, so the last two decimals
    // are always 00.
    const auto nanoseconds = static_cast<unsigned>(filetime % kTicksPerSecond * 100);
    // Division in C++ rounds towards zero, so negative values are shifted first to round down.
    // Second -1 gives day -1, and inDay becomes 86399 instead of a negative number.
    const std::int64_t daysSinceEpoch =
        (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
    const auto inDay = static_cast<unsigned>(unixSeconds - daysSinceEpoch * 86400);
    // The civil date of a day count (H. Hinnant's days-to-civil): eras of 400 years that start
    // on 0000-03-01, so that the leap day ends a year.
    const std::int64_t z = daysSinceEpoch + 719468;
    // 146097 is the number of days in 400 years. Filetime 1 falls on day -134774, so z is 584694,
    // the era 4 and dayOfEra 306.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365: one every 1460 days, except at the centuries
    // (36524), and the last day of the era (146096), which would otherwise count as year 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Counted from 1 March, starting at 0.
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March, 0 to 11; every five of them from March on take 153 days. For day 306 of
    // the year this gives 10, and `day` becomes 1.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year. In the example month is 1, and 0 + 4 * 400 + 1 gives 1601.
    const auto year = static_cast<unsigned>(static_cast<std::int64_t>(yearOfEra) + era * 400 +
                                            (month <= 2 ? 1 : 0));
    // Room for seven unsigned values of up to ten digits, seven separators and the NUL, 78 bytes
    // in all, so snprintf cannot cut the text.
    char text[96];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%09uZ", year, month, day,
                  inDay / 3600, inDay / 60 % 60, inDay % 60, nanoseconds);
    out.append(text);
    return true;
}

// Rows of one pair must arrive consecutively: any change of kind or relative path closes the held
// pair, and a pair that came back later would get a second line. The held line is written before
// the members are overwritten, since End reads them.
void CPairLines::Add(std::string& out, const CResultRow& row) {
    if (m_bHeld && (row.kind != m_kind || row.relative != m_relative)) {
        End(out);
    }
    const PairState state = StateOf(row.text);
    if (!m_bHeld) {
        m_bHeld = true;
        m_kind = row.kind;
        m_relative.assign(row.relative);
        m_state = state;
        m_tests.clear();
        m_path.clear();
        m_pathTwo.clear();
        // NUL-ended names need no quoting, so they keep the raw bytes; the other lines get the
        // result line's quoting.
        const auto path = [&](std::string& into, RowSide side) {
            if (m_format.nul) {
                AppendRawRowPath(into, row, side, true);
            } else {
                AppendPathField(into, RawPath(row, side, true));
            }
        };
        // Chosen from the pair's first row alone; later rows change the state and the tests but
        // not the path.
        path(m_path, state == PairState::OnlyInTwo ? RowSide::Two : RowSide::One);
        if (state == PairState::Moved) {
            path(m_pathTwo, RowSide::Two);
        }
    }
    // The greatest state wins, so the order of PairState's enumerators decides what a pair with
    // mixed rows is reported as; reordering them changes the output.
    m_state = std::max(m_state, state);
    // Rows of other states add no name. A size row followed by a content row gives "size,content".
    if (state == PairState::Differs) {
        const std::string_view test = TestName(row.text);
        // A test gives at most one row of a pair; a name twice would be a second description.
        if (!m_tests.empty()) {
            m_tests.push_back(',');
        }
        m_tests.append(test);
    }
}

// Does nothing when no pair is held, so it can be called for an empty result or twice in a row.
void CPairLines::End(std::string& out) {
    if (!m_bHeld) {
        return;
    }
    m_bHeld = false;
    // With `nul` it returns before colouring, which keeps escape sequences out of the names.
    const auto endLine = [&](std::size_t start) {
        if (m_format.nul) {
            out.push_back('\0');
            return;
        }
        out.append(m_format.lf ? "\n" : "\r\n");
        if (m_format.color) {
            Colour(out, start, m_format.lf ? 1 : 2, m_state);
        }
    };
    const std::size_t start = out.size();
    if (m_format.format == OutputFormat::Status) {
        out.append(StateName(m_state));
        out.push_back('\t');
        if (m_state != PairState::OnlyInOne && m_state != PairState::OnlyInTwo) {
            out.append(m_tests);
        }
        // Written even when the tests are empty, so the path is always the third field: a move
        // reads "moved", TAB, TAB, old path, TAB, new path.
        out.push_back('\t');
        out.append(m_path);
        if (!m_pathTwo.empty()) {
            out.push_back('\t');
            out.append(m_pathTwo);
        }
        endLine(start);
        return;
    }
    out.append(m_path);
    endLine(start);
    if (!m_pathTwo.empty()) {
        // The new path is a line of its own and is coloured from its own start, after the first
        // line is complete.
        const std::size_t second = out.size();
        out.append(m_pathTwo);
        endLine(second);
    }
}

// Gives other code the path writer that AppendJsonl uses, so both spell paths alike.
void AppendJsonPathField(std::string& out, std::string_view name, std::string_view text) {
    AppendJsonPath(out, name, text);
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
        case OutputFormat::Status:
        case OutputFormat::NameOnly:
            // One line a pair: CPairLines, which holds the pair's rows.
            break;
    }
}

}  // namespace brindlemark
