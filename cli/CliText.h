#pragma once

#include <string>
#include <string_view>

namespace brindlemark {

// `path` as the command line's messages name it: quoted as in a result line, so that a name
// cannot put control bytes on the terminal or forge a line of its own.
std::string Quoted(std::string_view path);

// Reads the file at `path` whole into `text`. Returns 0, or the errno value of the failure.
int ReadWholeFile(const std::string& path, std::string& text);

}  // namespace brindlemark
