#pragma once

#include <string>

namespace brindlemark {

// Reads the file at `path` whole into `text`. Returns 0, or the errno value of the failure.
int ReadWholeFile(const std::string& path, std::string& text);

}  // namespace brindlemark
