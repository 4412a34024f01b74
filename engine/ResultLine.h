#pragma once

#include <string>

#include "ResultSink.h"

namespace brindlemark {

// Which column of a row.
enum class RowSide : std::uint8_t { One, Two };

// Appends the text of `row`'s column `side` to `out`: the path of that side (see CResultRow), or
// the placeholder when that side is the one not shown.
void AppendRowPath(std::string& out, const CResultRow& row, RowSide side);

// Appends the result line of `row` to `out`: path one, tab, path two, tab, description, CR LF.
// The command line, Save and Copy all write exactly these bytes.
void AppendResultLine(std::string& out, const CResultRow& row);

}  // namespace brindlemark
