#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ResultSink.h"

namespace brindlemark {

// The ways the command line writes a row.
enum class OutputFormat : std::uint8_t {
    Tsv,    // the result line (ResultLine.h): tab-separated, $'...' quoting, CR LF
    Csv,    // RFC 4180: every field in double quotes, CR LF, a header line first
    Jsonl,  // one JSON object a line, LF
    Null,   // each field ended by NUL and each row by one more NUL; nothing escaped
    // One line a pair (CPairLines): the state, TAB, the tests that differ, TAB, the path below
    // the roots as the result line writes a path.
    Status,
    NameOnly,  // one line a pair: the path below the roots alone (with `nul`, ended by NUL)
};

// How rows are written: the format, paths below the roots instead of whole paths, for Tsv,
// Status and NameOnly lines ended by LF alone, for Csv the guard against formulas, for
// NameOnly names ended by NUL, and for Tsv, Status and NameOnly without `nul` the colour of
// each line's state (see AppendFormattedRow and CPairLines).
struct CRowFormat {
    OutputFormat format = OutputFormat::Tsv;
    bool relative = false;
    bool lf = false;
    bool formulaGuard = false;
    bool nul = false;
    bool color = false;
};

// The short name of the test behind `text`, as JSON's "test" field and the status lines give
// it: "size", "content", "mtime", "atime", "btime" (the creation time), "archive", "hidden",
// "readonly", "system", "missing", "busy", "moved" or "same".
std::string_view TestName(RowText text);

// The word of `state` in the status lines: "same", "differs", "unreadable", "only-in-one",
// "only-in-two" or "moved".
std::string_view StateName(PairState state);

// Appends `filetime` (100 ns units since 1601-01-01 UTC) in RFC 3339, in UTC with nine
// decimals of the second ("2024-05-01T12:00:00.123456700Z"). False, with nothing appended, for
// 0 (unknown) and for a time past the year 9999.
bool AppendRfc3339(std::string& out, std::uint64_t filetime);

// Appends `"name": "text"` as a jsonl row writes a path: the text as a JSON string, followed by
// `, "name_base64": "..."` with its exact bytes where it is not valid UTF-8.
void AppendJsonPathField(std::string& out, std::string_view name, std::string_view text);

// Appends what comes before the first row in `format`: the CSV header line
// "path_one,path_two,description" CR LF; nothing for the other formats.
void AppendHeader(std::string& out, const CRowFormat& format);

// Appends `row` in `format`. With the default format (Tsv, whole paths, CR LF) these are exactly
// the bytes of AppendResultLine. With `relative`, a path is the one below the roots ("." for the
// roots themselves) and the placeholder stays where it stands. In every format a path is written
// as the result line writes it, with its root's separator ('\\' between the components on
// Windows, the part below the root included), and the roots' own pair without the separator
// they end with, unless it is a file-system root ("/", "C:\\").
//
// Csv: path one, path two and the description, each in double quotes with any quote doubled;
// the paths as raw bytes (TAB, CR, LF and any other byte stay inside the quotes). A spreadsheet
// that opens the file may take a field that starts with '=', '+', '-' or '@' for a formula and
// run it; with `formulaGuard` a path that starts with one of them, or with TAB, CR or '\'',
// gets a '\'' put before it (the usual guard, which spreadsheets show as the text after it), so
// that dropping one leading '\'' from a guarded path gives it back. The placeholder and the
// descriptions, the program's own texts, are never changed.
//
// Jsonl: {"one": P, "two": P, "relative": P, "kind": "file"|"dir", "test": TestName,
// "description": D, "op": "difference"|"error"|"same", "present": "one"|"two"|"both",
// "one_size": N, "two_size": N, "one_mtime": T, "two_mtime": T}, where "one" or "two" is null on
// the side the result line shows the placeholder, and "relative" is the path below the roots
// (root one's spelling where the roots spell a name differently, as names that differ only in
// case can where the file system ignores case); a moved file (test "moved") has its new path
// below the roots in "relative_two" after it. "present" names the side or sides that hold the
// entry; a size (files only) and a modification time (AppendRfc3339) are those the pair's test
// found, null where it found no entry on that side or the time is unknown. A string holds the bytes
// of a path that is valid UTF-8 as they are (with JSON's escapes for '"', '\\' and control
// characters); in a path that is not, every byte outside a valid UTF-8 sequence becomes U+FFFD, and
// a field of the same name with "_base64" appended (such as "one_base64") follows it with the
// path's exact bytes in base64 (RFC 4648, with padding). So a reader takes X_base64 where present,
// else X.
//
// Null: path one, NUL, path two, NUL, description, NUL, NUL; the paths as raw bytes.
//
// With `color` (Tsv only), a line is put between the SGR sequence of its row's state (ColorOf)
// and ESC [ 0 m, its line end after them. Status and NameOnly rows go through CPairLines.
void AppendFormattedRow(std::string& out, const CResultRow& row, const CRowFormat& format);

// The SGR parameters of a line of a pair in `state`: "31" (red) for only-in-one, "32" (green)
// for only-in-two, "33" (yellow) for differs, "35" (magenta) for unreadable, "36" (cyan) for
// moved; empty for same, which is not coloured.
std::string_view ColorOf(PairState state);

// Writes the formats of one line per pair (Status, NameOnly). The rows of a pair come one after
// another; they are gathered, and the pair's line is written when a row of another pair comes,
// or at End. A pair is a path and a kind: a name that is a directory on one side and a file on
// the other is two pairs, and gives two lines.
//
// The path is the one below the roots ("." for the roots themselves) as AppendPathField writes
// it, side two's where the entry is only under root two; with `nul` (NameOnly) the raw bytes
// ended by NUL. A status line's tests are the TestName of each difference row in the order of
// the rows, comma-separated: empty for a pair that is the same or found on one side only, and
// for an unreadable pair the tests that differed before a file could not be opened. A moved
// file (PairState::Moved) gives its old path, then its new one: a fourth field of its status
// line, and a second line (or NUL-ended name) with NameOnly.
class CPairLines {
public:
    explicit CPairLines(const CRowFormat& format) : m_format(format) {}

    // Appends the line of the pair held, if `row` is of another pair, to `out`; then holds `row`.
    void Add(std::string& out, const CResultRow& row);
    // Appends the line of the pair held, if any, to `out`.
    void End(std::string& out);

private:
    CRowFormat m_format;
    bool m_bHeld = false;
    RowKind m_kind = RowKind::File;
    std::string m_relative;  // the held pair's relative path (root one's)
    PairState m_state = PairState::Same;
    std::string m_path;     // the path field to write
    std::string m_pathTwo;  // a move's new path, written after it; empty for any other pair
    std::string m_tests;    // the differing tests so far, comma-separated
};

}  // namespace brindlemark
