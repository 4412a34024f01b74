/*
 * Takes the program from its raw arguments to an exit status. RunCli guards RunCommand against
 * memory running out; RunCommand hands snapshot, verify and export to their own commands, or
 * refuses them in a build without snapshots, and treats the rest as a compare. For that, a
 * CCompareCommand binds its fields to CLI11 options in Register, the parser fills them, Check
 * turns them into settings or a usage message, and Run opens the roots, picks the sink and drives
 * the engine. This order is needed, and one object serves one run, as Run moves the filter out.
 */
#include "CliApp.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "CCompareEngine.h"
#include "CMoveDetector.h"
#include "CRowPrinter.h"
#include "CStatusLine.h"
#include "CliOptions.h"
#include "CliPlatform.h"
#include "CliText.h"
#include "CommandRun.h"
#ifdef BRINDLEMARK_SNAPSHOTS
#include "CSnapshotFileSystem.h"
#include "ExportCommand.h"
#include "RemoteSide.h"
#include "SnapshotCommand.h"
#include "VerifyCommand.h"
#else
#include "RootFiles.h"
#endif
#include "CompareError.h"
#include "CompareRoots.h"
#include "ResultLine.h"
#include "Version.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

#ifdef BRINDLEMARK_SNAPSHOTS
constexpr const char* kUsage =
    "Usage: brindlemark-cli [OPTION]... PATH_ONE PATH_TWO\n"
    "       brindlemark-cli snapshot [OPTIONS] ROOT FILE\n"
    "       brindlemark-cli verify [OPTIONS] SNAPSHOT [ROOT]\n"
    "       brindlemark-cli export --format sha256sum SNAPSHOT\n";
#else
constexpr const char* kUsage = "Usage: brindlemark-cli [OPTION]... PATH_ONE PATH_TWO\n";
#endif

// Adjacent literals are joined by the compiler, so the preprocessor can switch the snapshot
// paragraphs in; the lone semicolon after the #endif ends the declaration in both builds.
constexpr const char* kAbout =
    "Compares two directory trees and prints one line per finding: path one, tab, path two,\n"
    "tab, description, LF (on Windows CR LF; --crlf gives CR LF, the saved file's line end,\n"
    "and --lf LF alone). A path that holds a control character (TAB, CR, LF...) or that\n"
    "starts with $' is written in the shell's $'...' quoting, with the escapes\n"
    "\\t \\r \\n \\\\ \\' and \\xHH; any other path is written as it is.\n"
#ifdef BRINDLEMARK_SNAPSHOTS
    "\n"
    "A path may name a snapshot file instead of a directory: that side is read from the tree\n"
    "recorded there, with the recorded root in its paths. 'brindlemark-cli snapshot ROOT FILE'\n"
    "records one ('brindlemark-cli snapshot --help' tells more); 'brindlemark-cli verify\n"
    "SNAPSHOT' reports what changed in the tree since ('brindlemark-cli verify --help').\n"
    "A path written ssh://[USER@]HOST[:PORT]/PATH is a tree on another machine: its snapshot\n"
    "is made there by 'brindlemark-cli snapshot PATH -' through ssh, and compared here.\n"
    "A path may also name a checksum list as sha256sum, sha512sum, b2sum or md5sum write it\n"
    "(known by its content): its paths and digests answer the content test and no other\n"
    "(give --compare content --compare-dirs none). 'brindlemark-cli export --format\n"
    "sha256sum SNAPSHOT' writes one.\n"
#endif
    ;

constexpr const char* kExitStatus =
    "Exit status: 0 when no pair differs, 1 when at least one does, 2 on a usage error, a\n"
    "root that is not a directory, a file that cannot be read or output that cannot be\n"
    "written; 130 after SIGINT and 143 after SIGTERM, which stop the compare with every line\n"
    "found so far written whole (a second such signal ends the program at once).\n";

// A usage error: one line naming it and a pointer to --help, as GNU's programs do.
int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "brindlemark-cli: %s\nTry 'brindlemark-cli --help' for more information.\n",
                 MessageText(message).c_str());
    return 2;
}

// Writes `text`, the `what` the user asked for, to `out`. Returns 0, or 2 when it could not be
// written whole (a full disk, a closed output), having said why on `err`.
int PrintInfo(std::FILE* out, std::FILE* err, const std::string& text, const char* what) {
    // Cleared so that the message below shows an error of this write, or EIO when the library set
    // none.
    errno = 0;
    // A short text may get no further than the stdio buffer in fputs, so it is the fflush that
    // brings a full disk to light.
    if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0 && !std::ferror(out)) {
        return 0;
    }
    EndIfReaderGone(out);
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "brindlemark-cli: cannot write the %s: %s\n", what, std::strerror(error));
    return 2;
}

// A sink for --quiet: prints nothing and stops the run at the first row. In differences mode
// every row is a finding of a pair counted different (a difference, or a file that cannot be
// opened) and every pair counted different gives at least one row, so the first row is the
// first difference in the compare's order.
class CFirstDifference : public IResultSink {
public:
    bool AppendRow(const CResultRow&) override {
        m_bFound = true;
        return false;
    }
    // True once a row came.
    bool Found() const { return m_bFound; }

private:
    bool m_bFound = false;
};

// The compare command: its options as given, registered on an app, then checked and run.
struct CCompareCommand {
    // The parser writes into these fields through references taken in Register, so the object must
    // stay where it is until parsing is done. The initial values are the defaults of options that
    // are not given.
    std::string word;
    std::string compare, compareFiles, compareDirs;
    bool noCrossCheck = false;
    bool noRecurse = false;
    bool similarities = false;
    bool detectMoves = false;
    std::string threads;
    // Each list keeps the order of its own option. The order across the three is recovered in
    // Check from the parser's record.
    std::vector<std::string> excludes, includes, excludeFroms;
    std::string excludePerDirectory;
    std::string tolerance;
    bool ignoreHourShift = false;
    std::string format = "tsv";
    bool null = false;
    bool lf = false;
    bool crlf = false;
    bool nameOnly = false;
    std::string color = "never";
    bool csvFormulaGuard = false;
    bool relative = false;
    bool quiet = false;
    bool summary = false;
    bool progressFlag = false;
    bool noProgressFlag = false;
    std::string ssh = "ssh";
    std::string remoteCli = "brindlemark-cli";
    std::vector<std::string> paths;

    // Owned by the CLI::App, which must outlive their use. Check asks them for count(), which
    // tells an option given with an empty value from one not given at all.
    CLI::Option* optWord = nullptr;
    CLI::Option* optCompare = nullptr;
    CLI::Option* optCompareFiles = nullptr;
    CLI::Option* optCompareDirs = nullptr;
    CLI::Option* optThreads = nullptr;
    CLI::Option* optExclude = nullptr;
    CLI::Option* optInclude = nullptr;
    CLI::Option* optExcludeFrom = nullptr;
    CLI::Option* optTolerance = nullptr;
    CLI::Option* optFormat = nullptr;
    CLI::Option* optLf = nullptr;
    CLI::Option* optCrlf = nullptr;
    CLI::Option* optProgress = nullptr;
    CLI::Option* optNoProgress = nullptr;

    // What the run does, once Check has turned the options into it.
    CompareOptions options = OPT_DEFAULTS;
    ExtraTests extraTests = 0;  // mode, owner, group, xattrs, acl: off unless named
    // 0 leaves the number to the engine, as the help of --threads tells.
    unsigned nThreads = 0;
    CPathFilter filter;
    CTimeTolerance timeTolerance;
    CRowFormat rowFormat;
    // Empty while neither --progress nor --no-progress was given, which is a third state: the
    // default then depends on the terminal.
    std::optional<bool> progress;
    // The patterns in the order given, as the lines of one ignore file, for remote sides.
    std::string patternLines;
#ifdef BRINDLEMARK_SNAPSHOTS
    // Filled at the end of Check, after the patterns are gathered, and handed to CRemoteSnapshots
    // in Run.
    RemoteSettings remote;
#endif

    // Adds the command's options and its two paths to `app`.
    void Register(CLI::App& app);
    // Turns the options given into the run's settings. Returns an empty text, or the message of
    // a usage error.
    std::string Check(const CLI::App& app);
    // Runs the compare; returns the exit status.
    int Run(std::FILE* out, std::FILE* err, IFileSystem& fs);
};

// What each value-taking option needs, for the message when its value is missing.
const std::map<std::string, std::string, std::less<>> kNeeds = {
    {"--options", "an option word"},
    {"--compare", "a list of tests"},
    {"--compare-files", "a list of tests"},
    {"--compare-dirs", "a list of tests"},
    {"--threads", "a number"},
    {"--exclude", "a pattern"},
    {"--include", "a pattern"},
    {"--exclude-from", "a file"},
    {"--exclude-per-directory", "a file name"},
    {"--time-tolerance", "a number of seconds"},
    {"--format", "a format"},
    {"--color", "auto, always or never"},
    {"--ssh", "a command"},
    {"--remote-cli", "a program"},
};

void CCompareCommand::Register(CLI::App& app) {
    // With TakeLast a repeated option is no error: --format csv --format tsv gives tsv.
    const auto value = [&](const char* names, std::string& into, const char* type,
                           const char* group, const char* what) {
        return app.add_option(names, into, what)
            ->type_name(type)
            ->group(group)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    // One value for each time the option is written. Without allow_extra_args(false) a vector
    // option would go on taking arguments, and in "--exclude *.o one two" the two paths would end
    // up as patterns. Check also relies on this when it pairs values with the parse order.
    const auto list = [&](const char* names, std::vector<std::string>& into, const char* type,
                          const char* what) {
        return app.add_option(names, into, what)
            ->type_name(type)
            ->group("Filters")
            ->allow_extra_args(false);
    };
    const auto flag = [&](const char* names, bool& into, const char* group, const char* what) {
        return app.add_flag(names, into, what)->group(group);
    };

    optWord = value("-o,--options", word, "WORD", "Compare",
                    "the whole option word, hexadecimal with 0x or decimal "
                    "(default 0x038E01CE)");
    optCompare = value("--compare", compare, "LIST", "Compare",
                       "the tests of files and directories, comma-separated: size, content, "
                       "mtime, atime, btime (creation; ctime is another name for it), "
                       "attributes (readonly, hidden, system "
                       "and archive), readonly, hidden, system, archive, or none; size and "
                       "content test files only, content brings size with it. Replaces the "
                       "tests of the option word (default: hidden, readonly, system, mtime, size "
                       "and content for files; hidden, readonly and system for directories). "
                       "Off unless named: mode (permission bits with set-user-ID, set-group-ID "
                       "and sticky), owner, group (numeric), xattrs (extended attributes), acl "
                       "(POSIX access and default ACLs)");
    optCompareFiles = value("--compare-files", compareFiles, "LIST", "Compare",
                            "the same for files alone (over --compare)");
    optCompareDirs = value("--compare-dirs", compareDirs, "LIST", "Compare",
                           "the same for directories alone, without size and content "
                           "(over --compare)");
    flag("--no-cross-check", noCrossCheck, "Compare",
         "scan PATH_ONE only: entries found only under PATH_TWO are not listed "
         "(default: both are scanned)");
    flag("--no-recurse", noRecurse, "Compare",
         "compare the roots and the entries directly in them only "
         "(default: walk into subdirectories)");
    flag("--similarities", similarities, "Compare",
         "list the pairs found equal instead of the differences");
    flag("--detect-moves", detectMoves, "Compare",
         "a file found only under PATH_ONE and one found only under PATH_TWO with the same "
         "size and content are one row, \"File moved\"; it counts as one pair, different "
         "(see MOVES in brindlemark-cli(1); default: two rows)");
    optThreads = value("--threads", threads, "N", "Compare",
                       "list and compare on N threads, 1 for the calling thread alone "
                       "(default 0: as many as the machine has, at most 16, and more "
                       "while files are read from a disk)");

    optExclude = list("--exclude", excludes, "PATTERN",
                      "leave out what PATTERN matches (repeatable; the syntax of .gitignore "
                      "files, as PATTERNS in brindlemark-cli(1) describes it)");
    optInclude = list("--include", includes, "PATTERN",
                      "bring back what PATTERN matches, as a '!' line does (repeatable)");
    optExcludeFrom = list("--exclude-from", excludeFroms, "FILE",
                          "the patterns of FILE, one a line, read as git reads a .gitignore "
                          "file (repeatable; at most 4 MiB and 100000 lines a file). All "
                          "patterns apply in the order given; the last that matches a path "
                          "decides");
    // No pointer is kept, as Check looks at the text alone: an empty name counts as not given.
    app.add_option("--exclude-per-directory", excludePerDirectory,
                   "read the pattern files named NAME (such as .gitignore) in each directory "
                   "listed, as git reads them: each applies below its own directory, a deeper "
                   "one first, after the patterns above; each tree's own files apply to it")
        ->type_name("NAME")
        ->group("Filters")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    optTolerance = value("--time-tolerance", tolerance, "SECONDS", "Filters",
                         "times that differ by no more than SECONDS (fractions allowed) are "
                         "equal, and a creation time of 0 (unknown) equals any (default 0)");
    flag("--ignore-hour-shift", ignoreHourShift, "Filters",
         "times that differ by exactly an hour (give or take the tolerance) "
         "are equal too, and a creation time of 0 (unknown) equals any");

    optFormat = value("--format", format, "FORMAT", "Output",
                      "tsv (default: the result lines), csv (RFC 4180, with a header, CR LF), "
                      "jsonl (one JSON object a line, with each side's presence, size and "
                      "modification time) or status (one line a path: its state, TAB, the tests "
                      "that differ, TAB, its path below the roots)");
    flag("--name-only", nameOnly, "Output",
         "print the paths below the roots alone, one a line, each path once");
    flag("-z,--null", null, "Output",
         "end each field with NUL and each row with one more NUL; no quoting (with "
         "--name-only: end each path with NUL)");
    optLf =
        flag("--lf", lf, "Output", "end lines with LF alone (the default, but on Windows: CR LF)");
    optCrlf = flag("--crlf", crlf, "Output",
                   "end lines with CR LF, as the saved file's lines (the default on Windows)");
    value("--color", color, "WHEN", "Output",
          "colour each line by its state, as the terminal shows it: always, never (default), "
          "or auto: only when standard output is a terminal and NO_COLOR is not set (on "
          "Windows, auto gives no colour)");
    flag("--csv-formula-guard", csvFormulaGuard, "Output",
         "put a ' before a csv path that starts with =, +, -, @, TAB, CR or ', so that a "
         "spreadsheet does not run a name as a formula; drop one leading ' to get the path "
         "back (default: the exact bytes)");
    flag("--relative", relative, "Output",
         "print the paths below the roots (\".\" for the roots themselves)");
    flag("-q,--quiet", quiet, "Output",
         "print no rows: stop at the first difference and exit 1, or exit 0");
    flag("--summary", summary, "Output",
         "print the counts of same and different pairs on standard error, then the "
         "different pairs by state and the bytes compared");
    optProgress = flag("--progress", progressFlag, "Output",
                       "show progress on standard error (default: when it is a terminal)");
    optNoProgress = flag("--no-progress", noProgressFlag, "Output", "never show progress");

#ifdef BRINDLEMARK_SNAPSHOTS
    // These two are registered for their fields alone. Their defaults stand in the fields, so
    // Check need not know whether they were given.
    value("--ssh", ssh, "COMMAND", "Remote sides",
          "the command that reaches a side written ssh://[USER@]HOST[:PORT]/PATH, split into "
          "words at blanks ('...' and \"...\" keep them), never through a shell; -l USER, -p "
          "PORT, the host and the remote command follow (default: ssh)");
    value("--remote-cli", remoteCli, "PROGRAM", "Remote sides",
          "the program that makes a remote side's snapshot on its host, a name looked up in "
          "the remote PATH or a path (default: brindlemark-cli)");
#endif

    // Takes any number of paths, so that Check can word the messages for too few and too many. The
    // empty group is CLI11's mark for an option hidden from its help.
    app.add_option("paths", paths, "the two roots")->group("");
}

// Works from the general to the particular, each step overwriting part of the one before: the
// option word, --compare, the two narrower lists, then the single switches. It returns at the
// first message and may leave the settings half changed, so Run must follow only an empty text.
std::string CCompareCommand::Check(const CLI::App& app) {
    if (optWord->count() > 0) {
        const std::optional<CompareOptions> parsed = ParseWord(word);
        if (!parsed) {
            return "not an option word: " + QuotedValue(word);
        }
        options = *parsed;
    }
    // The file tests are bits 0 to 8 and the directory tests bits 16 to 22. A directory test sits
    // 16 bits above the file test of the same kind; bits 7 and 8 have no counterpart for
    // directories.
    constexpr CompareOptions kFileTests = 0x1FF;
    constexpr CompareOptions kDirTests = 0x7F0000;
    std::string error;
    ExtraTests extraBits = 0;
    // Returns false both for an option that was not given and for a list that does not parse. The
    // two are told apart by `error`, which is looked at once, after the three calls.
    const auto tests = [&](CLI::Option* opt, const std::string& text, bool directories,
                           CompareOptions& bits) {
        if (opt->count() == 0) {
            return false;
        }
        const std::optional<CompareOptions> parsed =
            ParseTestList(text, directories, error, &extraBits);
        if (!parsed) {
            error = opt->get_name() + ": " + error;
            return false;
        }
        bits = *parsed;
        return true;
    };
    CompareOptions bits = 0;
    if (tests(optCompare, compare, false, bits)) {
        // Replaces both groups and keeps the other bits. From the default word 0x038E01CE,
        // clearing leaves 0x03800000; a list that parses to 0x181 then gives 0x03810181, as the
        // mask 0x7F lets only bit 0 through to the directory side.
        options = (options & ~(kFileTests | kDirTests)) | bits | ((bits & 0x7F) << 16);
        extraTests = extraBits | (extraBits << EXTRA_DIR_SHIFT);
    }
    if (tests(optCompareFiles, compareFiles, false, bits)) {
        // Exchanges the file bits alone, so the directory tests of --compare or of the option word
        // stay in force.
        options = (options & ~kFileTests) | bits;
        extraTests = (extraTests & ~EXTRA_FILE_ALL) | extraBits;
    }
    if (tests(optCompareDirs, compareDirs, true, bits)) {
        // The list is parsed into the low bits and moved up here. With bits 0x02, the word
        // 0x03810181 becomes 0x03820181; the file half is left as it was.
        options = (options & ~kDirTests) | (bits << 16);
        extraTests = (extraTests & EXTRA_FILE_ALL) | (extraBits << EXTRA_DIR_SHIFT);
    }
    if (!error.empty()) {
        return error;
    }
    // The three switches can only clear a bit. A word given with --options that has the bit off
    // keeps it off, whether or not the switch is there.
    if (noCrossCheck) {
        options &= ~OPT_CROSS_CHECK;
    }
    if (noRecurse) {
        options &= ~OPT_TRAVERSE_SUBDIRS;
    }
    if (similarities) {
        options &= ~OPT_SHOW_DIFFERENCES;
    }
    if (detectMoves && similarities) {
        return "--detect-moves goes with the differences only, not with --similarities";
    }
    if (optThreads->count() > 0) {
        const std::optional<CompareOptions> n = ParseWord(threads);
        // ParseWord also reads hexadecimal, which makes no sense as a count here, so the prefix is
        // turned away by hand: 0x10 is refused, 16 is taken.
        if (!n || threads.starts_with("0x") || threads.starts_with("0X") || *n > 1024) {
            return "not a number of threads (0 to 1024): " + QuotedValue(threads);
        }
        nThreads = *n;
    }

    // The patterns in the order given, whichever option brought them.
    std::size_t nExclude = 0, nInclude = 0, nFrom = 0;
    // The parse order names an option once for each time it was written, so a counter for each
    // list finds the value that belongs to it. "--exclude a --include b --exclude c" reads
    // excludes[0], includes[0] and excludes[1], in that order. The order matters, as the last
    // pattern that matches decides.
    for (const CLI::Option* opt : app.parse_order()) {
        if (opt == optExclude || opt == optInclude) {
            const bool include = opt == optInclude;
            const std::string& pattern = include ? includes[nInclude++] : excludes[nExclude++];
            if (!filter.Add(pattern, include, error, include ? "--include" : "--exclude")) {
                return error;
            }
            // Keeps patternLines in step with the filter: each pattern goes into both, so a remote
            // side leaves out by the same rules, in the same order.
            patternLines += (include ? "!" : "") + CPathFilter::AsLine(pattern) + "\n";
        } else if (opt == optExcludeFrom) {
            const std::string& file = excludeFroms[nFrom++];
            std::string text;
            if (const std::string failed = ReadPatternFile(file, text); !failed.empty()) {
                return "cannot read the patterns of " + QuotedPath(file) + ": " + failed;
            }
            // As git reads an ignore file: a malformed line matches nothing.
            filter.AddGitLines(text, file);
            // One text of them all: a byte-order mark only counts at its start.
            std::string_view lines = text;
            if (lines.starts_with("\xEF\xBB\xBF")) {
                lines.remove_prefix(3);
            }
            patternLines += lines;
            // Without this line end, a file whose last line is "*.o" would run into the next
            // pattern "*.tmp" and make the one line "*.o*.tmp".
            if (!lines.empty() && !lines.ends_with('\n')) {
                patternLines += '\n';
            }
        }
    }
    if (!excludePerDirectory.empty()) {
        // The name is looked up in each directory listed, so it has to name an entry directly in
        // it; "." and ".." hold no slash and are refused by name.
        if (excludePerDirectory == "." || excludePerDirectory == ".." ||
            excludePerDirectory.find('/') != std::string::npos) {
            return "--exclude-per-directory takes a file name, not a path: " +
                   QuotedValue(excludePerDirectory);
        }
        filter.SetPerDirectoryFile(excludePerDirectory);
    }

    // The count decides, not the text, so that an empty value is handed to ParseSeconds and not
    // passed over as if the option were missing.
    if (optTolerance->count() > 0) {
        const std::optional<std::uint64_t> ticks = ParseSeconds(tolerance);
        if (!ticks) {
            return "not a number of seconds (up to 7 decimals): " + QuotedValue(tolerance);
        }
        timeTolerance.m_nTolerance = *ticks;
    }
    timeTolerance.m_bIgnoreHourShift = ignoreHourShift;

    // --name-only comes before --null here. Given both, the format is NameOnly and the NUL ends
    // come from rowFormat.nul, set further down.
    if (format == "tsv") {
        rowFormat.format = nameOnly ? OutputFormat::NameOnly
                           : null   ? OutputFormat::Null
                                    : OutputFormat::Tsv;
    } else if (format == "csv") {
        rowFormat.format = OutputFormat::Csv;
    } else if (format == "jsonl") {
        rowFormat.format = OutputFormat::Jsonl;
    } else if (format == "status") {
        rowFormat.format = OutputFormat::Status;
    } else {
        return "unknown format " + QuotedValue(format) + " (tsv, csv, jsonl or status)";
    }
    // The format's name is checked above, so a mistyped one is reported as unknown first, and not
    // as a clash with --name-only or --null.
    if (nameOnly && format != "tsv") {
        return "--name-only goes with the tsv format only";
    }
    if (null && format != "tsv") {
        return "--null goes with the tsv format only";
    }
    // Lines of text: the result lines, the status lines and the names, without --null.
    const bool textLines = !null && (format == "tsv" || format == "status");
    // Csv and jsonl have line ends of their own, and --null has no lines, so a line-end option
    // there is refused and not silently dropped.
    for (CLI::Option* opt : {optLf, optCrlf}) {
        if (opt->count() > 0 && !textLines) {
            return opt->get_name() + " goes with tsv, status and --name-only lines only";
        }
    }
    if (lf && crlf) {
        return "--lf and --crlf do not go together";
    }
    if (color != "auto" && color != "always" && color != "never") {
        return "not a --color value: " + QuotedValue(color) + " (auto, always or never)";
    }
    if (csvFormulaGuard && rowFormat.format != OutputFormat::Csv) {
        return "--csv-formula-guard goes with the csv format only";
    }
    // --lf gives true on any platform and --crlf false; with neither, the platform decides. Both
    // together were refused above, so the order of the tests does not matter.
    rowFormat.lf = lf || (!crlf && LfByDefault());
    rowFormat.nul = null;
    rowFormat.formulaGuard = csvFormulaGuard;
    rowFormat.relative = relative;
    if (quiet && summary) {
        return "--quiet and --summary do not go together";
    }
    // The last of --progress and --no-progress decides.
    for (const CLI::Option* opt : app.parse_order()) {
        if (opt == optProgress || opt == optNoProgress) {
            progress = opt == optProgress;
        }
    }
    // Comes before the count, so that a lone empty argument is reported as empty and not as a
    // missing second path.
    for (const std::string& path : paths) {
        if (path.empty()) {
            return "a path must not be empty";
        }
    }
    if (paths.size() < 2) {
        return "two paths are needed";
    }
    if (paths.size() > 2) {
        return "more than two paths given";
    }
#ifdef BRINDLEMARK_SNAPSHOTS
    // The parsed side is not kept: this only brings a malformed address out as a usage error
    // before anything is started. Run works from the text again.
    for (const std::string& path : paths) {
        if (IsRemoteSide(path) && !ParseRemoteSide(path, error)) {
            return error;
        }
    }
    // Split once, here, so that a bad quote in the command is a usage error. The words and not the
    // text go on to the run.
    const std::optional<std::vector<std::string>> words = SplitCommandLine(ssh, error);
    if (!words) {
        return "--ssh: " + error;
    }
    if (remoteCli.empty()) {
        return "--remote-cli needs a program";
    }
    remote.ssh = *words;
    remote.program = remoteCli;
    remote.patterns = patternLines;
#endif
    return {};
}

// Rows go to `out`; messages, progress and the summary go to `err`. The roots are opened first,
// then the request and the chain of sinks are built, the engine runs, and the outcome is turned
// into a status. Needs a Check that returned an empty text, which also makes sure that paths has
// two entries.
int CCompareCommand::Run(std::FILE* out, std::FILE* err, IFileSystem& fs) {
    // A root may be a snapshot file, or a side on another machine whose snapshot is brought
    // here first. Both are checked before anything is listed, and every problem is told.
    std::string opened[2] = {paths[0], paths[1]};
#ifdef BRINDLEMARK_SNAPSHOTS
    // Declared before the roots, so that its files outlive the snapshots open on them.
    CRemoteSnapshots remoteSides(remote);
    // The paths as typed are kept beside `opened`, so that AsGiven can put them back into a
    // message about a side that was opened from somewhere else.
    const std::string given[2] = {paths[0], paths[1]};
    if (!FetchRemoteSides(fs, given, opened, remoteSides, err)) {
        // A signal during the fetch ends with the same statuses as one during the compare.
        return remoteSides.Signal() != 0 ? 128 + remoteSides.Signal() : 2;
    }
#endif
    // Declared ahead of the request, the move detector and the engine, so that it is destroyed
    // after them: they work with the file systems the roots provide.
    CCompareRoots roots;
    if (const std::vector<CRootProblem> problems =
            roots.Open(fs, opened[0], opened[1], options, extraTests);
        !problems.empty()) {
        for (const CRootProblem& problem : problems) {
#ifdef BRINDLEMARK_SNAPSHOTS
            const std::string text = AsGiven(problem.Text(), given, opened);
#else
            const std::string text = problem.Text();
#endif
            std::fprintf(err, "brindlemark-cli: %s\n", MessageText(text).c_str());
        }
        return 2;
    }

    CompareRequest request;
    // Whatever the mode, --quiet looks for differences: the rows are not shown anyway.
    request.options = quiet ? options | OPT_SHOW_DIFFERENCES : options;
    request.extraTests = extraTests;
    request.threads = nThreads;
    // --quiet ends at the first difference in the compare's order: pairs of a large directory
    // tested in the order of its listing would be reads that the run may never need.
    request.tuning.testAhead = !quiet;
    // Moves the member out, after which this command's filter must not be used again.
    request.filter = std::move(filter);
    request.timeTolerance = timeTolerance;
    // Colour only where it is read as colour: the lines of text, never NUL-separated fields.
    const char* noColor = std::getenv("NO_COLOR");
    // "always" does not look at NO_COLOR or at the terminal. "auto" needs a terminal and a
    // NO_COLOR that is unset or empty.
    const bool colourTo = color == "always" || (color == "auto" && ShowsColour(out) &&
                                                (noColor == nullptr || *noColor == '\0'));
    rowFormat.color =
        colourTo && !rowFormat.nul &&
        (rowFormat.format == OutputFormat::Tsv || rowFormat.format == OutputFormat::Status ||
         rowFormat.format == OutputFormat::NameOnly);
    // No header either under --quiet: nothing at all is printed.
    CRowPrinter printer(out, quiet ? CRowFormat{} : rowFormat);
    // Exists in each run but receives rows under --quiet alone; otherwise Found() stays false.
    CFirstDifference first;
    // Has to come before the move detector is built, which takes its two file systems from the
    // request and falls back on `fs` for a side that has none set.
    roots.Apply(request);
    // --quiet stops at the first difference, which a file found on one side is as well.
    std::optional<CMoveDetector> moves;
    if (detectMoves && !quiet) {
        // A snapshot's files give their recorded digests: the other side is hashed to match.
        HashAlgorithm hash = HashAlgorithm::Xxh3_128;
#ifdef BRINDLEMARK_SNAPSHOTS
        // The last assignment wins, so with snapshots on both sides the algorithm of root one is
        // used. A root that is no snapshot gives a null pointer from the cast and changes nothing.
        for (const int nRoot : {2, 1}) {
            if (const auto* snapshot =
                    dynamic_cast<const CSnapshotFileSystem*>(roots.FileSystem(nRoot))) {
                hash = snapshot->Hash();
            }
        }
#endif
        // Stands between the engine and the printer, so the printer has to outlive it, as the
        // order of declaration ensures.
        moves.emplace(printer, request.one.fs ? *request.one.fs : fs,
                      request.two.fs ? *request.two.fs : fs, hash);
        moves->SetThreadCount(nThreads);
    }
    // The casts give the branches one type; without them the conditional would have no common type
    // for the unrelated sink classes.
    IResultSink& sink = quiet   ? static_cast<IResultSink&>(first)
                        : moves ? static_cast<IResultSink&>(*moves)
                                : printer;
    CCompareEngine engine(fs);
    CompareTotals totals;
    std::optional<CStatusLine> line;
    StartProgressLine(line, err, progress, engine);
    std::string failure;  // the message of a read error that ended the run
    int stopSignal = 0;
    {
        // The block bounds the life of the run object. What is needed later is copied out of it,
        // and the output is finished while it still exists.
        CCommandRun run(engine, moves ? &*moves : nullptr);
        run.Run(request, sink);
        totals = run.Totals();
        failure = run.Failure();
        // Whole lines only: the printer holds nothing but complete result lines, and the line of
        // the last pair (status, --name-only) has all its rows: a pair's rows come together.
        printer.Finish();
        // Ends the progress thread and erases its line before any message below goes to the same
        // stream; otherwise the two would be mixed.
        line.reset();
        // Asked after the last rows are written and the progress line is gone, as the last thing
        // before the run object ends.
        stopSignal = run.Signal();
    }
    // Both messages come before the statuses are decided, so a read or write error is told even
    // when a signal sets the exit status.
    if (!failure.empty()) {
        std::fprintf(err, "brindlemark-cli: %s\n", MessageText(failure).c_str());
    }
    if (!printer.Ok()) {
        std::fprintf(err, "brindlemark-cli: cannot write the results: %s\n",
                     std::strerror(printer.Error()));
    }
    // Comes first among the statuses: SIGINT, number 2, gives 130 and SIGTERM, number 15, gives
    // 143.
    if (stopSignal != 0) {
        // As a shell reports a program that a signal ended.
        return 128 + stopSignal;
    }
    // Reached with true under --quiet alone. It stands ahead of the error test, so a difference
    // once found gives 1.
    if (first.Found()) {
        return 1;
    }
    if (!failure.empty() || !printer.Ok()) {
        return 2;
    }
    // The engine has counted the two halves of a move as two different files. With 5 different, 2
    // only in one and 2 only in two, one move makes that 4, 1 and 1. A run whose sole finding is a
    // move goes from 2 different files to 1, so it still counts as different. The bytes the
    // detector read itself are added to the engine's.
    if (moves) {
        // A move is one pair, different, in place of a file only in one and one only in two.
        totals.filesDifferent -= moves->Moves();
        totals.onlyInOne -= moves->Moves();
        totals.onlyInTwo -= moves->Moves();
        totals.bytesRead += moves->BytesRead();
    }
    if (summary) {
        const int moved = moves ? moves->Moves() : 0;
        std::fprintf(err, "Directories: %d same, %d different\nFiles: %d same, %d different\n",
                     totals.dirsSame, totals.dirsDifferent, totals.filesSame,
                     totals.filesDifferent);
        // What is left of the different pairs once the named states are taken off. With 1
        // directory and 9 files different, 3 only in one, 2 only in two, 1 unreadable and 1 moved,
        // 3 are differing. Moves are subtracted once, as the correction above left each as one
        // pair.
        const int differing = totals.dirsDifferent + totals.filesDifferent - totals.onlyInOne -
                              totals.onlyInTwo - totals.unreadable - moved;
        std::fprintf(err, "Different: %d only in one, %d only in two, %d differing, %d unreadable",
                     totals.onlyInOne, totals.onlyInTwo, differing, totals.unreadable);
        if (moves) {
            std::fprintf(err, ", %d moved", moved);
        }
        // The cast makes the argument fit %llu whatever integer type the total has.
        std::fprintf(err, "\nBytes compared: %llu\n",
                     static_cast<unsigned long long>(totals.bytesRead));
    }
    return totals.Different() ? 1 : 0;
}

// The help: the usage, what the program does, then each group of `app`'s options with what
// each does and its default, then the exit statuses.
std::string HelpText(const CLI::App& app) {
    constexpr std::size_t kColumn = 24;  // where the descriptions start
    constexpr std::size_t kWidth = 79;   // where they end at the latest
    std::string text = std::string(kUsage) + "\n" + kAbout;
    std::vector<std::string> groups;
    // Collects the group names in the order their first options were registered, which makes the
    // order of the calls in Register the order of the help. The paths are positional and drop out.
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->nonpositional() &&
            std::find(groups.begin(), groups.end(), opt->get_group()) == groups.end()) {
            groups.push_back(opt->get_group());
        }
    }
    for (const std::string& group : groups) {
        text += "\n" + group + ":\n";
        for (const CLI::Option* opt : app.get_options()) {
            if (!opt->nonpositional() || opt->get_group() != group) {
                continue;
            }
            std::string names = "  ";
            // Four blanks stand in for a missing short name, as "-o, " is four characters wide, so
            // the long names line up. Each option listed must have a long name, since the next
            // line takes the first one unasked.
            names += opt->get_snames().empty() ? "    " : "-" + opt->get_snames()[0] + ", ";
            names += "--" + opt->get_lnames()[0];
            if (!opt->get_type_name().empty()) {
                names += " " + opt->get_type_name();
            }
            text += names;
            // The description, wrapped in words from kColumn to kWidth.
            std::size_t at = names.size();
            // Keeps at least two blanks before the description. "  -o, --options WORD" is 20 wide
            // and shares its line; "      --exclude-per-directory NAME" is 34 wide, so its
            // description starts on the next line.
            if (at + 2 > kColumn) {
                text += '\n';
                at = 0;
            }
            // Reading word by word folds any run of blanks in the description into one.
            std::istringstream words(opt->get_description());
            bool lineStart = true;
            for (std::string word; words >> word;) {
                // The 1 is the blank before the word: at column 70 a word of 8 letters ends at 79
                // and stays, one of 9 goes to the next line. The first word of a line is not
                // tested, so one longer than the 55 columns available is written whole.
                if (!lineStart && at + 1 + word.size() > kWidth) {
                    text += '\n';
                    at = 0;
                    lineStart = true;
                }
                if (lineStart) {
                    // `at` is 0 after a line break and at most 22 after the names, so the unsigned
                    // subtraction cannot wrap round.
                    text.append(kColumn - at, ' ');
                    at = kColumn;
                } else {
                    text += ' ';
                    ++at;
                }
                text += word;
                at += word.size();
                lineStart = false;
            }
            text += '\n';
        }
    }
    return text + "\n" + kExitStatus;
}

// The message of a parse error of `app`, whose arguments were `args`.
std::string ParseErrorMessage(const CLI::ParseError& e, const CLI::App& app,
                              const std::vector<std::string>& args) {
    // The parser's own text is the fallback: it is returned for the other kinds of error, and for
    // an option that kNeeds does not list.
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // "--name: ..." for an option that came without its value: name it as it was typed.
        const std::string name = what.substr(0, what.find(':'));
        const auto needs = kNeeds.find(name);
        const CLI::Option* opt = app.get_option_no_throw(name);
        if (needs != kNeeds.end() && opt != nullptr) {
            std::string typed = name;
            // Searches from the end, so the last spelling used counts. For a trailing "-o" the
            // parser speaks of --options, and the message becomes "-o needs an option word".
            for (auto it = args.rbegin(); it != args.rend(); ++it) {
                if (opt->check_name(*it)) {
                    typed = *it;
                    break;
                }
            }
            return typed + " needs " + needs->second;
        }
    }
    return what;
}

}  // namespace

namespace {

// Declared here so that RunCli can call it ahead of its definition. The unnamed namespace blocks
// of one source file are one and the same namespace, so both name the same function.
int RunCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err, IFileSystem& fs);

}  // namespace

// Exceptions other than std::bad_alloc pass through to the caller. The message is a plain literal,
// so no string has to be built at a moment when memory has run out.
int RunCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err, IFileSystem& fs) {
    try {
        return RunCommand(argc, argv, out, err, fs);
    } catch (const std::bad_alloc&) {
        // Outside a compare (parsing the arguments, printing the summary): a compare reports
        // its own, the rows found so far printed as they came.
        std::fprintf(err, "brindlemark-cli: Cannot go on: out of memory\n");
        return 2;
    }
}

namespace {

// Only the first argument can name another command, and it does so before any option is parsed. A
// directory called snapshot, given as the first path, therefore has to be written ./snapshot.
int RunCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err, IFileSystem& fs) {
#ifdef BRINDLEMARK_SNAPSHOTS
    if (argc > 1 && std::string_view(argv[1]) == "snapshot") {
        // Shifted by one, so that the command's own word takes the place of the program name in
        // its arguments.
        return RunSnapshotCommand(argc - 1, argv + 1, out, err, fs);
    }
    if (argc > 1 && std::string_view(argv[1]) == "verify") {
        return RunVerifyCommand(argc - 1, argv + 1, out, err, fs);
    }
    if (argc > 1 && std::string_view(argv[1]) == "export") {
        return RunExportCommand(argc - 1, argv + 1, out, err);
    }
#else
    // The words stay reserved in this build too: they are refused with status 2 and not taken for
    // the first path of a compare.
    if (argc > 1 && std::string_view(argv[1]) == "snapshot") {
        std::fprintf(err, "brindlemark-cli: snapshot: %s\n", kNoSnapshots);
        return 2;
    }
    if (argc > 1 && std::string_view(argv[1]) == "verify") {
        std::fprintf(err, "brindlemark-cli: verify: %s\n", kNoSnapshots);
        return 2;
    }
    if (argc > 1 && std::string_view(argv[1]) == "export") {
        std::fprintf(err, "brindlemark-cli: export: %s\n", kNoSnapshots);
        return 2;
    }
#endif
    // "--name=" with nothing after the '=' is the option with an empty value (CLI11 would take
    // the next argument for it).
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // From here on the arguments are paths, copied with the "--" itself and without the
        // rewriting below, so a path such as "--x=" stays whole.
        if (arg == "--") {
            args.insert(args.end(), argv + i, argv + argc);
            break;
        }
        // The first '=' must also be the last character: "--exclude=" becomes "--exclude" and an
        // empty argument, while "--exclude=a=" is left alone. Without an '=', find gives npos,
        // which does not match.
        if (arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(arg);
        }
    }

    // The compare is the program's one command, on the app itself; a subcommand would be added
    // beside it with app.add_subcommand and run when given.
    CLI::App app("", "brindlemark-cli");
    // Without arguments this removes CLI11's own help option, which leaves the name free for the
    // flag registered below and its text to HelpText.
    app.set_help_flag();
    // Lets unknown options through the parser into remaining(), where they are reported further
    // down in this program's own words.
    app.allow_extras();
    // Options start with '-' everywhere: on Windows "/x" is a path.
    app.allow_windows_style_options(false);
    bool help = false;
    bool version = false;
    // Declared after the app, and so destroyed before it: the option pointers it holds do not
    // outlive their owner.
    CCompareCommand compare;
    compare.Register(app);
    app.add_flag("-h,--help", help, "show this help and exit")->group("Other");
    app.add_flag("--version", version, "show the version and exit")->group("Other");

    // Points into the strings of args, which must not change until the parse is over. The program
    // name goes first because parse skips that entry.
    std::vector<const char*> pointers{argv[0]};
    for (const std::string& arg : args) {
        pointers.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        return UsageError(err, ParseErrorMessage(e, app, args));
    }
    // Answered ahead of the checks below, so --help works without paths and next to an unknown
    // option. It also wins over --version. An error of the parser itself comes before both.
    if (help) {
        return PrintInfo(out, err, HelpText(app), "help");
    }
    if (version) {
        return PrintInfo(out, err,
                         std::string("brindlemark-cli ") + kVersionShort + " (" + kVersionFull +
                             ")\n" + kDescription + "\n",
                         "version");
    }
    // Passes over the "--" separator and a lone "-", which is no option.
    for (const std::string& extra : app.remaining()) {
        if (extra != "--" && extra.size() > 1 && extra[0] == '-') {
            return UsageError(err, "unknown option " + QuotedValue(extra));
        }
    }
    // The last point at which a usage error can arise: no root has been opened and no row written
    // so far.
    if (const std::string error = compare.Check(app); !error.empty()) {
        return UsageError(err, error);
    }
    return compare.Run(out, err, fs);
}

}  // namespace

}  // namespace brindlemark
