#include "VerifyCommand.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "CCompareEngine.h"
#include "CMoveDetector.h"
#include "CSnapshotFileSystem.h"
#include "CStatusLine.h"
#include "CliOptions.h"
#include "CliPlatform.h"
#include "CliText.h"
#include "CommandRun.h"
#include "CompareError.h"
#include "CompareRequest.h"
#include "ResultLine.h"
#include "RootCheck.h"
#include "RowFormat.h"
#include "SnapshotFormat.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

constexpr const char* kUsage =
    "Usage: brindlemark-cli verify [--format text|jsonl] [--threads N] [--progress|--no-progress]\n"
    "                              SNAPSHOT [ROOT]\n";

constexpr const char* kHelp =
    "Compares the tree under ROOT (by default the root SNAPSHOT recorded) with the snapshot,\n"
    "on the tests the snapshot recorded (size, modification time, content, the attributes,\n"
    "and for a snapshot of schema 2 the permission bits, owner, group, extended attributes\n"
    "and ACLs where this system has them), leaving out what its exclude patterns leave out,\n"
    "with moved files found, and reports what changed since: the entries edited (content\n"
    "changed, and size or modification time), added, removed, moved, changed otherwise\n"
    "(times, attributes, permissions), and those that cannot be read; and, apart, the files\n"
    "whose content changed while their size and modification time did not (possible\n"
    "corruption: bit rot, a tool that resets times, tampering).\n"
    "\n"
    "Options:\n"
    "      --format FORMAT       text (the default: the report, grouped by change) or jsonl\n"
    "                            (one JSON object a finding, in the order of the tree:\n"
    "                            change, kind, path, path_two for a move, tests)\n"
    "      --threads N           list, compare and read on N threads, as a compare does\n"
    "      --progress            show progress on standard error (default: when it is a\n"
    "                            terminal)\n"
    "      --no-progress         never show progress\n"
    "      --help                show this help and exit\n"
    "\n"
    "Exit status: 0 when nothing changed, 1 when something did, 3 when possible corruption\n"
    "was found (whatever else was), 2 on a usage error, a snapshot or ROOT that cannot be\n"
    "read, an entry that cannot be opened or read, or output that cannot be written; 130\n"
    "after SIGINT and 143 after SIGTERM.\n";

int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "brindlemark-cli: verify: %s\n%s", MessageText(message).c_str(), kUsage);
    return 2;
}

// What changed of one entry, in the order of the report's sections.
enum class Change : std::uint8_t { Edited, Added, Removed, Moved, Changed, Unreadable, Corrupt };
constexpr std::size_t kChanges = 7;

constexpr std::string_view kChangeNames[kChanges] = {"edited",  "added",      "removed", "moved",
                                                     "changed", "unreadable", "corrupt"};
constexpr std::string_view kSectionTitles[kChanges] = {
    "Edited",
    "Added",
    "Removed",
    "Moved",
    "Changed otherwise",
    "Cannot be read",
    "Possible corruption: the content changed, the size and modification time did not"};

// A sink that takes the rows of a compare of a snapshot (root one) with its tree (root two),
// pair by pair, and writes what changed: each finding as a JSON line as it comes, or the
// report, grouped by change, at End.
class CVerifyReport : public IResultSink {
public:
    CVerifyReport(std::FILE* out, bool jsonl) : m_out(out), m_bJsonl(jsonl) {}

    bool AppendRow(const CResultRow& row) override {
        if (m_bHeld && (row.kind != m_kind || row.relative != m_relative)) {
            Close();
        }
        const PairState state = StateOf(row.text);
        if (!m_bHeld) {
            m_bHeld = true;
            m_kind = row.kind;
            m_relative.assign(row.relative);
            m_state = state;
            m_tests.clear();
            m_size = m_content = m_mtime = false;
            m_path.clear();
            m_pathTwo.clear();
            AppendRawRowPath(m_path, row,
                             state == PairState::OnlyInTwo ? RowSide::Two : RowSide::One, true);
            if (state == PairState::Moved) {
                AppendRawRowPath(m_pathTwo, row, RowSide::Two, true);
            }
        }
        m_state = std::max(m_state, state);
        if (state == PairState::Differs) {
            m_size |= row.text == RowText::SizeDifference;
            m_content |= row.text == RowText::BinaryDifference;
            m_mtime |= row.text == RowText::ModificationTimeDifference;
            if (!m_tests.empty()) {
                m_tests.push_back(',');
            }
            m_tests.append(TestName(row.text));
        }
        return m_bOk;
    }

    bool Flush() override { return Write(); }

    // Takes the last pair's rows in; for the report, writes it. False when the output failed.
    bool End(std::string_view heading) {
        if (m_bHeld) {
            Close();
        }
        if (!m_bJsonl) {
            m_buffer.append(heading);
            bool any = false;
            for (std::size_t c = 0; c < kChanges; ++c) {
                if (m_sections[c].empty()) {
                    continue;
                }
                any = true;
                m_buffer.append(c == static_cast<std::size_t>(Change::Corrupt) ? "\n" : "");
                m_buffer.append(kSectionTitles[c]);
                m_buffer.append(" (" + std::to_string(m_counts[c]) + "):\n");
                m_buffer.append(m_sections[c]);
            }
            if (!any) {
                m_buffer.append("Nothing changed.\n");
            } else {
                std::string summary;
                for (std::size_t c = 0; c < kChanges; ++c) {
                    summary +=
                        (c == 0 ? "" : ", ") + std::to_string(m_counts[c]) + " " +
                        std::string(
                            c == static_cast<std::size_t>(Change::Corrupt)      ? "possibly corrupt"
                            : c == static_cast<std::size_t>(Change::Unreadable) ? "unreadable"
                            : c == static_cast<std::size_t>(Change::Changed) ? "changed otherwise"
                                                                             : kChangeNames[c]);
                }
                m_buffer.append("\n" + summary + "\n");
            }
        }
        return Write();
    }

    // How many entries changed in the way `change`.
    int Count(Change change) const { return m_counts[static_cast<std::size_t>(change)]; }
    // Whether anything at all changed.
    bool AnyChange() const {
        for (const int n : m_counts) {
            if (n > 0) {
                return true;
            }
        }
        return false;
    }
    // The errno value of the first failed write, 0 while none failed.
    int Error() const { return m_nError; }

private:
    void Close() {
        m_bHeld = false;
        Change change;
        switch (m_state) {
            case PairState::Moved:
                change = Change::Moved;
                break;
            case PairState::OnlyInOne:
                change = Change::Removed;
                break;
            case PairState::OnlyInTwo:
                change = Change::Added;
                break;
            case PairState::Unreadable:
                change = Change::Unreadable;
                break;
            case PairState::Differs:
                change = m_content && !m_size && !m_mtime ? Change::Corrupt
                         : m_content || m_size            ? Change::Edited
                                                          : Change::Changed;
                break;
            case PairState::Same:
            default:
                return;
        }
        ++m_counts[static_cast<std::size_t>(change)];
        const bool directory = m_kind == RowKind::Directory;
        if (m_bJsonl) {
            m_buffer.append("{\"change\": \"");
            m_buffer.append(kChangeNames[static_cast<std::size_t>(change)]);
            m_buffer.append(directory ? "\", \"kind\": \"dir\", " : "\", \"kind\": \"file\", ");
            AppendJsonPathField(m_buffer, "path", m_path);
            if (change == Change::Moved) {
                m_buffer.append(", ");
                AppendJsonPathField(m_buffer, "path_two", m_pathTwo);
            }
            m_buffer.append(", \"tests\": [");
            for (std::size_t at = 0; at < m_tests.size();) {
                const std::size_t comma = std::min(m_tests.find(',', at), m_tests.size());
                m_buffer.append((at == 0 ? "\"" : ", \"") + m_tests.substr(at, comma - at) + "\"");
                at = comma + 1;
            }
            m_buffer.append("]}\n");
            if (m_buffer.size() > (1u << 16)) {
                Write();
            }
            return;
        }
        std::string& section = m_sections[static_cast<std::size_t>(change)];
        section.append("  ");
        AppendPathField(section, m_path);
        section.append(directory ? "/" : "");
        if (change == Change::Moved) {
            section.append(" -> ");
            AppendPathField(section, m_pathTwo);
        } else if ((change == Change::Edited || change == Change::Changed) && !m_tests.empty()) {
            section.append(" (" + m_tests + ")");
        }
        section.push_back('\n');
    }

    bool Write() {
        if (m_nError == 0 && !m_buffer.empty()) {
            errno = 0;
            if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size() ||
                std::fflush(m_out) != 0) {
                EndIfReaderGone(m_out);
                m_nError = errno != 0 ? errno : EIO;
            }
        }
        m_buffer.clear();
        m_bOk = m_nError == 0;
        return m_bOk;
    }

    std::FILE* m_out;
    bool m_bJsonl;
    bool m_bOk = true;
    int m_nError = 0;
    std::string m_buffer;
    int m_counts[kChanges] = {};
    std::string m_sections[kChanges];
    // The pair whose rows are coming in.
    bool m_bHeld = false;
    RowKind m_kind = RowKind::File;
    std::string m_relative;
    PairState m_state = PairState::Same;
    std::string m_path, m_pathTwo, m_tests;
    bool m_size = false, m_content = false, m_mtime = false;
};

// The tests beyond the option word's that `snapshot` recorded and `fs` can answer, for files
// and directories alike.
ExtraTests RecordedExtraTests(const IFileSystem& snapshot, const IFileSystem& fs) {
    const unsigned known = snapshot.KnownLookupFields() & fs.KnownLookupFields();
    ExtraTests tests = 0;
    for (const ExtraTestName& test : kExtraTestNames) {
        if ((LookupFieldsFor(test.bit) & ~known) == 0) {
            tests |= test.bit | (test.bit << EXTRA_DIR_SHIFT);
        }
    }
    return tests;
}

// The path of `file` below the directory `root` ('/' between its components), both with links
// followed as far as they exist; empty where `file` is not below `root`.
std::string PathBelow(const std::string& root, const std::string& file) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
    if (error) {
        return {};
    }
    const std::filesystem::path path = std::filesystem::weakly_canonical(file, error);
    if (error) {
        return {};
    }
    const std::filesystem::path below = path.lexically_relative(base);
    const std::string text = below.generic_string();
    if (below.empty() || text == "." || text.starts_with("../") || text == "..") {
        return {};
    }
    return text;
}

// A pattern that matches the path `relative` below the root and nothing else: anchored, with
// each character that patterns give a meaning escaped.
std::string LiteralPattern(std::string_view relative) {
    std::string pattern = "/";
    for (const char c : relative) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ' ' || c == '!' || c == '#') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    return pattern;
}

}  // namespace

int RunVerifyCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                     IFileSystem& fs) {
    std::string format = "text";
    unsigned nThreads = 0;
    std::optional<bool> progress;
    std::vector<std::string> paths;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            const auto value = [&](std::string_view name) {
                return OptionValue(name, argc, argv, i);
            };
            std::optional<std::string_view> given;
            if (arg == "--") {
                endOfOptions = true;
            } else if (arg == "--help" || arg == "-h") {
                return WriteHelp(out, err, kUsage, kHelp);
            } else if ((given = value("--format"))) {
                if (*given != "text" && *given != "jsonl") {
                    return UsageError(err,
                                      "unknown format " + QuotedValue(*given) + " (text or jsonl)");
                }
                format = *given;
            } else if ((given = value("--threads"))) {
                const std::optional<CompareOptions> n = ParseWord(*given);
                if (!n || given->starts_with("0x") || given->starts_with("0X") || *n > 1024) {
                    return UsageError(
                        err, "not a number of threads (0 to 1024): " + QuotedValue(*given));
                }
                nThreads = *n;
            } else if (arg == "--progress" || arg == "--no-progress") {
                progress = arg == "--progress";
            } else if (arg == "--format" || arg == "--threads") {
                return UsageError(err, std::string(arg) + " needs a value");
            } else {
                return UsageError(err, "unknown option " + QuotedValue(arg));
            }
        } else {
            if (arg.empty()) {
                return UsageError(err, "a path must not be empty");
            }
            paths.emplace_back(arg);
        }
    }
    if (paths.empty()) {
        return UsageError(err, "a snapshot is needed");
    }
    if (paths.size() > 2) {
        return UsageError(err, "more than a snapshot and a root given");
    }

    std::string reason;
    const std::unique_ptr<CSnapshotFileSystem> opened = CSnapshotFileSystem::Open(paths[0], reason);
    if (!opened) {
        std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(paths[0]).c_str(),
                     MessageText(reason).c_str());
        return 2;
    }
    CSnapshotFileSystem& snapshot = *opened;
    const std::string root = paths.size() > 1 ? paths[1] : snapshot.RecordedRoot();
    if (const int error = CheckRoot(fs, root); error != 0) {
        // A tree that moved, or a snapshot from another machine, is named as ROOT.
        std::fprintf(err, "brindlemark-cli: %s: %s%s\n", QuotedPath(root).c_str(),
                     fs.ErrorText(error).c_str(),
                     paths.size() > 1 ? ""
                                      : " (the root the snapshot recorded; give the tree to "
                                        "verify after the snapshot)");
        return 2;
    }

    CompareRequest request;
    request.one = {snapshot.RecordedRoot(), &snapshot};
    request.two = {root, nullptr};
    request.options = OPT_DEFAULTS;
    request.extraTests = RecordedExtraTests(snapshot, fs);
    request.threads = nThreads;
    // What the snapshot left out is no addition to the tree, and neither is the snapshot file
    // itself where it was written into it.
    request.filter.AddGitLines(snapshot.Meta(meta::kExclude));
    if (const std::string inside = PathBelow(root, paths[0]); !inside.empty()) {
        std::string error;
        request.filter.Add(LiteralPattern(inside), false, error);
    }

    CCompareEngine engine(fs);
    CVerifyReport report(out, format == "jsonl");
    CMoveDetector moves(report, snapshot, fs, snapshot.Hash());
    moves.SetThreadCount(nThreads);

    std::optional<CStatusLine> line;
    StartProgressLine(line, err, progress, engine);
    std::string failure;
    int stopSignal = 0;
    {
        CCommandRun run(engine, &moves);
        run.Run(request, moves);
        failure = run.Failure();
        line.reset();
        std::string heading;
        if (format == "text") {
            heading = "Verified " + QuotedPath(root) + " against " + QuotedPath(paths[0]);
            const std::string host = snapshot.Meta(meta::kHost);
            const std::string created = snapshot.Meta(meta::kCreated);
            heading += ", recorded" + (host.empty() ? "" : " on " + MessageText(host)) +
                       (created.empty() ? "" : " at " + MessageText(created)) + "\n";
            if (!failure.empty() || run.Signal() != 0) {
                heading += "The verify did not end: what it found until then follows.\n";
            }
        }
        report.End(heading);
        stopSignal = run.Signal();
    }
    if (!failure.empty()) {
        std::fprintf(err, "brindlemark-cli: %s\n", MessageText(failure).c_str());
    }
    if (report.Error() != 0) {
        std::fprintf(err, "brindlemark-cli: cannot write the report: %s\n",
                     std::strerror(report.Error()));
    }
    if (stopSignal != 0) {
        return 128 + stopSignal;
    }
    if (report.Count(Change::Corrupt) > 0) {
        return 3;
    }
    if (!failure.empty() || report.Error() != 0 || report.Count(Change::Unreadable) > 0) {
        return 2;
    }
    return report.AnyChange() ? 1 : 0;
}

}  // namespace brindlemark
