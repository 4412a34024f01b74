#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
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

// Writes `usage`, an empty line and `help` to `out` for a subcommand's --help: returns 0, or 2
// with a message on `err` where they cannot be written.
int WriteHelp(std::FILE* out, std::FILE* err, const char* usage, const char* help);

// The value of the option `name` at `argv[i]`, given as `name VALUE` (then `i` moves on to the
// value) or as `name=VALUE`; none where `argv[i]` is no such option with a value.
std::optional<std::string_view> OptionValue(std::string_view name, int argc,
                                            const char* const* argv, int& i);

}  // namespace brindlemark
