/*
 * Turns a pattern file found in a tree into a scope chained to the one above it. ReadPatternScope
 * looks the entry up, reads it block by block through a CPatternFileText that stops it at the size
 * and line limits, and then gives the whole text to a filter. When the file adds nothing, the
 * caller gets its own parent scope back.
 */
#include "PatternFile.h"

#include <cerrno>

#include "CompareError.h"

namespace brindlemark {

std::string CPatternFileText::Append(std::string& text, std::string_view block) {
    const std::size_t start = text.size();
    text.append(block);
    // A line past the last allowed one begins with the first byte after its LF.
    for (std::size_t at = start; at < text.size(); ++at) {
        if (m_nLines == kMaxPatternFileLines) {
            return "more than " + std::to_string(kMaxPatternFileLines) +
                   " lines, the most a pattern file may hold";
        }
        m_nLines += text[at] == '\n' ? 1 : 0;
    }
    if (text.size() > kMaxPatternFileBytes) {
        return "more than " + std::to_string(kMaxPatternFileBytes >> 20) +
               " MiB, the most a pattern file may hold";
    }
    return {};
}

std::shared_ptr<const CPatternScope> ReadPatternScope(IDirectory& dir, const IFileSystem& fs,
                                                      std::string_view rootPath,
                                                      const std::string& key,
                                                      const std::string& name, bool ignoreCase,
                                                      std::shared_ptr<const CPatternScope> parent) {
    EntryInfo info;
    if (!dir.Lookup(name, 0, info) || info.kind != EntryKind::Regular) {
        return parent;
    }
    // The path serves the error messages alone. A key that is not empty ends with '/', so the name
    // follows it directly.
    std::string path(rootPath);
    for (const char c : key) {
        path += c == '/' ? fs.Separator() : c;
    }
    path += name;
    int error = 0;
    const std::unique_ptr<IFileReader> reader = dir.OpenForReading(name, error);
    if (!reader) {
        throw CCompareError(path, error, fs.ErrorText(error));
    }
    HashAlgorithm algorithm{};
    std::string digest;
    if (reader->RecordedDigest(algorithm, digest)) {
        return parent;
    }
    std::string text;
    CPatternFileText limits;
    char buffer[65536];
    // Read gives 0 at the end and a negated errno value on failure.
    for (long n; (n = reader->Read(buffer, sizeof(buffer))) != 0;) {
        if (n < 0) {
            throw CCompareError(path, static_cast<int>(-n), fs.ErrorText(static_cast<int>(-n)));
        }
        if (std::string reason =
                limits.Append(text, std::string_view(buffer, static_cast<std::size_t>(n)));
            !reason.empty()) {
            throw CCompareError(path, EFBIG, std::move(reason));
        }
    }
    auto scope = std::make_shared<CPatternScope>();
    scope->parent = std::move(parent);
    scope->base = key;
    scope->filter.SetCaseInsensitive(ignoreCase);
    scope->filter.AddGitLines(text, key + name);
    if (scope->filter.Empty()) {
        // `parent` was moved from above and is empty by now, so the parent comes back out of the
        // scope.
        return scope->parent;
    }
    return scope;
}

}  // namespace brindlemark
