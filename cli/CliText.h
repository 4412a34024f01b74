#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "PatternFile.h"

namespace brindlemark {

// The most a file of patterns may hold (kMaxPatternFileBytes, kMaxPatternFileLines) is the
// engine's, which reads per-directory pattern files within the same limits.

// Reads the file of patterns at `path` into `text`, up to kMaxPatternFileBytes bytes and
// kMaxPatternFileLines lines (each LF ends one, and bytes after the last LF are one more).
// Returns an empty string, or why the file cannot be used: the system's text for a failed open
// or read, or "more than 4 MiB, the most a pattern file may hold" (or "100000 lines") once it goes
// past a limit, having read no more than the limit and one block past it.
std::string ReadPatternFile(const std::string& path, std::string& text);

// `value`, a text the user gave (an option's value, an argument), quoted for a message:
// 'value' where it is written unchanged as a path field of a result line (ResultLine.h), else
// that field, which is the shell's $'...' quoting with every control byte escaped. So a value
// cannot put control bytes on a terminal, and one without any reads as it always did.
std::string QuotedValue(std::string_view value);

// `message` for a line of standard error, written as a path field of a result line: unchanged
// when it holds no control byte (and does not start with $'), else whole in the $'...' quoting.
// The last guard for a text that a layer below made (a parser's or a library's message can hold
// what it was given) and did not quote.
std::string MessageText(std::string_view message);

}  // namespace brindlemark
