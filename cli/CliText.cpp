/*
 * Reads pattern files, quotes user text for messages, writes help and picks option values out of
 * argv. Both quoting functions rest on AppendPathField, so messages follow the escaping of result
 * lines. Failures are handed back as a text or a status for the caller to act on.
 */
#include "CliText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ResultLine.h"

namespace brindlemark {

std::string ReadPatternFile(const std::string& path, std::string& text) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return std::strerror(errno);
    }
    std::string reason;
    std::size_t lines = 0;  // the LFs read so far
    char buffer[65536];
    errno = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;) {
        const std::size_t start = text.size();
        text.append(buffer, n);
        // A line past the last allowed one begins with the first byte after its LF.
        for (std::size_t at = start; at < text.size(); ++at) {
            // The limit is tested before a byte is counted, so a file ending right after its
            // 100000th LF passes, and a single byte after that LF fails.
            if (lines == kMaxPatternFileLines) {
                reason = "more than " + std::to_string(kMaxPatternFileLines) +
                         " lines, the most a pattern file may hold";
                break;
            }
            lines += text[at] == '\n' ? 1 : 0;
        }
        if (reason.empty() && text.size() > kMaxPatternFileBytes) {
            reason = "more than " + std::to_string(kMaxPatternFileBytes >> 20) +
                     " MiB, the most a pattern file may hold";
        }
        if (!reason.empty()) {
            break;
        }
    }
    if (reason.empty() && std::ferror(in)) {
        // A failed fread need not set errno, so it is zeroed before the loop and EIO stands in
        // where it is still 0.
        reason = std::strerror(errno != 0 ? errno : EIO);
    }
    std::fclose(in);
    if (!reason.empty()) {
        text.clear();
    }
    return reason;
}

std::string QuotedValue(std::string_view value) {
    std::string field;
    AppendPathField(field, value);
    // A quoted field is always longer than the value; an unchanged one has its length.
    if (field.size() == value.size()) {
        return "'" + field + "'";
    }
    return field;
}

std::string MessageText(std::string_view message) {
    std::string field;
    AppendPathField(field, message);
    return field;
}

int WriteHelp(std::FILE* out, std::FILE* err, const char* usage, const char* help) {
    errno = 0;
    // fprintf may do no more than fill the stream's buffer; the flush brings out a failure such as
    // a full disk.
    if (std::fprintf(out, "%s\n%s", usage, help) < 0 || std::fflush(out) != 0) {
        std::fprintf(err, "brindlemark-cli: cannot write the help: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    return 0;
}

std::optional<std::string_view> OptionValue(std::string_view name, int argc,
                                            const char* const* argv, int& i) {
    const std::string_view arg = argv[i];
    // A name that is the last argument has no value and ends as none, while `name=` gives an empty
    // value.
    if (arg == name && i + 1 < argc) {
        return std::string_view(argv[++i]);
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace brindlemark
