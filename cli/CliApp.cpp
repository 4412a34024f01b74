#include "CliApp.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "CCompareEngine.h"
#include "CRowPrinter.h"
#include "CSnapshotRoots.h"
#include "CompareError.h"
#include "ResultLine.h"
#include "SnapshotCommand.h"
#include "Version.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

constexpr const char* kUsage =
    "Usage: brindlemark-cli [-o WORD] [--similarities] [--summary] [--progress|--no-progress]\n"
    "                       PATH_ONE PATH_TWO\n"
    "       brindlemark-cli snapshot [OPTIONS] ROOT FILE\n";

constexpr const char* kHelp =
    "Compares two directory trees and prints one line per finding: path one, tab, path two,\n"
    "tab, description, CR LF. A path that holds a control character (TAB, CR, LF...) or\n"
    "that starts with $' is written in the shell's $'...' quoting, with the escapes\n"
    "\\t \\r \\n \\\\ \\' and \\xHH; any other path is written as it is.\n"
    "\n"
    "A path may name a snapshot file instead of a directory: that side is read from the tree\n"
    "recorded there, with the recorded root in its paths. 'brindlemark-cli snapshot ROOT FILE'\n"
    "records one ('brindlemark-cli snapshot --help' tells more).\n"
    "\n"
    "Options:\n"
    "  -o, --options WORD   the whole option word, hexadecimal with 0x or decimal\n"
    "                       (default 0x038E01CE)\n"
    "      --similarities   list the pairs found equal instead of the differences\n"
    "      --summary        print the counts of same and different pairs on standard error\n"
    "      --progress       show progress on standard error (default: when it is a terminal)\n"
    "      --no-progress    never show progress\n"
    "      --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when no pair differs, 1 when at least one does, 2 on a usage error, a\n"
    "root that is not a directory, a file that cannot be read or output that cannot be\n"
    "written; 130 after SIGINT and 143 after SIGTERM, which stop the compare with every line\n"
    "found so far written whole (a second such signal ends the program at once).\n";

std::optional<CompareOptions> ParseWord(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<CompareOptions>(value);
}

int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "brindlemark-cli: %s\n%s%s", message.c_str(), kUsage, kHelp);
    return 2;
}

// Writes `text`, the `what` the user asked for, to `out`. Returns 0, or 2 when it could not be
// written whole (a full disk, a closed output), having said why on `err`.
int PrintInfo(std::FILE* out, std::FILE* err, const std::string& text, const char* what) {
    errno = 0;
    if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0 && !std::ferror(out)) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "brindlemark-cli: cannot write the %s: %s\n", what, std::strerror(error));
    return 2;
}

// `path` as the messages name it: quoted as in a result line, so that a name cannot put control
// bytes on the terminal or forge a line of its own.
std::string Quoted(std::string_view path) {
    std::string field;
    AppendPathField(field, path);
    return field;
}

// The first stop signal of the run under way (0: none), and the comparer it stops.
std::atomic<int> g_nStopSignal{0};
std::atomic<CCompareEngine*> g_pStopEngine{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

// Async-signal-safe: lock-free atomics only (RequestCancel is one relaxed store).
void OnStopSignal(int signal) {
    int none = 0;
    g_nStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    if (CCompareEngine* engine = g_pStopEngine.load(std::memory_order_relaxed)) {
        engine->RequestCancel();
    }
}

// While alive, SIGINT and SIGTERM ask `engine` to stop rather than end the process, so that the
// rows found so far are written whole. The first one puts the default action back (SA_RESETHAND),
// so that a second of the same kind ends the process at once. A signal ignored on entry stays
// ignored. One at a time; the comparer must outlive it.
class CStopSignals {
public:
    explicit CStopSignals(CCompareEngine& engine) {
        g_nStopSignal.store(0, std::memory_order_relaxed);
        g_pStopEngine.store(&engine, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = OnStopSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART | SA_RESETHAND;
            m_bInstalled[i] = ::sigaction(kSignals[i], nullptr, &m_previous[i]) == 0 &&
                              m_previous[i].sa_handler != SIG_IGN &&
                              ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~CStopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (m_bInstalled[i]) {
                ::sigaction(kSignals[i], &m_previous[i], nullptr);
            }
        }
        g_pStopEngine.store(nullptr, std::memory_order_relaxed);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The first stop signal received so far, 0 while none was.
    int Signal() const { return g_nStopSignal.load(std::memory_order_relaxed); }

private:
    static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
    std::array<struct sigaction, 2> m_previous{};
    std::array<bool, 2> m_bInstalled{};
};

// Shows a live line of progress on `err` until stopped, then erases it.
class CProgressLine {
public:
    CProgressLine(std::FILE* err, const CCompareEngine& engine) : m_err(err), m_engine(engine) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CProgressLine() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        if (m_nWidth > 0) {
            std::fprintf(m_err, "\r%*s\r", static_cast<int>(m_nWidth), "");
            std::fflush(m_err);
        }
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_bStop; })) {
            char line[128];
            const int n =
                std::snprintf(line, sizeof(line), "Scanned %llu entries, compared %llu pairs",
                              static_cast<unsigned long long>(m_engine.EntriesScanned()),
                              static_cast<unsigned long long>(m_engine.PairsCompared()));
            const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
            std::fprintf(m_err, "\r%s%*s", line,
                         static_cast<int>(m_nWidth > width ? m_nWidth - width : 0), "");
            std::fflush(m_err);
            m_nWidth = std::max(m_nWidth, width);
        }
    }

    std::FILE* m_err;
    const CCompareEngine& m_engine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::size_t m_nWidth = 0;
    std::thread m_thread;
};

}  // namespace

int RunCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err, IFileSystem& fs) {
    if (argc > 1 && std::string_view(argv[1]) == "snapshot") {
        return RunSnapshotCommand(argc - 1, argv + 1, out, err, fs);
    }
    CompareOptions options = OPT_DEFAULTS;
    bool similarities = false;
    bool summary = false;
    std::optional<bool> progress;
    std::string paths[2];
    int nPaths = 0;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                endOfOptions = true;
            } else if (arg == "--help" || arg == "-h") {
                return PrintInfo(out, err, std::string(kUsage) + "\n" + kHelp, "help");
            } else if (arg == "--version") {
                return PrintInfo(out, err,
                                 std::string("brindlemark-cli ") + kVersionShort + " (" +
                                     kVersionFull + ")\n" + kDescription + "\n",
                                 "version");
            } else if (arg == "-o" || arg == "--options" || arg.starts_with("--options=")) {
                std::string_view word;
                if (arg.starts_with("--options=")) {
                    word = arg.substr(10);
                } else if (i + 1 < argc) {
                    word = argv[++i];
                } else {
                    return UsageError(err, std::string(arg) + " needs an option word");
                }
                const std::optional<CompareOptions> parsed = ParseWord(word);
                if (!parsed) {
                    return UsageError(err, "not an option word: '" + std::string(word) + "'");
                }
                options = *parsed;
            } else if (arg == "--similarities") {
                similarities = true;
            } else if (arg == "--summary") {
                summary = true;
            } else if (arg == "--progress") {
                progress = true;
            } else if (arg == "--no-progress") {
                progress = false;
            } else {
                return UsageError(err, "unknown option '" + std::string(arg) + "'");
            }
        } else {
            if (nPaths == 2) {
                return UsageError(err, "more than two paths given");
            }
            if (arg.empty()) {
                return UsageError(err, "a path must not be empty");
            }
            paths[nPaths++] = arg;
        }
    }
    if (nPaths != 2) {
        return UsageError(err, "two paths are needed");
    }
    if (similarities) {
        options &= ~OPT_SHOW_DIFFERENCES;
    }

    // A root that cannot be compared is a mistake to report, not a tree whose entries are all
    // missing: check both before anything is listed. A root may be a snapshot file.
    CSnapshotRoots snapshots;
    if (!CheckCompareRoots(fs, paths, options, snapshots, err)) {
        return 2;
    }

    CCompareEngine engine(fs);
    engine.m_dwOptions = options;
    CRowPrinter printer(out);
    snapshots.Apply(engine, paths[0], paths[1]);
    engine.m_pList = &printer;
    std::optional<CProgressLine> line;
    if (progress.value_or(::isatty(::fileno(err)) == 1)) {
        line.emplace(err, engine);
    }
    std::string failure;  // the message of a read error that ended the run
    int stopSignal = 0;
    {
        CStopSignals stop(engine);
        try {
            engine.ScanTrees();
            // A signal that came before the scan started is not seen by the comparer.
            if (stop.Signal() == 0) {
                engine.CompareAll();
            }
        } catch (const CCompareCancelled&) {
        } catch (const CSinkFailed&) {
        } catch (const CCompareError& e) {
            failure = "Cannot read \"" + Quoted(e.Path()) + "\": " + std::strerror(e.Error());
        }
        // Whole lines only: the printer holds nothing but complete result lines.
        printer.Flush();
        line.reset();
        stopSignal = stop.Signal();
    }
    if (!failure.empty()) {
        std::fprintf(err, "brindlemark-cli: %s\n", failure.c_str());
    }
    if (!printer.Ok()) {
        std::fprintf(err, "brindlemark-cli: cannot write the results: %s\n",
                     std::strerror(printer.Error()));
    }
    if (stopSignal != 0) {
        // As a shell reports a program that a signal ended.
        engine.Reset();
        return 128 + stopSignal;
    }
    if (!failure.empty() || !printer.Ok()) {
        engine.Reset();
        return 2;
    }
    if (summary) {
        std::fprintf(err, "Directories: %d same, %d different\nFiles: %d same, %d different\n",
                     engine.m_nDirsSame, engine.m_nDirsDifferent, engine.m_nFilesSame,
                     engine.m_nFilesDifferent);
    }
    const bool different = engine.m_nDirsDifferent > 0 || engine.m_nFilesDifferent > 0;
    engine.Reset();
    return different ? 1 : 0;
}

}  // namespace brindlemark
