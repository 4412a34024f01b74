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
};

// How rows are written: the format, paths below the roots instead of whole paths, for Tsv
// lines ended by LF alone, and for Csv the guard against formulas (see AppendFormattedRow).
struct CRowFormat {
    OutputFormat format = OutputFormat::Tsv;
    bool relative = false;
    bool lf = false;
    bool formulaGuard = false;
};

// The short name of the test behind `text`, as JSON's "test" field gives it: "size",
// "content", "mtime", "atime", "ctime" (the creation time), "archive", "hidden", "readonly",
// "system", "missing", "busy" or "same".
std::string_view TestName(RowText text);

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
// "description": D, "op": "difference"|"error"|"same"}, where "one" or "two" is null on the side
// the result line shows the placeholder, and "relative" is the path below the roots (root one's
// spelling where the roots spell a name differently, as names that differ only in case can where
// the file system ignores case). A string holds the bytes of a path that is valid
// UTF-8 as they are (with JSON's escapes for '"', '\\' and control characters); in a path that is
// not, every byte outside a valid UTF-8 sequence becomes U+FFFD, and a field of the same name
// with "_base64" appended (such as "one_base64") follows it with the path's exact bytes in
// base64 (RFC 4648, with padding). So a reader takes X_base64 where present, else X.
//
// Null: path one, NUL, path two, NUL, description, NUL, NUL; the paths as raw bytes.
void AppendFormattedRow(std::string& out, const CResultRow& row, const CRowFormat& format);

}  // namespace brindlemark
