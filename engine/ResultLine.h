#pragma once

#include <string>
#include <string_view>

#include "ResultSink.h"

namespace brindlemark {

// Which column of a row.
enum class RowSide : std::uint8_t { One, Two };

// The path of `row`'s side `side` below the roots: `relativeTwo` for side two where it is set,
// else `relative`.
inline std::string_view RelativePath(const CResultRow& row, RowSide side) {
    return side == RowSide::Two && !row.relativeTwo.empty() ? row.relativeTwo : row.relative;
}

// Whether `row`'s column `side` shows the placeholder instead of a path (RowPlace).
inline bool ShowsPlaceholder(const CResultRow& row, RowSide side) {
    return side == RowSide::One ? row.place == RowPlace::TwoOnly : row.place == RowPlace::OneOnly;
}

// Appends `path` to `out` as a path field of a result line. A path that holds no control byte
// (0x00-0x1F, 0x7F) and does not start with "$'" is appended unchanged. Any other path is
// appended in the shell's $'...' quoting: "$'", then the path with TAB, CR, LF, backslash and
// quote written as \t, \r, \n, \\ and \', any other control byte as \xHH (two upper-case hex
// digits) and every other byte as it is, then "'". So a field never holds a control byte, a field
// that starts with "$'" is always quoted, and the quoting can be undone (by the shell, too).
void AppendPathField(std::string& out, std::string_view path);
// `path` in double quotes, written as AppendPathField writes it: for messages that name a path,
// so that a name cannot put control bytes on a terminal or forge a line of its own.
std::string QuotedPath(std::string_view path);

// Appends the path below the root `root` (which ends with its file system's separator, '/' or
// '\\') whose relative part is `relative` ('/' between its components, as the index holds it) to
// `out`, each '/' of `relative` written as the root's separator. Nothing is quoted.
void AppendRootedPath(std::string& out, std::string_view root, std::string_view relative);

// Appends the text of `row`'s column `side` to `out`: the path of that side (see CResultRow) as
// AppendPathField writes it, or the placeholder, never quoted, when that side is the one not shown.
void AppendRowPath(std::string& out, const CResultRow& row, RowSide side);

// Appends the path of `row`'s side `side` to `out` as AppendRowPath writes it, but unquoted
// (the bytes of the path; the placeholder is the caller's to write); with `relative`, the part
// below the roots alone ("." for the roots themselves). Either way with the root's separator.
void AppendRawRowPath(std::string& out, const CResultRow& row, RowSide side, bool relative);

// Appends the result line of `row` to `out`: path one, tab, path two, tab, description, CR LF,
// the paths as AppendRowPath writes them. The command line, Save and Copy all write exactly these
// bytes.
void AppendResultLine(std::string& out, const CResultRow& row);

}  // namespace brindlemark
