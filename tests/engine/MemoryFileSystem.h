#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/IFileSystem.h"

namespace brindlemark::test {

// An in-memory file system for engine tests: entries with chosen attributes, times, sizes and
// contents, failures wherever a test asks for them, and changes made while a run reads it.
// Paths are compared after dropping trailing '/'. As on a real file system, an open directory
// stays the directory it was opened as when its name is later given to something else. One made
// to ignore case finds an entry by any name equal to its own ignoring case, as Windows does (its
// exact name first, as a folder that tells case apart does), unless the lookup asks for the
// exact name (LOOKUP_EXACT_NAME).
class CMemoryFileSystem : public IFileSystem {
public:
    struct Entry {
        EntryInfo info;
        std::string content;    // a file's bytes, a link's target text
        bool failList = false;  // listing the directory fails, after it gave its entries
        bool failOpen = false;  // the file cannot be opened ("busy")
        long readErrorAt = -1;  // reading fails with EIO once this many bytes were read
        bool endless = false;   // reads give zeros and never end, as some pseudo-files do
        // Reaching the entry fails for the process, not for the entry (EMFILE, say): its
        // lookups, listings and opens answer as for one that is not there, and SystemFailure
        // tells of it.
        int systemFailure = 0;
        // Its lookups fail as for an entry that is there but cannot be reached (EACCES, EIO).
        bool failLookup = false;
    };

    // A file system whose names are equal only when byte-equal, or when `namesIgnoreCase` also
    // when they differ only in case (NamesEqualIgnoringCase).
    explicit CMemoryFileSystem(bool namesIgnoreCase = false);

    bool NamesIgnoreCase() const override { return m_bIgnoreCase; }

    // Adds a directory (and any missing parents). Returns it for further settings.
    Entry& Dir(const std::string& path);
    // Adds a regular file with `content` (size follows) and modification time `mtime`.
    Entry& File(const std::string& path, const std::string& content = "", std::uint64_t mtime = 1);
    // Adds a symbolic link whose target text is `target` (an absolute path, for roots).
    Entry& Link(const std::string& path, const std::string& target);
    // The entry at `path`, which must exist.
    Entry& At(const std::string& path);
    // Removes `path` and everything below it.
    void Remove(const std::string& path);

    // Called with the path of each entry just before it is listed, opened or looked up; a test
    // may change the tree there. Set it before a run; it may be called from several threads.
    std::function<void(const std::string& path)> onReach;

    std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) override;
    int SystemFailure() const override { return m_nSystemFailure.load(); }
    void ClearSystemFailure() override { m_nSystemFailure = 0; }

    // How many times a file was opened for reading.
    int Opens() const { return m_nOpens.load(); }
    // How many times a directory was listed.
    int Listings() const { return m_nListings.load(); }
    // How many times a root was opened (OpenRoot).
    int RootOpens() const { return m_nRootOpens.load(); }
    // How many times the directory at `path` was listed (trailing '/' dropped).
    int ListingsOf(const std::string& path) const;
    // How many reads of endless entries were answered.
    long EndlessReads() const { return m_nEndlessReads.load(); }

private:
    struct Node {
        Entry entry;
        std::map<std::string, std::shared_ptr<Node>> children;
    };
    // The child of `node` named `name` (as NamesIgnoreCase says, or byte for byte when
    // `exact`), or null.
    std::shared_ptr<Node> ChildOf(const Node& node, std::string_view name,
                                  bool exact = false) const;
    class CDirectory;

    // The node at `path` (links not followed), or null.
    std::shared_ptr<Node> Find(const std::string& path) const;
    // The node at `path`, made (with its parents as directories) when missing.
    Node& Make(const std::string& path);
    void Reach(const std::string& path) const;

    bool m_bIgnoreCase;
    std::shared_ptr<Node> m_root;
    mutable std::recursive_mutex m_mutex;
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nListings{0};
    std::atomic<int> m_nRootOpens{0};
    std::map<std::string, int> m_listed;  // under m_mutex
    std::atomic<long> m_nEndlessReads{0};
    std::atomic<int> m_nSystemFailure{0};
    // True, having recorded it, when reaching `entry` fails the process (Entry::systemFailure).
    bool FailsSystem(const Entry& entry) {
        if (entry.systemFailure == 0) {
            return false;
        }
        int none = 0;
        m_nSystemFailure.compare_exchange_strong(none, entry.systemFailure);
        return true;
    }
};

}  // namespace brindlemark::test
