#pragma once

#include <sys/types.h>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ContentHash.h"

namespace brindlemark {

// A compare side on another machine, written ssh://[USER@]HOST[:PORT]/PATH: its snapshot is
// made there by the remote program (`snapshot PATH -`), run through the system's ssh, and read
// here from a private temporary file.
struct RemoteSide {
    std::string user;  // empty: ssh's own choice (its configuration, else the local user)
    std::string host;  // a name or an address; an IPv6 address without its brackets
    std::string port;  // digits, empty: ssh's own choice
    std::string path;  // as the remote program gets it: absolute, or relative to the home
};

// True when `text` is written as a remote side (starts with "ssh://").
bool IsRemoteSide(std::string_view text);

// The side that `text` names. `PATH` is everything after the slash that ends the host part,
// that slash included, so "ssh://h/srv/www" is "/srv/www"; "/~" and a leading "/~/" name the
// remote user's home ("ssh://h/~/photos" is "photos", "ssh://h/~" is "."). Nothing, with
// `error` set, for a text that is no such side: no host, a user or host that starts with '-'
// (which ssh would take for an option) or holds a blank or a control byte, a port that is not a
// number from 1 to 65535, or no path.
std::optional<RemoteSide> ParseRemoteSide(std::string_view text, std::string& error);

// `word` quoted for a POSIX shell: in single quotes, each ' written as '\''. The shell then
// passes it on as one word, byte for byte, whatever it holds.
std::string ShellQuoted(std::string_view word);

// The words of a command line given as an option's value (--ssh), as rsync splits its -e: at
// spaces and tabs; '...' holds blanks literally, "..." too, with \" and \\ in it for " and \.
// Nothing, with `error` set, for an unclosed quote or a line without a word.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text, std::string& error);

// How remote sides are reached.
struct RemoteSettings {
    std::vector<std::string> ssh{"ssh"};  // the ssh command line, in words
    std::string program = "brindlemark-cli";
    // The compare's patterns as the lines of one ignore file, in the order given (empty: none),
    // for the remote snapshot to leave out what the compare would.
    std::string patterns;
};

// The words of the local command that makes the snapshot of `side`: the ssh command line, its
// -l USER and -p PORT, the host, and the remote command line, each of whose words is quoted
// with ShellQuoted: PROGRAM snapshot --no-progress --hash HASH [--exclude-from /dev/stdin] --
// PATH -. With patterns, they come on the standard input.
std::vector<std::string> RemoteCommand(const RemoteSide& side, const RemoteSettings& settings,
                                       HashAlgorithm hash);

// A directory of this process's own (mode 0700) under $TMPDIR, or /tmp where that is unset or
// empty, removed with the files in it when destroyed.
class CPrivateDirectory {
public:
    CPrivateDirectory() = default;
    ~CPrivateDirectory();
    CPrivateDirectory(const CPrivateDirectory&) = delete;
    CPrivateDirectory& operator=(const CPrivateDirectory&) = delete;

    // Makes the directory, named `prefix` and six random letters. Returns an empty text, or the
    // reason it cannot be made, naming it.
    std::string Make(std::string_view prefix);
    // The path of the file `name` in it.
    std::string Path(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;  // empty until made
};

// The snapshots of a compare's remote sides, each brought into a file of a private directory
// that lives as long as this object.
class CRemoteSnapshots {
public:
    explicit CRemoteSnapshots(RemoteSettings settings) : m_settings(std::move(settings)) {}

    // Makes the snapshot of the side written `text` (IsRemoteSide) on its host, recording
    // contents with `hash`, and brings it into a file here, whose path goes to `file`. While
    // it runs, SIGINT and SIGTERM end the ssh child (which ends the remote program: its output
    // closes) and the Fetch. Returns true when the command succeeded and sent something that
    // starts as an SQLite database does; false with `error` set to the message otherwise, which
    // names the side and says what failed: the command could not be started, ssh could not
    // reach the host or log in (its status 255), the host has no such program (127) or cannot
    // run it (126), the remote snapshot failed or was stopped there, or what came is no
    // snapshot. After a stop signal, error is empty and Signal() gives it.
    bool Fetch(const std::string& text, HashAlgorithm hash, std::string& file, std::string& error);

    // The stop signal that ended a Fetch, 0 while none did.
    int Signal() const { return m_nSignal; }

private:
    RemoteSettings m_settings;
    CPrivateDirectory m_dir;
    bool m_bMade = false;
    int m_nFiles = 0;
    int m_nSignal = 0;
};

}  // namespace brindlemark
