// Compare sides on another machine (ssh://...), against a real sshd on 127.0.0.1 that the tests
// start with a configuration, a port and keys of their own; the remote program is this build's
// brindlemark-cli, or a script that stands in for another one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliTestSupport.h"
#include "RemoteSide.h"
#include "SnapshotFormat.h"
#include "TempTree.h"

extern char** environ;

namespace brindlemark {
namespace {

using test::Result;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Starts `args` (args[0] looked up in PATH) with standard input from /dev/null, standard output
// and error into `out` and `err`, and `env` added to the environment; the stop signals at their
// default actions. Returns the process id, or -1.
pid_t Start(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(err), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of `pid`, as a shell gives it (128 plus the signal that ended it).
int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs `args` to its end.
Result RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::FILE* out = test::TempFile();
    std::FILE* err = test::TempFile();
    const pid_t pid = Start(args, out, err, env);
    const int status = pid < 0 ? -1 : Wait(pid);
    return Result{status, test::Slurp(out), test::Slurp(err)};
}

// A free port of 127.0.0.1 (none listens on it once the socket is closed), with the socket
// that holds it: while it is open, nothing else can take the port, and a connect is refused.
std::pair<int, int> PortOfOwn() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {-1, 0};
    }
    return {fd, ntohs(address.sin_port)};
}

bool Listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// An sshd of the tests' own on 127.0.0.1, with its host key, the user's key that it accepts
// (for the user the tests run as, root allowed) and a port, in a temporary directory.
class CSshd {
public:
    // Starts it. Returns an empty text, or why it cannot run here (the reason to skip).
    std::string Start() {
        if (::access(kSshd, X_OK) != 0) {
            return std::string("no ") + kSshd + " (Debian's openssh-server)";
        }
        if (::geteuid() == 0) {
            // Run as root, sshd wants its privilege separation directory, which the system's
            // own service would make.
            struct stat st {};
            if (::stat("/run/sshd", &st) != 0 && ::mkdir("/run/sshd", 0755) != 0) {
                return std::string("cannot make /run/sshd for sshd run as root: ") +
                       std::strerror(errno);
            }
        }
        const passwd* user = ::getpwuid(::geteuid());
        if (user == nullptr) {
            return "no name for the user the tests run as";
        }
        m_user = user->pw_name;
        for (const char* key : {"host_key", "user_key"}) {
            const Result r =
                RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", Path(key)});
            if (r.status != 0) {
                return "ssh-keygen failed (openssh-client): " + r.err;
            }
        }
        std::filesystem::copy_file(Path("user_key.pub"), Path("authorized_keys"));
        ::chmod(Path("authorized_keys").c_str(), 0600);
        std::string log;
        // A port that another program takes between its test and sshd's bind: another one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto [fd, port] = PortOfOwn();
            if (fd < 0) {
                return "no free port on 127.0.0.1";
            }
            ::close(fd);
            m_nPort = port;
            std::ofstream(Path("sshd_config"))
                << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << Path("host_key")
                << "\nAuthorizedKeysFile " << Path("authorized_keys")
                << "\nPidFile none\nStrictModes no\nPermitRootLogin yes\n"
                   "PubkeyAuthentication yes\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel ERROR\n";
            std::FILE* out = std::fopen(Path("sshd.log").c_str(), "w");
            m_pid = brindlemark::Start({kSshd, "-f", Path("sshd_config"), "-D", "-e"}, out, out);
            std::fclose(out);
            if (m_pid < 0) {
                return std::string("cannot start ") + kSshd;
            }
            // Set-up, not a test: it listens within a bound of tries, or has exited.
            bool exited = false;
            for (int tries = 0; tries < 1000 && !exited && !Listens(port); ++tries) {
                int status = 0;
                exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!exited && Listens(port)) {
                const Result login = RunProgram(SshWords("true"));
                if (login.status == 0) {
                    return {};
                }
                return "cannot log in to the tests' sshd: " + login.err;
            }
            if (!exited) {
                Stop();
            }
            m_pid = -1;
            log = ReadText(Path("sshd.log"));
        }
        return "sshd did not start: " + log;
    }

    ~CSshd() { Stop(); }

    // The value of --ssh that reaches it: no configuration, agent or known hosts of the user's.
    std::string SshCommand() const {
        return "ssh -F none -i " + Path("user_key") +
               " -o IdentitiesOnly=yes -o IdentityAgent=none -o UserKnownHostsFile=/dev/null "
               "-o StrictHostKeyChecking=no -o BatchMode=yes -o LogLevel=ERROR";
    }
    // A side on it: ssh://USER@127.0.0.1:PORT/PATH, for an absolute `path`.
    std::string Side(const std::string& path, int port = 0) const {
        return "ssh://" + m_user + "@127.0.0.1:" + std::to_string(port != 0 ? port : m_nPort) +
               path;
    }

private:
    static constexpr const char* kSshd = "/usr/sbin/sshd";

    std::string Path(const std::string& name) const { return m_dir.Path(name); }
    std::vector<std::string> SshWords(const std::string& command) const {
        std::string error;
        std::vector<std::string> words = *SplitCommandLine(SshCommand(), error);
        words.insert(words.end(),
                     {"-p", std::to_string(m_nPort), "-l", m_user, "127.0.0.1", command});
        return words;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait(m_pid);
            m_pid = -1;
        }
    }

    test::CTempTree m_dir;
    std::string m_user;
    int m_nPort = 0;
    pid_t m_pid = -1;
};

class SshSide : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_sshd = new CSshd;
        s_reason = new std::string(s_sshd->Start());
    }
    static void TearDownTestSuite() {
        delete s_sshd;
        delete s_reason;
    }
    void SetUp() override {
        if (!s_reason->empty()) {
            GTEST_SKIP() << *s_reason;
        }
        tree.Dir("tmp");
        // Two trees that differ in a file's content, one that only one holds, and a name that
        // a shell would act on in every way it can.
        for (const std::string root : {"a", kQuoted}) {
            tree.File(root + "/same.txt", "same", 100);
            tree.File(root + "/sub/changed.txt", root == "a" ? "one" : "two", 200);
            tree.File(root + "/skip/x.o", root, 300);
        }
        tree.File("a/only-here.txt", "a", 400);
        tree.File(std::string(kQuoted) + "/sub/x.tmp", "x", 500);
    }

    // Runs the program with `args` after --ssh and --remote-cli (the build's own by default),
    // with TMPDIR the tree's tmp, which must be empty afterwards.
    Result Compare(std::vector<std::string> args, const std::string& program = CLI_BINARY) {
        args.insert(args.begin(),
                    {CLI_BINARY, "--ssh", s_sshd->SshCommand(), "--remote-cli", program});
        const Result r = RunProgram(args, {"TMPDIR=" + tree.Path("tmp")});
        EXPECT_EQ(Names(tree.Path("tmp")), std::vector<std::string>());
        return r;
    }

    static constexpr const char* kQuoted = "it's \"b\"; $(touch pwned) `touch pwned` $HOME *";
    static CSshd* s_sshd;
    static std::string* s_reason;
    test::CTempTree tree;
};

CSshd* SshSide::s_sshd = nullptr;
std::string* SshSide::s_reason = nullptr;

// A remote side compares as its tree would here: one side remote, or both, with patterns that
// the remote snapshot applies too, and a path that the remote shell must leave alone. (The
// host is this machine, so the recorded roots are the paths here.)
TEST_F(SshSide, ARemoteSideComparesAsItsTree) {
    const std::string a = tree.Path("a"), b = tree.Path(kQuoted);
    std::ofstream(tree.Path("patterns")) << "# leave out\n*.tmp\n!keep.tmp\n";
    const std::vector<std::vector<std::string>> options = {
        {},
        {"--exclude", "skip/", "--exclude-from", tree.Path("patterns"), "--include", "x.o"},
    };
    for (const std::vector<std::string>& option : options) {
        std::vector<std::string> local = option;
        local.insert(local.begin(), CLI_BINARY);
        local.insert(local.end(), {a, b});
        const Result expected = RunProgram(local);
        ASSERT_EQ(expected.status, 1) << expected.err;
        const std::pair<std::string, std::string> sides[] = {
            {a, s_sshd->Side(b)},
            {s_sshd->Side(a), s_sshd->Side(b)},
        };
        for (const auto& [one, two] : sides) {
            std::vector<std::string> args = option;
            args.insert(args.end(), {one, two});
            const Result r = Compare(args);
            EXPECT_EQ(r.status, 1) << one << " " << two;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, expected.out);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tree.Path("pwned")));
    if (const char* home = std::getenv("HOME")) {
        EXPECT_FALSE(std::filesystem::exists(std::string(home) + "/pwned"));
    }
}

// Against a snapshot of the other side, the remote snapshot records that one's digests, so
// contents can be compared: SHA-256 here, which the remote side would not take by itself.
TEST_F(SshSide, TheRemoteSnapshotTakesTheOtherSnapshotsDigests) {
    const std::string a = tree.Path("a"), b = tree.Path(kQuoted);
    const std::string snapshot = tree.Path("a.snapshot");
    ASSERT_EQ(RunProgram({CLI_BINARY, "snapshot", "--hash", "sha256", a, snapshot}).status, 0);
    const Result expected = RunProgram({CLI_BINARY, a, b});
    const Result r = Compare({snapshot, s_sshd->Side(b)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
}

// What goes wrong on the way is an error that names the side, after what ssh or the remote
// program said: exit 2, no rows, and nothing left in TMPDIR.
TEST_F(SshSide, FailuresNameTheSide) {
    const std::string a = tree.Path("a"), b = tree.Path(kQuoted);
    // A port that nothing listens on while the socket holds it.
    const auto [closed, closedPort] = PortOfOwn();
    ASSERT_GE(closed, 0);
    // Stand-ins for the program on the host: one of a newer schema, one that prints no
    // snapshot, and one that prints nothing.
    const std::string newer = tree.Path("newer.snapshot");
    ASSERT_EQ(RunProgram({CLI_BINARY, "snapshot", b, newer}).status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    const std::string newerSchema = std::to_string(kSnapshotSchema + 1);
    ASSERT_EQ(
        sqlite3_exec(db,
                     ("UPDATE meta SET value = '" + newerSchema + "' WHERE key = 'schema'").c_str(),
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    WriteScript(tree.Path("newer.sh"), "cat '" + newer + "'\n");
    WriteScript(tree.Path("text.sh"), "echo 'no snapshot'\n");
    WriteScript(tree.Path("silent.sh"), "exit 0\n");
    const std::string missing = tree.Path("no such dir");
    const std::string side = "\"" + s_sshd->Side(b) + "\": ";
    struct Case {
        std::string two;
        std::string program;
        std::string message;  // the last line
    };
    const Case cases[] = {
        {s_sshd->Side(b), tree.Path("no such/brindlemark-cli"),
         side + "no program '" + tree.Path("no such/brindlemark-cli") +
             "' on the host (status 127)"},
        {s_sshd->Side(b, closedPort), CLI_BINARY,
         "\"" + s_sshd->Side(b, closedPort) +
             "\": ssh failed (status 255: no connection to the host, no login, or a connection "
             "lost)"},
        {s_sshd->Side(b), tree.Path("newer.sh"),
         side + "snapshot schema " + newerSchema + " is newer than this program reads (" +
             std::to_string(kSnapshotSchema) + ")"},
        {s_sshd->Side(b), tree.Path("text.sh"), side + "what the host sent is no snapshot"},
        {s_sshd->Side(b), tree.Path("silent.sh"),
         side + "the host sent no snapshot (is its '" + tree.Path("silent.sh") +
             "' one without 'snapshot ROOT -'?)"},
        {s_sshd->Side(missing), CLI_BINARY,
         "\"" + s_sshd->Side(missing) + "\": the snapshot failed on the host (status 2)"},
    };
    for (const Case& c : cases) {
        const Result r = Compare({a, c.two}, c.program);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        const std::string last = "brindlemark-cli: " + c.message + "\n";
        EXPECT_TRUE(r.err.ends_with(last)) << r.err;
    }
    ::close(closed);
}

// A stop signal during a remote side ends the ssh child, the remote snapshot with it (its
// output closed: status 141), and leaves nothing behind on either side. A sparse file far larger
// than the test could read keeps the remote snapshot hashing until then; a script in front of
// the program on the host says when it runs and how it ended.
TEST_F(SshSide, AStopEndsTheRemoteSideToo) {
    tree.Dir("big");
    tree.Dir("remote-tmp");
    bool made = false;
    std::ofstream(tree.Path("big/huge"));
    for (const std::uintmax_t tib : {15, 4, 1}) {
        std::error_code error;
        std::filesystem::resize_file(tree.Path("big/huge"), tib << 40, error);
        if (!error) {
            made = true;
            break;
        }
    }
    ASSERT_TRUE(made);
    const std::string pid = tree.Path("remote.pid"), status = tree.Path("remote.status");
    WriteScript(tree.Path("remote.sh"), "TMPDIR='" + tree.Path("remote-tmp") +
                                            "'; export TMPDIR\necho $$ > '" + pid +
                                            ".new' && mv '" + pid + ".new' '" + pid + "'\n'" +
                                            CLI_BINARY + "' \"$@\"\necho $? > '" + status +
                                            ".new' && mv '" + status + ".new' '" + status + "'\n");
    std::FILE* out = test::TempFile();
    std::FILE* err = test::TempFile();
    const pid_t local =
        Start({CLI_BINARY, "--ssh", s_sshd->SshCommand(), "--remote-cli", tree.Path("remote.sh"),
               tree.Path("a"), s_sshd->Side(tree.Path("big"))},
              out, err, {"TMPDIR=" + tree.Path("tmp")});
    ASSERT_GT(local, 0);
    // Until the remote program runs (or the local one ended, which fails the test).
    int ended = 0;
    while (!std::filesystem::exists(pid) && ::waitpid(local, &ended, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(pid)) << test::Slurp(err);
    ::kill(local, SIGTERM);
    EXPECT_EQ(Wait(local), 143);
    EXPECT_EQ(test::Slurp(out), "");
    std::fclose(err);
    EXPECT_EQ(Names(tree.Path("tmp")), std::vector<std::string>());
    // The remote side ends by itself: it has nobody to write to.
    while (!std::filesystem::exists(status)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadText(status), "141\n");
    EXPECT_EQ(Names(tree.Path("remote-tmp")), std::vector<std::string>());
}

}  // namespace
}  // namespace brindlemark
