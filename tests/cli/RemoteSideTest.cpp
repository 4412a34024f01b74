// The parts of a remote side that need no host: the side's text, the quoting for the remote
// shell, the words of --ssh, and the command line they make.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "MemoryFileSystem.h"
#include "RemoteSide.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

TEST(RemoteSide, TextsOfSides) {
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        const char* port;
        const char* path;
    };
    const Case good[] = {
        {"ssh://web1/srv/www", "", "web1", "", "/srv/www"},
        {"ssh://deploy@web1.example.org:2222/srv/a b", "deploy", "web1.example.org", "2222",
         "/srv/a b"},
        {"ssh://me@[::1]:22/x", "me", "::1", "22", "/x"},
        {"ssh://[fe80::1]/x", "", "fe80::1", "", "/x"},
        {"ssh://a@b@host/x", "a@b", "host", "", "/x"},  // the last '@' ends the user
        {"ssh://h/", "", "h", "", "/"},
        {"ssh://h/~/photos/2024", "", "h", "", "photos/2024"},
        {"ssh://h/~", "", "h", "", "."},
        {"ssh://h/~/", "", "h", "", "."},
        {"ssh://h/~other/x", "", "h", "", "/~other/x"},  // no other user's home
        {"ssh://h//x", "", "h", "", "//x"},
    };
    for (const Case& c : good) {
        std::string error;
        const std::optional<RemoteSide> side = ParseRemoteSide(c.text, error);
        ASSERT_TRUE(side) << c.text << ": " << error;
        EXPECT_EQ(side->user, c.user) << c.text;
        EXPECT_EQ(side->host, c.host) << c.text;
        EXPECT_EQ(side->port, c.port) << c.text;
        EXPECT_EQ(side->path, c.path) << c.text;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"ssh://host", "no path"},
        {"ssh:///srv", "no host"},
        {"ssh://me@/srv", "no host"},
        {"ssh://@h/srv", "no user before '@'"},
        {"ssh://h:/srv", "no port after ':'"},
        {"ssh://h:0/srv", "not a port: '0'"},
        {"ssh://h:65536/srv", "not a port: '65536'"},
        {"ssh://h:22x/srv", "not a port: '22x'"},
        {"ssh://[::1/srv", "no ']' after the address"},
        {"ssh://[::1]x/srv", "text after the address"},
        // ssh would take these for its options.
        {"ssh://-oProxyCommand=x/srv", "'-oProxyCommand=x' is no user or host name"},
        {"ssh://-lroot@h/srv", "'-lroot' is no user or host name"},
        {"ssh://a b/srv", "'a b' is no user or host name"},
    };
    for (const auto& [text, why] : bad) {
        std::string error;
        EXPECT_FALSE(ParseRemoteSide(text, error)) << text;
        EXPECT_EQ(error,
                  std::string("'") + text + "': " + why + " (ssh://[USER@]HOST[:PORT]/PATH)");
    }
    EXPECT_TRUE(IsRemoteSide("ssh://h/x"));
    EXPECT_FALSE(IsRemoteSide("./ssh://h/x"));
    EXPECT_FALSE(IsRemoteSide("SSH://h/x"));
}

// Each word, quoted, comes out of a real POSIX shell as it went in: nothing in it is run or
// expanded.
TEST(RemoteSide, QuotedWordsSurviveTheShell) {
    const std::string words[] = {
        "plain",          "a b",       "it's",  "'",       "''", "\"q\"",
        "$(touch pwned)", "`id`",      "$HOME", "a;b|c&d", "*",  "~",
        "back\\slash",    "new\nline", "\t",    "-n",      "",
    };
    std::string line = "printf '%s\\0'";
    for (const std::string& word : words) {
        line += ' ';
        line += ShellQuoted(word);
    }
    const std::string command = "/bin/sh -c " + ShellQuoted(line);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        out.append(buffer, n);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    std::string expected;
    for (const std::string& word : words) {
        expected += word + '\0';
    }
    EXPECT_EQ(out, expected);
}

TEST(RemoteSide, WordsOfTheSshCommand) {
    const std::pair<const char*, std::vector<std::string>> good[] = {
        {"ssh", {"ssh"}},
        {"  ssh   -p 2222\t-i key ", {"ssh", "-p", "2222", "-i", "key"}},
        {"ssh -i '/keys/my key' -o \"ProxyJump a b\"",
         {"ssh", "-i", "/keys/my key", "-o", "ProxyJump a b"}},
        {"ssh -o'User=x'y", {"ssh", "-oUser=xy"}},
        {R"(a "q\"uote\\d" 'no\escape')", {"a", R"(q"uote\d)", R"(no\escape)"}},
        {"ssh ''", {"ssh", ""}},
    };
    for (const auto& [text, words] : good) {
        std::string error;
        const auto split = SplitCommandLine(text, error);
        ASSERT_TRUE(split) << text << ": " << error;
        EXPECT_EQ(*split, words) << text;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"", "no command"},
        {" \t ", "no command"},
        {"ssh -i 'key", "no closing ' after byte 8"},
        {"ssh \"a\\\"", "no closing \" after byte 5"},
    };
    for (const auto& [text, why] : bad) {
        std::string error;
        EXPECT_FALSE(SplitCommandLine(text, error)) << text;
        EXPECT_EQ(error, why) << text;
    }
}

// The local words: the ssh command line, -l and -p where the side gives them, the host, then the
// remote command line as one word, every part of it quoted.
TEST(RemoteSide, TheCommandLine) {
    RemoteSettings settings;
    settings.ssh = {"ssh", "-i", "key"};
    settings.program = "/opt/b m/brindlemark-cli";
    std::string error;
    const RemoteSide side = *ParseRemoteSide("ssh://me@h:2222/it's $(x)", error);
    EXPECT_EQ(RemoteCommand(side, settings, HashAlgorithm::Xxh3_128),
              (std::vector<std::string>{"ssh", "-i", "key", "-l", "me", "-p", "2222", "h",
                                        "'/opt/b m/brindlemark-cli' 'snapshot' '--no-progress' "
                                        "'--hash' 'xxh3-128' '--' '/it'\\''s $(x)' '-'"}));
    settings.patterns = "*.o\n";
    const RemoteSide plain = *ParseRemoteSide("ssh://h/~/x", error);
    EXPECT_EQ(RemoteCommand(plain, settings, HashAlgorithm::Sha256),
              (std::vector<std::string>{"ssh", "-i", "key", "h",
                                        "'/opt/b m/brindlemark-cli' 'snapshot' '--no-progress' "
                                        "'--hash' 'sha256' '--exclude-from' '/dev/stdin' '--' "
                                        "'x' '-'"}));
}

// A side or an --ssh that cannot be used is a usage error before anything is run.
TEST(RemoteSide, UsageErrors) {
    test::CMemoryFileSystem fs;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/one", "ssh://host"}, "'ssh://host': no path (ssh://[USER@]HOST[:PORT]/PATH)"},
        {{"--ssh", "ssh -i 'k", "/one", "ssh://h/x"}, "--ssh: no closing ' after byte 8"},
        {{"--ssh=", "/one", "ssh://h/x"}, "--ssh: no command"},
        {{"--remote-cli=", "/one", "ssh://h/x"}, "--remote-cli needs a program"},
        {{"/one", "--ssh"}, "--ssh needs a command"},
    };
    for (const auto& [args, message] : cases) {
        const test::Result r = test::RunCliOn(fs, args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.err, "brindlemark-cli: " + message +
                             "\nTry 'brindlemark-cli --help' for more information.\n");
    }
}

// An ssh command that cannot be started is an error naming the side, with nothing left behind
// in TMPDIR; the local root is checked first, so a wrong one costs no connection.
TEST(RemoteSide, ASshThatCannotRunIsAnError) {
    test::CMemoryFileSystem fs;
    fs.Dir("/one");
    test::CTempTree tmp;
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    const test::Result r =
        test::RunCliOn(fs, {"--ssh", tmp.Path("no-such-ssh"), "/one", "ssh://h/x"});
    const test::Result wrongRoot =
        test::RunCliOn(fs, {"--ssh", tmp.Path("no-such-ssh"), "/none", "ssh://h/x"});
    ::unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brindlemark-cli: \"ssh://h/x\": cannot run '" + tmp.Path("no-such-ssh") +
                         "': No such file or directory\n");
    EXPECT_EQ(wrongRoot.status, 2);
    EXPECT_EQ(wrongRoot.err, "brindlemark-cli: \"/none\": No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

}  // namespace
}  // namespace brindlemark
