#include "RemoteSide.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CliPlatform.h"
#include "CliText.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"

extern char** environ;

namespace brindlemark {

namespace {

constexpr std::string_view kScheme = "ssh://";

bool HasBlankOrControl(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass; as a signed
        // char they would be negative and count as control bytes.
        if (byte <= 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// The ssh child of the Fetch under way (0: none) and whether a stop signal came for it; the
// signal handler reads and writes them.
std::atomic<pid_t> g_child{0};
std::atomic<bool> g_bStopped{false};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Runs in the signal handler: kill(2) is async-signal-safe.
void StopChild(void*) {
    // The flag is set before the process ID is read: where the ID is still 0, Fetch finds the flag
    // once it has stored the ID, and sends the signal itself.
    g_bStopped.store(true, std::memory_order_relaxed);
    if (const pid_t pid = g_child.load(std::memory_order_relaxed); pid > 0) {
        ::kill(pid, SIGTERM);
    }
}

}  // namespace

bool IsRemoteSide(std::string_view text) {
    return text.starts_with(kScheme);
}

std::optional<RemoteSide> ParseRemoteSide(std::string_view text, std::string& error) {
    const auto fail = [&](const std::string& why) -> std::optional<RemoteSide> {
        error = QuotedValue(text) + ": " + why + " (ssh://[USER@]HOST[:PORT]/PATH)";
        return std::nullopt;
    };
    // Needs a text for which IsRemoteSide is true: the scheme's length is dropped unchecked, and
    // substr throws on a shorter text.
    std::string_view rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return fail("no path");
    }
    std::string_view authority = rest.substr(0, slash);
    RemoteSide side;
    std::string_view path = rest.substr(slash);
    // The last '@' divides user from host, so a user name may hold one itself: "a@b@h" is user
    // "a@b" on host "h".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        side.user = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
        if (side.user.empty()) {
            return fail("no user before '@'");
        }
    }
    std::string_view port;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:22" is host "::1"
    // and port "22". Without them the first colon starts the port, and "::1" fails for want of a
    // host.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail("no ']' after the address");
        }
        side.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty() && !authority.starts_with(':')) {
            return fail("text after the address");
        }
        if (!authority.empty()) {
            port = authority.substr(1);
            if (port.empty()) {
                return fail("no port after ':'");
            }
        }
    } else {
        const std::size_t colon = authority.find(':');
        side.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return fail("no port after ':'");
            }
        }
    }
    if (side.host.empty()) {
        return fail("no host");
    }
    // ssh would read a host that starts with '-' as an option, since it is passed as a word of its
    // own. An unset user is empty and passes both tests.
    for (const std::string& part : {side.user, side.host}) {
        if (part.starts_with('-') || HasBlankOrControl(part)) {
            return fail(QuotedValue(part) + " is no user or host name");
        }
    }
    if (!port.empty()) {
        unsigned long number = 0;
        for (const char c : port) {
            // Testing the number before each further digit keeps it from overflowing however long
            // the text is: "999999" stops at its sixth digit, with 99999 reached.
            if (c < '0' || c > '9' || number > 65535) {
                return fail("not a port: " + QuotedValue(port));
            }
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (number < 1 || number > 65535) {
            return fail("not a port: " + QuotedValue(port));
        }
        side.port = std::string(port);
    }
    // The home directory is where the remote command starts.
    if (path == "/~" || path == "/~/") {
        path = ".";
    } else if (path.starts_with("/~/")) {
        // Leaves a path relative to the home directory: "/~/src" becomes "src". "/srv" stays
        // absolute, and "/~name/x" is not expanded but kept as an ordinary absolute path.
        path.remove_prefix(3);
    }
    side.path = std::string(path);
    return side;
}

// Between single quotes a POSIX shell takes every byte as it is, except the quote itself. That one
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. An empty word gives '' and so remains a word.
std::string ShellQuoted(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Splits at blanks with simple quoting and no expansion. Quoted and plain parts that touch form
// one word: "a b"c gives a bc. Outside quotes and within single quotes a backslash is an ordinary
// character. A result is never an empty list, which matters because its first word is the program
// to run.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text,
                                                         std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is gathered.
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before the quotes are looked at, so that '' counts as an empty word rather than as
        // nothing.
        inWord = true;
        if (c == '\'' || c == '"') {
            const std::size_t open = i;
            for (++i; i < text.size() && text[i] != c; ++i) {
                // Within double quotes a backslash escapes only a double quote or another
                // backslash; before anything else it is kept.
                if (c == '"' && text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    ++i;
                }
                word += text[i];
            }
            if (i == text.size()) {
                // The position is that of the opening quote, counted from 1: for ssh "x it is byte
                // 5.
                error = std::string("no closing ") + c + " after byte " + std::to_string(open + 1);
                return std::nullopt;
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        error = "no command";
        return std::nullopt;
    }
    return words;
}

std::vector<std::string> RemoteCommand(const RemoteSide& side, const RemoteSettings& settings,
                                       HashAlgorithm hash) {
    // settings.ssh must hold at least one word, as Fetch runs the first one. Its own options stay
    // in front of the user, port and host added here.
    std::vector<std::string> words = settings.ssh;
    if (!side.user.empty()) {
        words.insert(words.end(), {"-l", side.user});
    }
    if (!side.port.empty()) {
        words.insert(words.end(), {"-p", side.port});
    }
    words.push_back(side.host);
    std::vector<std::string> remote = {settings.program, "snapshot", "--no-progress", "--hash",
                                       std::string(HashName(hash))};
    if (!settings.patterns.empty()) {
        remote.insert(remote.end(), {"--exclude-from", "/dev/stdin"});
    }
    // The "--" keeps a path such as "-x", which "/~/-x" gives, from being read as an option. The
    // last "-" has the remote program write the snapshot to its standard output.
    remote.insert(remote.end(), {"--", side.path, "-"});
    std::string line;
    for (const std::string& word : remote) {
        if (!line.empty()) {
            line += ' ';
        }
        line += ShellQuoted(word);
    }
    // ssh joins its command words with blanks and hands the text to the remote shell, which splits
    // it again. The command is therefore quoted word by word and passed as a single argument, so
    // that a path "a b" arrives whole.
    words.push_back(line);
    return words;
}

// Removes the files directly inside and then the directory. A subdirectory would not be removed by
// unlinkat without a flag, and rmdir would then fail, so only plain files may be put here.
CPrivateDirectory::~CPrivateDirectory() {
    if (m_path.empty()) {
        return;
    }
    if (DIR* dir = ::opendir(m_path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
        }
        ::closedir(dir);
    }
    ::rmdir(m_path.c_str());
}

std::string CPrivateDirectory::Make(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // Trailing slashes are dropped for tidy messages, but a lone "/" is kept so that the path does
    // not become empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    path += '/';
    path += prefix;
    path += "XXXXXX";
    // mkdtemp replaces the six X in place and makes the directory for this user alone (mode 0700).
    if (::mkdtemp(path.data()) == nullptr) {
        const int error = errno;
        return "Cannot make a temporary directory " + QuotedPath(path) + ": " +
               std::strerror(error);
    }
    // Stored only once the directory exists: the destructor empties whatever m_path names.
    m_path = std::move(path);
    return {};
}

bool CRemoteSnapshots::Fetch(const std::string& text, HashAlgorithm hash, std::string& file,
                             std::string& error) {
    std::string parseError;
    const std::optional<RemoteSide> side = ParseRemoteSide(text, parseError);
    if (!side) {
        error = parseError;
        return false;
    }
    const std::string name = QuotedPath(text);
    if (!m_bMade) {
        if (std::string made = m_dir.Make("brindlemark-remote-"); !made.empty()) {
            error = std::move(made);
            return false;
        }
        // Set only on success, so that a later Fetch tries again. The directory is made at the
        // first need and then shared by further fetches.
        m_bMade = true;
    }
    const std::string number = std::to_string(++m_nFiles);
    // The caller's `file` is set before anything is fetched, so it names a usable snapshot only
    // when the result is true.
    file = m_dir.Path("side-" + number + ".snapshot");
    const auto openFile = [&](const std::string& path, int flags) {
        // Close-on-exec keeps these descriptors out of the child; the copies made by dup2 in the
        // spawn actions do not carry the flag and remain open as its standard input and output.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "Cannot write " + QuotedPath(path) + ": " + std::strerror(errno);
        }
        return fd;
    };
    const int out = openFile(file, O_WRONLY | O_CREAT | O_EXCL);
    if (out < 0) {
        return false;
    }
    // The patterns go to the remote program on its standard input, from a file: no pipe to feed
    // while ssh connects.
    int in = -1;
    if (!m_settings.patterns.empty()) {
        const std::string patterns = m_dir.Path("side-" + number + ".patterns");
        in = openFile(patterns, O_RDWR | O_CREAT | O_EXCL);
        const std::string& lines = m_settings.patterns;
        if (in >= 0 &&
            (::write(in, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()) ||
             ::lseek(in, 0, SEEK_SET) != 0)) {
            error = "Cannot write " + QuotedPath(patterns) + ": " + std::strerror(errno);
            ::close(in);
            in = -1;
        }
    } else {
        in = openFile("/dev/null", O_RDONLY);
    }
    if (in < 0) {
        ::close(out);
        return false;
    }

    const std::vector<std::string> words = RemoteCommand(*side, m_settings, hash);
    std::vector<char*> argv;
    for (const std::string& word : words) {
        // The pointers lead into `words`, which must stay unchanged until the spawn. The cast
        // serves the signature; posix_spawnp does not write to the strings.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);

    int status = 0;
    int spawnError = 0;
    {
        g_bStopped.store(false, std::memory_order_relaxed);
        g_child.store(0, std::memory_order_relaxed);
        // Made after both globals are reset and before the spawn, so that no stop signal is missed
        // or wiped out. As only one CStopSignals may be alive at a time, Fetch must not be called
        // while a CCommandRun exists.
        CStopSignals stop(StopChild, nullptr);
        pid_t pid = 0;
        spawnError = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        if (spawnError == 0) {
            g_child.store(pid, std::memory_order_relaxed);
            // A signal that came before the child was known ends it now.
            if (g_bStopped.load(std::memory_order_relaxed)) {
                ::kill(pid, SIGTERM);
            }
            // A stop signal interrupts the wait; waiting again lets the ended child be collected.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // Once the child is collected, its process ID may be given to another process, which a
            // later stop signal must not hit.
            g_child.store(0, std::memory_order_relaxed);
        }
        m_nSignal = stop.Signal();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(out);

    // Looked at before the child's status: the handler ended ssh with SIGTERM, which would
    // otherwise be reported as a failure. The empty error tells the caller that it was a stop.
    if (m_nSignal != 0) {
        error.clear();
        return false;
    }
    // posix_spawnp returns the error number itself rather than setting errno.
    if (spawnError != 0) {
        error = name + ": cannot run " + QuotedValue(words[0]) + ": " + std::strerror(spawnError);
        return false;
    }
    if (WIFSIGNALED(status)) {
        error = name + ": " + QuotedValue(words[0]) + " was ended by signal " +
                std::to_string(WTERMSIG(status));
        return false;
    }
    const int code = WEXITSTATUS(status);
    // ssh passes on the remote command's status and uses 255 for its own errors. A shell gives 127
    // for a command not found and 126 for one it cannot execute.
    if (code == 255) {
        error =
            name +
            ": ssh failed (status 255: no connection to the host, no login, or a connection lost)";
        return false;
    }
    if (code == 127) {
        error =
            name + ": no program " + QuotedValue(m_settings.program) + " on the host (status 127)";
        return false;
    }
    if (code == 126) {
        error = name + ": " + QuotedValue(m_settings.program) +
                " cannot be run on the host (status 126)";
        return false;
    }
    // 128 plus the signal's number: 130 is SIGINT (2), 143 is SIGTERM (15).
    if (code == 130 || code == 143) {
        error =
            name + ": the snapshot was stopped on the host (status " + std::to_string(code) + ")";
        return false;
    }
    if (code != 0) {
        error = name + ": the snapshot failed on the host (status " + std::to_string(code) + ")";
        return false;
    }
    // Status 0 does not prove that a snapshot came: a login script's output, for one, would land
    // in front of it. The first 16 bytes are compared with the header of an SQLite database; the
    // rest is not looked at here.
    char header[16] = {};
    const int check = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = check < 0 ? -1 : ::read(check, header, sizeof(header));
    if (check >= 0) {
        ::close(check);
    }
    if (got == 0) {
        error = name + ": the host sent no snapshot (is its " + QuotedValue(m_settings.program) +
                " one without 'snapshot ROOT -'?)";
        return false;
    }
    // Also taken when the file cannot be opened or read, or holds fewer than 16 bytes.
    if (got != static_cast<ssize_t>(sizeof(header)) ||
        !HasSqliteMagic(std::string_view(header, sizeof(header)))) {
        error = name + ": what the host sent is no snapshot";
        return false;
    }
    return true;
}

}  // namespace brindlemark
