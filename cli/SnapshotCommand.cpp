/*
 * Turns the `snapshot` command line into settings for one CSnapshotWriter::Write and its outcome
 * into an exit status, and prepares the remote sides of a compare. Options are checked in full
 * before an old snapshot is opened or the tree is read, so a usage error costs no work. A snapshot
 * meant for standard output is first written to a private directory, then copied out by CopyOut,
 * while CReaderWatch looks out for a reader that leaves early. A stop signal and a vanished reader
 * both end the run through the writer's RequestCancel. For a compare, FetchRemoteSides replaces
 * remote paths by local files, and AsGiven puts the user's own wording back into messages about
 * them.
 */
#include "SnapshotCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "CChecksumList.h"
#include "CDigestReuse.h"
#include "CPathFilter.h"
#include "CSnapshotFileSystem.h"
#include "CSnapshotRoots.h"
#include "CSnapshotWriter.h"
#include "CStatusLine.h"
#include "CliPlatform.h"
#include "CliText.h"
#include "ContentHash.h"
#include "RemoteSide.h"
#include "ResultLine.h"
#include "RootCheck.h"
#include "Version.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

// Ends in a newline because UsageError prints kHelp directly behind it.
constexpr const char* kUsage =
    "Usage: brindlemark-cli snapshot [--hash xxh3-128|sha256] [--exclude PATTERN]...\n"
    "                                [--include PATTERN]... [--exclude-from FILE]...\n"
    "                                [--reuse OLD [--verify-sample PERCENT]\n"
    "                                [--sample-seed N]] [--progress|--no-progress] ROOT FILE|-\n";

// The exit statuses promised here are the return values of RunSnapshotCommand: 0, 2, 3, 128 plus
// the signal's number, and 141 for a lost reader. A change to either has to be made in both.
constexpr const char* kHelp =
    "Records the tree under ROOT into the snapshot file FILE, an SQLite database: every\n"
    "directory and entry with its attributes, times and size, each link's target text and a\n"
    "digest of each regular file's content. Name FILE in place of a root directory in a\n"
    "compare to compare with the tree as it was recorded, on this machine or another.\n"
    "\n"
    "Options:\n"
    "      --hash NAME           the digest of file contents: xxh3-128 (the default) or\n"
    "                            sha256 (for when deliberate collisions must be ruled out)\n"
    "      --exclude PATTERN     leave out what PATTERN matches (see PATTERNS in\n"
    "                            brindlemark-cli(1)), as in a compare\n"
    "      --include PATTERN     bring back what PATTERN matches, as a '!' line does\n"
    "      --exclude-from FILE   the patterns of FILE, one a line, read as git reads a\n"
    "                            .gitignore file (at most 4 MiB and 100000 lines)\n"
    "      --reuse OLD           take the digest of every regular file whose size,\n"
    "                            modification time, inode change time and inode number are\n"
    "                            as the snapshot OLD recorded them, without reading it (OLD\n"
    "                            may be FILE itself; its digest algorithm is the default)\n"
    "      --verify-sample PERCENT\n"
    "                            read that share of those files all the same (0 to 100,\n"
    "                            picked at random) and report each whose content changed as\n"
    "                            possible corruption\n"
    "      --sample-seed N       pick the sample from the number N: the same seed picks the\n"
    "                            same files (default: a new seed each run)\n"
    "      --progress            show progress on standard error (default: when it is a\n"
    "                            terminal)\n"
    "      --no-progress         never show progress\n"
    "      --help                show this help and exit\n"
    "\n"
    "Exit status: 0 when the snapshot was written, 3 when it was written and the sample found\n"
    "possible corruption, 2 on a usage error or when it could not be made (a root that is no\n"
    "directory, a file that cannot be read, a FILE that cannot be written or is no regular\n"
    "file, an OLD that is no snapshot); 130 after SIGINT and 143 after SIGTERM, FILE left as it\n"
    "was. A signal that comes once the new FILE is in place stops nothing: the exit status is\n"
    "0, with a message that says so. Only a complete snapshot is ever left under the name FILE:\n"
    "it is written under a temporary name beside it (FILE.tmp-XXXXXX, removed by the next\n"
    "snapshot to FILE if a killed run left it) and renamed at the end.\n"
    "\n"
    "With - for FILE, the snapshot goes to standard output (never to a terminal): it is made\n"
    "in a private temporary directory (under TMPDIR, else /tmp), then written out, and\n"
    "removed. Standard output closed before the end (the reader gone) ends the run at once\n"
    "with status 141, as SIGPIPE does, and a stop signal with 130 or 143; neither leaves a\n"
    "file behind.\n";

// Returns the status for a usage error, so that a caller can report and leave in one `return`
// statement. The message passes through MessageText because it may quote what the user typed.
int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "brindlemark-cli: snapshot: %s\n%s%s", MessageText(message).c_str(), kUsage,
                 kHelp);
    return 2;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The size passed is one less than the array's, so the last byte keeps its zero even when a
    // long name is cut off without a terminator. On failure the host is recorded as an empty
    // string.
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return name;
}

std::string WorkingDirectory() {
    std::string cwd(PATH_MAX, '\0');
    // Doubles the buffer while getcwd finds it too small, since a working directory may be deeper
    // than PATH_MAX. Any other failure, such as a directory that was removed, falls back to "/".
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) {
            return "/";
        }
        cwd.resize(cwd.size() * 2);
    }
    // The string still has the size of the whole buffer; this cuts it at the terminator so that no
    // zero bytes end up in the recorded root.
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}

// While alive, watches `stream` on a thread of its own and cancels `writer`'s Write when the
// stream's reader goes (a pipe whose reading end was closed, a connection that ended): a
// snapshot written to standard output is only written out at the end, and the run should not
// read and hash a whole tree for nobody. A regular file never reports so.
class CReaderWatch {
public:
    // `writer` is kept by reference and must outlive this object. Without a wake pipe no thread is
    // started, since the destructor would have no way to end its poll.
    CReaderWatch(std::FILE* stream, CSnapshotWriter& writer) : m_writer(writer) {
        if (::pipe2(m_wake, O_CLOEXEC) != 0) {
            m_wake[0] = m_wake[1] = -1;
            return;
        }
        // Taken here and copied into the thread's function, so that the thread works with the
        // descriptor alone and never touches the FILE object.
        const int fd = ::fileno(stream);
        try {
            m_thread = std::thread([this, fd] { Run(fd); });
        } catch (const std::system_error&) {
            // No thread to watch with: the end of the reader is found when the snapshot is
            // written out.
        }
    }
    ~CReaderWatch() {
        // Closing the write end makes poll report a hang-up on the read end, which ends Run. This
        // has to come before the join, which would otherwise wait for as long as the reader stays.
        if (m_wake[1] >= 0) {
            ::close(m_wake[1]);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Closed after the join, since the thread may be polling this descriptor until then.
        if (m_wake[0] >= 0) {
            ::close(m_wake[0]);
        }
    }
    CReaderWatch(const CReaderWatch&) = delete;
    CReaderWatch& operator=(const CReaderWatch&) = delete;

    // True once the reader was seen gone.
    bool ReaderGone() const { return m_bGone.load(); }

private:
    // Runs on the watching thread and waits without a timeout for whichever comes first: the end
    // of the stream's reader or the destructor closing the wake pipe.
    void Run(int fd) {
        // No events asked for: poll reports POLLERR and POLLHUP, the reader's end, whatever.
        pollfd fds[2] = {{fd, 0, 0}, {m_wake[0], POLLIN, 0}};
        // A signal handled on this thread interrupts poll without either event having happened, so
        // the wait starts again.
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        // When just the wake pipe fired, `fds[0].revents` is zero and nothing is cancelled: the
        // Write is already over.
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            // Set before the cancel, so that once Write returns because of it, ReaderGone already
            // says why.
            m_bGone.store(true);
            m_writer.RequestCancel();
        }
    }

    CSnapshotWriter& m_writer;
    // The read end, polled by the thread, and the write end, closed to wake it. -1 means not open,
    // so the destructor skips it.
    int m_wake[2] = {-1, -1};
    // Atomic because Run sets it on the watching thread while the owner reads it.
    std::atomic<bool> m_bGone{false};
    // Started in the constructor's body, when the other members are ready for Run to use. Not
    // joinable when the pipe or the thread could not be made.
    std::thread m_thread;
};

// Writes the file open as `fd` to `out`, stopping between blocks once `stop` got a signal.
// Returns 0, or the errno value of the read or write that failed.
int CopyOut(int fd, std::FILE* out, const CStopSignals& stop) {
    char buffer[1 << 16];
    for (;;) {
        if (stop.Signal() != 0) {
            return 0;
        }
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                // Goes back to the top of the loop, where a stop signal that interrupted the read
                // is noticed before another block is read.
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        // Cleared so that an old value is not taken for the cause of a failed fwrite. If the
        // failure leaves it at 0, EIO stands in, since returning 0 would mean success.
        errno = 0;
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), out) !=
            static_cast<std::size_t>(n)) {
            return errno != 0 ? errno : EIO;
        }
    }
    // fwrite may have left the last bytes in the stream's buffer, so a full disk or a closed pipe
    // can first show up in this flush.
    errno = 0;
    if (std::fflush(out) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace

// Works in four stages: parse the options, load the old snapshot if one is to be reused, run the
// Write under the stop signals, then choose the exit status. The locals the writer is pointed at
// (`reuse`, `base`) are declared before it and outlive the Write.
int RunSnapshotCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                       IFileSystem& fs) {
    SnapshotSettings settings;
    // Empty until an option decides; then whether `err` is a terminal does. Of several progress
    // options the last one wins.
    std::optional<bool> progress;
    std::optional<std::string> reuseFile;
    // Optional rather than 0 by default, so that a given option can be told from an absent one:
    // `--verify-sample 0` without --reuse is still refused.
    std::optional<double> samplePercent;
    std::optional<std::uint64_t> sampleSeed;
    bool hashGiven = false;
    // ROOT, then FILE. For output to `-`, the second is replaced further down by the path of the
    // temporary snapshot.
    std::string paths[2];
    int nPaths = 0;
    bool endOfOptions = false;
    // Each source of patterns is checked on its own, so that a message can name it.
    CPathFilter check;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone `-` has size 1 and so counts as a path, which is how standard output can be
        // named. After `--`, a name that starts with a dash is a path too.
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            // An option that takes a value: as `--name VALUE` or `--name=VALUE`.
            const auto value = [&](std::string_view name) {
                return OptionValue(name, argc, argv, i);
            };
            std::optional<std::string_view> given;
            if (arg == "--") {
                endOfOptions = true;
            } else if (arg == "--help" || arg == "-h") {
                return WriteHelp(out, err, kUsage, kHelp);
            } else if ((given = value("--hash"))) {
                const std::optional<HashAlgorithm> hash = HashByName(*given);
                if (!hash) {
                    return UsageError(
                        err, "unknown hash " + QuotedValue(*given) + " (xxh3-128 or sha256)");
                }
                settings.hash = *hash;
                hashGiven = true;
            } else if ((given = value("--exclude")) || (given = value("--include"))) {
                // The pattern alone, as the compare's --exclude and --include take it,
                // recorded as the line that means the same.
                const bool include = arg.starts_with("--include");
                const std::string line = CPathFilter::AsLine(*given);
                // An empty line for a pattern that is not empty means it cannot be written as one
                // line. It is refused, as settings.exclude holds one pattern a line.
                if (line.empty() && !given->empty()) {
                    return UsageError(err, "a pattern must be one line");
                }
                if (!check.Add(*given, include, error)) {
                    return UsageError(err, (include ? "--include: " : "--exclude: ") + error);
                }
                // Patterns and pattern files are appended in the order they were given. A line
                // `*.o` is stored as `*.o` for --exclude and as `!*.o` for --include.
                settings.exclude += include ? "!" + line : line;
                settings.exclude += '\n';
            } else if ((given = value("--exclude-from"))) {
                const std::string file(*given);
                std::string lines;
                if (const std::string readError = ReadPatternFile(file, lines);
                    !readError.empty()) {
                    std::fprintf(err, "brindlemark-cli: cannot read %s: %s\n",
                                 QuotedPath(file).c_str(), readError.c_str());
                    return 2;
                }
                // As git reads an ignore file: a malformed line matches nothing.
                check.AddGitLines(lines);
                settings.exclude += lines;
                // Without this, a file whose last line has no newline would run into the next
                // pattern: `a` followed by `--exclude b` would become the single line `ab`.
                if (!lines.empty() && lines.back() != '\n') {
                    settings.exclude += '\n';
                }
            } else if ((given = value("--reuse"))) {
                if (given->empty()) {
                    return UsageError(err, "--reuse: a path must not be empty");
                }
                reuseFile = std::string(*given);
            } else if ((given = value("--verify-sample"))) {
                const std::string text(*given);
                char* end = nullptr;
                // An empty text becomes NAN, so that the isfinite test below rejects it before
                // `end`, still null in that case, is dereferenced.
                const double percent = text.empty() ? NAN : std::strtod(text.c_str(), &end);
                // strtod alone would also take `1e2`, `0x10`, `+5` or leading blanks; the
                // character test leaves plain decimals such as `12.5`. A lone `.` converts
                // nothing, so `*end` is still the dot and it is refused.
                if (!std::isfinite(percent) || *end != '\0' || percent < 0 || percent > 100 ||
                    text.find_first_not_of("0123456789.") != std::string::npos) {
                    return UsageError(err, "--verify-sample: " + QuotedValue(*given) +
                                               " is no share from 0 to 100");
                }
                samplePercent = percent;
            } else if ((given = value("--sample-seed"))) {
                const std::string text(*given);
                char* end = nullptr;
                errno = 0;
                const unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
                // The digit test keeps out `-1`, which strtoull would wrap to a huge number. errno
                // catches a value beyond 64 bits, and the test for an empty text is needed because
                // `*end` is then the terminator, as after a good number.
                if (text.empty() || *end != '\0' || errno != 0 ||
                    text.find_first_not_of("0123456789") != std::string::npos) {
                    return UsageError(err,
                                      "--sample-seed: " + QuotedValue(*given) + " is no number");
                }
                sampleSeed = seed;
            } else if (arg == "--progress") {
                progress = true;
            } else if (arg == "--no-progress") {
                // A bare option name gets as far as the next branch when `value` found nothing to
                // go with it, so the message can say what is lacking instead of calling the option
                // unknown.
                progress = false;
            } else if (arg == "--hash" || arg == "--exclude" || arg == "--include" ||
                       arg == "--exclude-from" || arg == "--reuse" || arg == "--verify-sample" ||
                       arg == "--sample-seed") {
                return UsageError(err, std::string(arg) + " needs a value");
            } else {
                return UsageError(err, "unknown option " + QuotedValue(arg));
            }
        } else {
            if (nPaths == 2) {
                return UsageError(err, "more than a root and a file given");
            }
            if (arg.empty()) {
                return UsageError(err, "a path must not be empty");
            }
            paths[nPaths++] = arg;
        }
    }
    if (nPaths != 2) {
        return UsageError(err, "a root and a file are needed");
    }
    // When both options were given without --reuse, the message names --verify-sample.
    if ((samplePercent || sampleSeed) && !reuseFile) {
        return UsageError(err, std::string(samplePercent ? "--verify-sample" : "--sample-seed") +
                                   " needs --reuse");
    }

    // The old snapshot is read whole before anything is recorded, so that it may be FILE itself.
    std::unique_ptr<CDigestReuse> reuse;
    SnapshotBase base;
    struct stat oldStat {};
    if (reuseFile) {
        std::string openError;
        // Taken before the old snapshot is read, so that a change made during the reading shows up
        // in the comparison below. A failed stat leaves zeros, and the inode number 0 then rules
        // the file out as a base.
        if (::stat(reuseFile->c_str(), &oldStat) != 0) {
            oldStat = {};
        }
        CDigestReuse::Settings reuseSettings;
        reuseSettings.samplePercent = samplePercent.value_or(0);
        // Draws from the random device when no seed was given; a given seed, 0 included, is used
        // as it is.
        reuseSettings.seed = sampleSeed ? *sampleSeed : std::random_device()();
        // Its rows are read while its reader opens it and says what is wrong with it, if
        // anything.
        reuse = std::make_unique<CDigestReuse>(*reuseFile, reuseSettings);
        const std::unique_ptr<CSnapshotFileSystem> old =
            CSnapshotFileSystem::Open(*reuseFile, openError);
        if (!old) {
            std::fprintf(err, "brindlemark-cli: cannot reuse %s: %s\n",
                         QuotedPath(*reuseFile).c_str(), MessageText(openError).c_str());
            return 2;
        }
        // The old snapshot's algorithm becomes the default, while an explicit --hash wins. `Use`
        // needs the final choice, so it is called after this.
        if (!hashGiven) {
            settings.hash = old->Hash();
        }
        reuse->Use(*old, settings.hash);
        // Not an error: the reason is printed and the run goes on to make the snapshot, without
        // the old file as a base.
        if (!reuse->Unusable().empty()) {
            std::fprintf(err, "brindlemark-cli: snapshot: nothing of %s is reused: %s\n",
                         QuotedPath(*reuseFile).c_str(), MessageText(reuse->Unusable()).c_str());
        }
        settings.reuse = reuse.get();
        // Where nothing changed, the new snapshot is the old file with new facts: unless the
        // file was replaced or written to since it was read.
        if (reuse->Unusable().empty() && oldStat.st_ino != 0) {
            base.file = *reuseFile;
            // Says whether the old file can stand for the new tree, and if so fills in the counts
            // that recording would have given. Device, inode, size and both times must match the
            // earlier stat, and RecordsTree must agree; a single difference means false. The
            // captures are references to locals, which is sound as long as Write is called from
            // this function.
            base.same = [&](const RecordedTree& tree, SnapshotResult& rows) {
                struct stat now {};
                if (::stat(reuseFile->c_str(), &now) != 0 || now.st_dev != oldStat.st_dev ||
                    now.st_ino != oldStat.st_ino || now.st_size != oldStat.st_size ||
                    now.st_mtim.tv_sec != oldStat.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != oldStat.st_mtim.tv_nsec ||
                    now.st_ctim.tv_sec != oldStat.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != oldStat.st_ctim.tv_nsec || !reuse->RecordsTree(tree)) {
                    return false;
                }
                rows.directories = reuse->Directories();
                rows.entries = reuse->Entries();
                return true;
            };
            settings.base = &base;
        }
    }

    // "-": made in a private directory, then written to standard output.
    const bool toOutput = paths[1] == "-";
    CPrivateDirectory temporary;
    if (toOutput) {
        // Checked before the temporary directory is made and the tree is read, so that this
        // refusal comes at once.
        if (::isatty(::fileno(out)) == 1) {
            return UsageError(err, "a snapshot is not written to a terminal");
        }
        if (const std::string made = temporary.Make("brindlemark-snapshot-"); !made.empty()) {
            std::fprintf(err, "brindlemark-cli: %s\n", MessageText(made).c_str());
            return 2;
        }
        paths[1] = temporary.Path("snapshot");
    }

    settings.root = paths[0];
    settings.recordedRoot = RecordedRootFor(paths[0], WorkingDirectory());
    settings.host = HostName();
    settings.tool = std::string("brindlemark-cli ") + kVersionShort + " (" + kVersionFull + ")";

    CSnapshotWriter writer(fs);
    std::optional<CStatusLine> line;
    // An explicit --progress or --no-progress overrides the terminal test.
    const bool showProgress = progress.value_or(::isatty(::fileno(err)) == 1);
    if (showProgress) {
        // Builds the text from the writer's running counters. The shift by 20 turns bytes into
        // whole MiB, rounded down: 5,000,000 bytes show as 4.
        line.emplace(err, [&writer] {
            char text[128];
            std::snprintf(text, sizeof(text), "Recorded %llu entries, hashed %llu MiB",
                          static_cast<unsigned long long>(writer.EntriesRecorded()),
                          static_cast<unsigned long long>(writer.BytesHashed() >> 20));
            return std::string(text);
        });
    }
    SnapshotResult result;
    int signal = 0;
    bool readerGone = false;
    int copyError = 0;
    {
        // Stays alive through the copy to standard output as well as the Write, so that a signal
        // during either is caught and CopyOut can see it.
        CStopSignals stop([](void* w) { static_cast<CSnapshotWriter*>(w)->RequestCancel(); },
                          &writer);
        {
            // The watch has its own scope so that its thread is joined before the copy begins.
            // From then on, a reader that leaves is found by the failing write.
            std::optional<CReaderWatch> watch;
            if (toOutput) {
                watch.emplace(out, writer);
            }
            result = writer.Write(settings, paths[1]);
            // Read while the watch still exists. An empty `watch`, as for an ordinary FILE, counts
            // as a reader that is still there.
            readerGone = watch && watch->ReaderGone();
        }
        // Ends the status line before the snapshot is copied out and before the messages below are
        // printed to the same `err`.
        line.reset();
        if (toOutput && result.status == SnapshotResult::Status::Written && !readerGone &&
            stop.Signal() == 0) {
            // Gone from the directory once open, so that nothing is left whatever ends the
            // copy, SIGPIPE included.
            const int fd = ::open(paths[1].c_str(), O_RDONLY | O_CLOEXEC);
            // Saved at once, since the unlink that follows may change errno.
            copyError = fd < 0 ? errno : 0;
            ::unlink(paths[1].c_str());
            if (fd >= 0) {
                copyError = CopyOut(fd, out, stop);
                ::close(fd);
            }
            // EPIPE gets here when SIGPIPE does not end the process. It is treated like a reader
            // seen leaving during the Write.
            readerGone = copyError == EPIPE;
        }
        // Read last, just before `stop` goes out of scope, so that a signal during the copy counts
        // too.
        signal = stop.Signal();
    }
    if (toOutput) {
        // The order matters. A lost reader comes first, giving 128 + 13 = 141. The signal must
        // come before the copy error, because CopyOut returns 0 when a signal cut it short, and
        // the output would otherwise pass for complete. With none of these, the common handling
        // below decides.
        if (readerGone) {
            return 128 + SIGPIPE;
        }
        if (signal != 0) {
            return 128 + signal;
        }
        if (copyError != 0) {
            std::fprintf(err, "brindlemark-cli: cannot write the snapshot: %s\n",
                         std::strerror(copyError));
            return 2;
        }
    }
    // A cancelled Write is not reported as a failure here; it falls through to the signal's status
    // at the end.
    if (result.status == SnapshotResult::Status::Failed) {
        std::fprintf(err, "brindlemark-cli: %s\n", MessageText(result.error).c_str());
    }
    if (result.status == SnapshotResult::Status::Written && reuse) {
        if (showProgress) {
            std::fprintf(
                err, "brindlemark-cli: snapshot: %llu digests reused, %llu more read to check\n",
                static_cast<unsigned long long>(reuse->Reused()),
                static_cast<unsigned long long>(reuse->Checked()));
        }
        // Mismatches are relative to ROOT, so the root is put in front to give a path the user can
        // open: `src` becomes `src/`, while `/` stays as it is and does not turn into `//`. back()
        // is valid because an empty path was refused during parsing.
        const std::string prefix = paths[0].back() == '/' ? paths[0] : paths[0] + '/';
        const std::vector<std::string> mismatches = reuse->Mismatches();
        for (const std::string& path : mismatches) {
            std::fprintf(err,
                         "brindlemark-cli: possible corruption: %s: its content changed while "
                         "its size, modification time, inode change time and inode number did "
                         "not\n",
                         QuotedPath(prefix + path).c_str());
        }
        // Status 3 needs a complete snapshot and at least one mismatch. After a late stop signal
        // the mismatches are still printed, but the status comes from the block below.
        if (!mismatches.empty() && signal == 0) {
            return 3;
        }
    }
    if (result.status == SnapshotResult::Status::Written) {
        // The file was renamed into place before the signal could stop the Write: the new
        // snapshot is there and complete, so the run succeeded, and an exit status that says
        // it was stopped would have the caller believe the old file is still there.
        if (signal != 0) {
            std::fprintf(err,
                         "brindlemark-cli: the snapshot %s was written before the stop signal "
                         "came\n",
                         QuotedPath(paths[1]).c_str());
        }
        return 0;
    }
    if (signal != 0) {
        return 128 + signal;
    }
    return 2;
}

// Works in two passes, the local side before the remote ones, because the local side can settle
// the digest algorithm that Fetch is asked for. With two remote sides the first pass does nothing
// and both use xxh3-128.
bool FetchRemoteSides(IFileSystem& fs, const std::string (&paths)[2], std::string (&opened)[2],
                      CRemoteSnapshots& remote, std::FILE* err) {
    // Local sides keep their own path; Fetch overwrites the entry of a remote one. AsGiven later
    // relies on an unchanged entry meaning a local side.
    opened[0] = paths[0];
    opened[1] = paths[1];
    const bool isRemote[2] = {IsRemoteSide(paths[0]), IsRemoteSide(paths[1])};
    if (!isRemote[0] && !isRemote[1]) {
        return true;
    }
    // A local root is checked first, as the roots' Open will check it again: it is quick, and
    // a remote side takes its time. Where it is a snapshot, its digests are those to compare
    // with, so the remote snapshot records contents with its algorithm.
    HashAlgorithm hash = HashAlgorithm::Xxh3_128;
    // At most one side is local here, since two local sides have already returned, so `hash` is
    // set at most once.
    for (int n = 0; n < 2; ++n) {
        if (isRemote[n]) {
            continue;
        }
        const std::string& path = paths[n];
        if (CSnapshotRoots::NamesSnapshot(path)) {
            std::string reason;
            const std::unique_ptr<CSnapshotFileSystem> snapshot =
                CSnapshotFileSystem::Open(path, reason);
            if (!snapshot) {
                std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(path).c_str(),
                             MessageText(reason).c_str());
                return false;
            }
            hash = snapshot->Hash();
        } else if (CChecksumListFileSystem::NamesList(path)) {
            // A list of SHA-256 digests compares with a remote snapshot that records them.
            std::string reason;
            const auto list = CChecksumListFileSystem::Open(path, reason);
            if (!list) {
                std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(path).c_str(),
                             MessageText(reason).c_str());
                return false;
            }
            // A list with another kind of digest leaves the default algorithm in place.
            if (list->Hash() == HashAlgorithm::Sha256) {
                hash = HashAlgorithm::Sha256;
            }
        } else if (const int error = CheckRoot(fs, path); error != 0) {
            std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(path).c_str(),
                         fs.ErrorText(error).c_str());
            return false;
        }
    }
    for (int n = 0; n < 2; ++n) {
        if (!isRemote[n]) {
            continue;
        }
        std::string message;
        if (!remote.Fetch(paths[n], hash, opened[n], message)) {
            // An empty message means there is nothing to report, as after a stop signal, so no
            // bare prefix is printed.
            if (!message.empty()) {
                std::fprintf(err, "brindlemark-cli: %s\n", MessageText(message).c_str());
            }
            return false;
        }
    }
    return true;
}

// Searches for the quoted form of each opened path, as that is how messages carry it. Sides whose
// opened path equals the given one are skipped.
std::string AsGiven(std::string text, const std::string (&paths)[2],
                    const std::string (&opened)[2]) {
    for (int n = 0; n < 2; ++n) {
        if (opened[n] == paths[n]) {
            continue;
        }
        const std::string from = QuotedPath(opened[n]), to = QuotedPath(paths[n]);
        // Continues behind the inserted text, so that a replacement which itself contains `from`
        // is not replaced again without end.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

}  // namespace brindlemark
