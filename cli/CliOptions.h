#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CompareOptions.h"
#include "ExtraTests.h"

namespace brindlemark {

// The parsers of the command line's option values.

// The option word `text`: hexadecimal after "0x" or "0X", else decimal, at most 32 bits.
// Nothing for anything else (an empty text, a sign, a stray character).
std::optional<CompareOptions> ParseWord(std::string_view text);

// Which tests a comma-separated list of names enables: size, content, mtime, atime, btime
// (the creation time; ctime is another name for it), attributes (the four below), readonly, hidden,
// system, archive, or none alone. Gives the file bits (bits 0 to 8; "content" brings the size test
// with it, as the content is only compared along with the size). With `directories`, size and
// content are refused, as directories have neither. On failure returns nothing and sets `error`.
// With `extras`, also mode, owner, group, xattrs and acl, whose file bits (ExtraTests.h) it
// sets there; without, they are unknown names.
std::optional<CompareOptions> ParseTestList(std::string_view list, bool directories,
                                            std::string& error, ExtraTests* extras = nullptr);

// A number of seconds with up to seven decimals ("2", "0.5", "1.0000001"; digits on both sides
// of a '.'), as 100 ns units; at most 1,000,000,000 s. Nothing for anything else.
std::optional<std::uint64_t> ParseSeconds(std::string_view text);

}  // namespace brindlemark
