#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "CPathFilter.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

// The most a file of patterns (--exclude-from, or a per-directory file found in a tree) may
// hold: 4 MiB and 100,000 lines. A source that goes on past either (/dev/zero, a pipe that never
// ends, a file of another kind named by mistake) is an error, not memory that runs out.
inline constexpr std::size_t kMaxPatternFileBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxPatternFileLines = 100000;

// Appends the bytes of a pattern file, given a block at a time, to a text, and tells once it
// goes past kMaxPatternFileBytes or kMaxPatternFileLines (each LF ends a line, and bytes after
// the last LF are one more).
class CPatternFileText {
public:
    // Appends `block`. Returns an empty string, or why the file cannot be used: "more than 4 MiB,
    // the most a pattern file may hold" (or "100000 lines"); the text then holds no more than
    // the limit and this block.
    std::string Append(std::string& text, std::string_view block);

private:
    std::size_t m_nLines = 0;  // the LFs read so far
};

// Reads the pattern file `name` of the open directory `dir`, the directory of key `key` ("" or
// "Sub/Deep/") below the root `rootPath` (ending with its separator) on `fs`, as git reads an
// ignore file (CPathFilter::AddGitLines). Returns a new scope over `parent` with its patterns,
// or `parent` when it has none: no such entry, one that is no regular file (a link is not
// followed), or a file of a snapshot, whose content was not recorded. Throws CCompareError
// naming the file when it cannot be opened or read, or goes past a limit.
std::shared_ptr<const CPatternScope> ReadPatternScope(IDirectory& dir, const IFileSystem& fs,
                                                      std::string_view rootPath,
                                                      const std::string& key,
                                                      const std::string& name, bool ignoreCase,
                                                      std::shared_ptr<const CPatternScope> parent);

}  // namespace brindlemark
