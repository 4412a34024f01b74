#include "CSnapshotFileSystem.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "CSqlite.h"
#include "CWorkerPool.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"
#include "SubdirRuns.h"
#include "platform/Processors.h"

namespace brindlemark {

namespace {

// The longest digest of any algorithm (SHA-512, BLAKE2b-512).
constexpr std::size_t kMaxDigestBytes = 64;

// A recorded file: no bytes, the digest of its content (DigestLength bytes, checked as it was
// read), held in the reader itself: one is made for every file a compare tests.
class CDigestReader : public IFileReader {
public:
    CDigestReader(HashAlgorithm hash, std::string_view digest)
        : m_hash(hash), m_nLength(std::min(digest.size(), kMaxDigestBytes)) {
        std::memcpy(m_digest, digest.data(), m_nLength);
    }
    long Read(char*, std::size_t) override { return -ENODATA; }
    bool RecordedDigest(HashAlgorithm& algorithm, std::string& digest) const override {
        algorithm = m_hash;
        digest.assign(m_digest, m_nLength);
        return true;
    }

private:
    HashAlgorithm m_hash;
    std::size_t m_nLength;
    char m_digest[kMaxDigestBytes];
};

// A recorded link: its target text.
class CTextReader : public IFileReader {
public:
    explicit CTextReader(std::string_view text) : m_text(text) {}
    long Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, m_text.size() - m_offset);
        std::memcpy(buffer, m_text.data() + m_offset, n);
        m_offset += n;
        return static_cast<long>(n);
    }

private:
    std::string m_text;
    std::size_t m_offset = 0;
};

// The snapshot does not hold what it should: the message of Load.
struct CDamaged {
    std::string reason;
};

// Bounds on what a snapshot file may make the reader do beyond those of SnapshotFormat.h: no row
// is read beyond the counts it records.
//
// The most rows of meta: this program writes ten.
constexpr std::uint64_t kMaxFacts = 1000;

// The most connections to one snapshot, each for a thread at a time: a compare lists directories on
// a few threads, and its other threads find the listings read.
constexpr unsigned kMaxReaders = 4;

// The listings read and not asked for since that are kept while no handle holds them: about
// this many bytes of them.
constexpr std::size_t kUnclaimedBytes = 1 << 20;

// The objects of sqlite_schema in a snapshot: its tables, meta's index and the view, each with
// the statement that made it (null for the index SQLite makes itself).
struct SchemaObject {
    std::string_view type;
    std::string_view name;
    std::string_view table;
    std::string_view sql;
};

std::vector<SchemaObject> SnapshotObjects(int schema) {
    // kSnapshotSchemaSql is the statements, each ended by ';', in the order meta, dir, entry,
    // path, extra (schema 3's; schema 2's has no ino and changed); SQLite keeps each one's text
    // as written.
    std::vector<std::string_view> statements;
    std::string_view rest = kSnapshotSchemaSql;
    for (std::size_t end; (end = rest.find(';')) != std::string_view::npos;
         rest = rest.substr(end + 1)) {
        statements.push_back(rest.substr(0, end));
    }
    std::vector<SchemaObject> objects = {
        {"table", "meta", "meta", statements.at(0)},
        {"index", "sqlite_autoindex_meta_1", "meta", {}},
        {"table", "dir", "dir", statements.at(1)},
        {"table", "entry", "entry", statements.at(2)},
        {"view", "path", "path", statements.at(3)},
    };
    if (schema >= 2) {
        objects.push_back(
            {"table", "extra", "extra", schema >= 3 ? statements.at(4) : kSnapshotExtraSchema2Sql});
    }
    return objects;
}

// True when `bytes` are extended attributes as EntryInfo::xattrs holds them: each a name that
// is not empty, a NUL, a length of 4 bytes and that many bytes of value, the names in strictly
// rising order.
bool IsXattrList(std::string_view bytes) {
    std::string_view previous;
    while (!bytes.empty()) {
        const std::size_t nul = bytes.find('\0');
        if (nul == 0 || nul == std::string_view::npos || bytes.size() - nul - 1 < 4) {
            return false;
        }
        const std::string_view name = bytes.substr(0, nul);
        if (!previous.empty() && name <= previous) {
            return false;
        }
        previous = name;
        std::uint64_t length = 0;
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) |
                     static_cast<unsigned char>(bytes[nul + 1 + static_cast<std::size_t>(i)]);
        }
        bytes.remove_prefix(nul + 5);
        if (length > bytes.size()) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

// True when `text` could be an ACL as EntryInfo::acl holds it: entries of tag, id and
// permissions, separated by ',' and at most one '|'.
bool IsAclText(std::string_view text) {
    return text.find_first_not_of("ugmo?0123456789:rwx-,|") == std::string_view::npos &&
           std::count(text.begin(), text.end(), '|') <= 1;
}

// Checks that the database holds the objects of a snapshot, as a snapshot makes them, and no
// other: no view, trigger or index of its own, no table whose columns differ. A view or a
// trigger in place of a table could make reading it endless.
void CheckSchema(CSqliteDb& db, int schema) {
    const std::vector<SchemaObject> expected = SnapshotObjects(schema);
    std::vector<bool> found(expected.size(), false);
    std::vector<std::int64_t> pages;
    CSqliteStatement objects(db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema");
    while (objects.Step()) {
        const auto text = [&](int i) {
            return objects.IsText(i) ? objects.Bytes(i) : std::string_view();
        };
        const std::string_view type = text(0), name = text(1);
        const auto it = std::find_if(expected.begin(), expected.end(),
                                     [&](const SchemaObject& o) { return o.name == name; });
        const std::size_t i = static_cast<std::size_t>(it - expected.begin());
        if (it == expected.end() || found[i]) {
            const bool known =
                type == "table" || type == "index" || type == "view" || type == "trigger";
            const std::string what = known ? std::string(type) : "schema object";
            throw CDamaged{(what == "index" ? "an " : "a ") + what +
                           " that is no part of a snapshot: " + QuotedPath(name)};
        }
        found[i] = true;
        const bool table = it->type != "view";
        if (type != it->type) {
            throw CDamaged{std::string(it->name) + " is no " + std::string(it->type)};
        }
        if (text(2) != it->table || !objects.IsInteger(3) ||
            (table ? objects.Int(3) < 2 : objects.Int(3) != 0) ||
            (it->sql.empty() ? !objects.IsNull(4) : text(4) != it->sql)) {
            throw CDamaged{"the " + std::string(it->type) + " " + std::string(it->name) +
                           " is not as a snapshot makes it"};
        }
        if (table) {
            pages.push_back(objects.Int(3));
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!found[i]) {
            throw CDamaged{"no such " + std::string(expected[i].type) + ": " +
                           std::string(expected[i].name)};
        }
    }
    std::sort(pages.begin(), pages.end());
    if (std::adjacent_find(pages.begin(), pages.end()) != pages.end()) {
        throw CDamaged{"two tables with one root page"};
    }
}

// The checked values of a row at hand: each throws CDamaged with `what` when the column does
// not hold what it must.
class CRow {
public:
    explicit CRow(const CSqliteStatement& row) : m_row(row) {}

    // An integer in [min, max].
    std::int64_t Int(int i, std::int64_t min, std::int64_t max, const char* what) const {
        if (!m_row.IsInteger(i)) {
            throw CDamaged{what};
        }
        const std::int64_t value = m_row.Int(i);
        if (value < min || value > max) {
            throw CDamaged{what};
        }
        return value;
    }
    // Any integer, as the unsigned value it was written from.
    std::uint64_t Unsigned(int i, const char* what) const {
        return static_cast<std::uint64_t>(Int(i, INT64_MIN, INT64_MAX, what));
    }
    // Attribute bits, only those a snapshot keeps.
    std::uint32_t Attributes(int i) const {
        const std::int64_t bits = Int(i, 0, UINT32_MAX, "attributes out of range");
        if ((static_cast<std::uint64_t>(bits) & ~std::uint64_t{kRecordedAttributes}) != 0) {
            throw CDamaged{"attributes out of range"};
        }
        return static_cast<std::uint32_t>(bits);
    }
    // A blob (NULL is none).
    std::string_view Blob(int i, const char* what) const {
        if (!m_row.IsBlob(i)) {
            throw CDamaged{what};
        }
        return m_row.Bytes(i);
    }
    // A blob, or NULL, when `allowed`; NULL otherwise. Whether there is a value.
    bool OptionalBlob(int i, bool allowed, std::string_view& bytes, const char* what) const {
        if (m_row.IsNull(i)) {
            bytes = {};
            return false;
        }
        if (!allowed) {
            throw CDamaged{what};
        }
        bytes = Blob(i, what);
        return true;
    }
    bool IsNull(int i) const { return m_row.IsNull(i); }

private:
    const CSqliteStatement& m_row;
};

std::uint64_t Count(const std::map<std::string, std::string>& meta, const char* key) {
    const auto it = meta.find(key);
    std::uint64_t value = 0;
    const char* const end = it == meta.end() ? nullptr : it->second.data() + it->second.size();
    if (it == meta.end() || it->second.empty() || it->second[0] == '+' ||
        std::from_chars(it->second.data(), end, value).ptr != end) {
        throw CDamaged{std::string("no count of ") + key};
    }
    return value;
}

// `path` without trailing '/' (but "/" stays).
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The rows of a count by directory ("SELECT dir, count(*) ... GROUP BY dir") as they came, for
// Load to check in order: a count runs on a connection and a thread of its own while the
// directories are read.
struct CountRows {
    struct Row {
        std::int64_t dir;
        std::int64_t count;
        bool dirIsInteger;
        bool countIsInteger;
    };
    std::vector<Row> rows;
    // What ended the reading before its last row (after `rows`), or null.
    std::exception_ptr failure;
};

// Reads the rows of `sql` on `db` into `out`, at most `most` of them.
void ReadCounts(CSqliteDb& db, const char* sql, std::size_t most, CountRows& out) noexcept {
    try {
        CSqliteStatement counts(db, sql);
        while (out.rows.size() < most && counts.Step()) {
            out.rows.push_back(
                {counts.Int(0), counts.Int(1), counts.IsInteger(0), counts.IsInteger(1)});
        }
    } catch (...) {
        out.failure = std::current_exception();
    }
}

// Counts on threads of their own, each on its own connection: Wait joins them; a count still
// under way when the object goes (Load failed meanwhile) is interrupted first.
class CCounters {
public:
    CCounters() = default;
    CCounters(const CCounters&) = delete;
    CCounters& operator=(const CCounters&) = delete;
    ~CCounters() {
        for (CSqliteDb* db : m_dbs) {
            sqlite3_interrupt(db->Handle());
        }
        Wait();
    }

    // Starts reading `sql` on `db` into `out`; false when no thread can be started (nothing
    // runs then).
    bool Start(CSqliteDb& db, const char* sql, std::size_t most, CountRows& out) {
        if (!m_crew.Start([&db, sql, most, &out](unsigned) { ReadCounts(db, sql, most, out); })) {
            return false;
        }
        m_dbs.push_back(&db);
        return true;
    }
    void Wait() {
        m_crew.Join();
        m_dbs.clear();
    }

private:
    std::atomic<bool> m_bNoCancel{false};  // a count ends on an interrupt of its connection
    CWorkerPool m_pool{m_bNoCancel};
    CWorkerPool::CCrew m_crew{m_pool, CWorkerPool::Setup::Shared};
    std::vector<CSqliteDb*> m_dbs;
};

}  // namespace

// One connection to the file and its statements, for one thread at a time.
struct CSnapshotFileSystem::Reader {
    std::mutex mutex;
    std::unique_ptr<CSqliteDb> db;
    std::unique_ptr<CSqliteStatement> entries;   // a directory's entries, by name
    std::unique_ptr<CSqliteStatement> extra;     // a directory's extra rows, by name (schema 2)
    std::unique_ptr<CSqliteStatement> dirExtra;  // a directory's own extra row (schema 2)

    // Opens `file` for untrusted reading; Prepare makes the statements.
    explicit Reader(const std::string& file)
        : db(std::make_unique<CSqliteDb>(file, CSqliteDb::Mode::ReadUntrusted)) {
        db->LimitLength(kSnapshotMaxValueBytes);
        // The rows of one directory lie together and are read once: a small cache holds the
        // pages above them.
        db->Exec("PRAGMA cache_size = 16");
    }
    void Prepare(int schema) {
        entries = std::make_unique<CSqliteStatement>(
            *db,
            "SELECT dir, name, kind, attributes, atime, ctime, mtime, size, target, digest, error"
            " FROM entry WHERE dir = ?1 ORDER BY name");
        if (schema >= 2) {
            // Schema 3 adds the inode number and change time.
            const std::string columns = schema >= 3
                                            ? "SELECT dir, name, mode, owner, grp, xattrs, acl,"
                                              " ino, changed FROM extra WHERE dir = ?1"
                                            : "SELECT dir, name, mode, owner, grp, xattrs, acl"
                                              " FROM extra WHERE dir = ?1";
            extra = std::make_unique<CSqliteStatement>(*db, (columns + " ORDER BY name").c_str());
            dirExtra =
                std::make_unique<CSqliteStatement>(*db, (columns + " AND name = x''").c_str());
        }
    }
};

namespace {

// Resets a statement when the reading of its rows ends, however it ends.
class CResetOnExit {
public:
    explicit CResetOnExit(CSqliteStatement& statement) : m_statement(statement) {}
    ~CResetOnExit() { m_statement.Reset(); }
    CResetOnExit(const CResetOnExit&) = delete;
    CResetOnExit& operator=(const CResetOnExit&) = delete;

private:
    CSqliteStatement& m_statement;
};

// The values of an extra row, columns 2 to 6: mode, owner, group, extended attributes, ACL;
// and from schema 3 on, 7 and 8: the inode number and change time. Throws CDamaged.
struct ExtraValues {
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::string_view xattrs;
    std::string_view acl;
    std::uint64_t inode = 0;
    std::uint64_t changeTime = 0;
};
ExtraValues ReadExtraValues(const CRow& row, int schema) {
    ExtraValues values;
    if (schema >= 3) {
        values.inode = row.Unsigned(7, "an inode out of range");
        values.changeTime = row.Unsigned(8, "a time out of range");
    }
    values.mode = static_cast<std::uint32_t>(row.Int(2, 0, 07777, "a mode out of range"));
    values.owner = static_cast<std::uint32_t>(row.Int(3, 0, UINT32_MAX, "an owner out of range"));
    values.group = static_cast<std::uint32_t>(row.Int(4, 0, UINT32_MAX, "a group out of range"));
    values.xattrs = row.Blob(5, "extended attributes that are no list");
    if (!IsXattrList(values.xattrs)) {
        throw CDamaged{"extended attributes that are no list"};
    }
    values.acl = row.Blob(6, "an ACL that is no ACL");
    if (!IsAclText(values.acl)) {
        throw CDamaged{"an ACL that is no ACL"};
    }
    return values;
}

}  // namespace

namespace {

// The unsigned LEB128 form of `value`, appended to `out`.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// The value PutVarint wrote at `at`, which moves past it.
std::uint64_t GetVarint(const char*& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) {
            return value;
        }
    }
}

// A time as its distance from another, signed (zigzag), so that times close together are short.
std::uint64_t Distance(std::uint64_t time, std::uint64_t from) {
    const std::uint64_t d = time - from;  // modulo 2^64
    return (d << 1) ^ (0 - (d >> 63));
}
std::uint64_t FromDistance(std::uint64_t distance, std::uint64_t from) {
    return from + ((distance >> 1) ^ (0 - (distance & 1)));
}

}  // namespace

// The entries of one directory as read from the file, sorted by name, each a record in `bytes`
// that starts at starts[i]: its name (length first), kind, attributes, error, its target or
// digest, and its size, times and the rest, the times as distances from its modification time
// and every number in LEB128, so that a directory takes about half what its values would.
struct CSnapshotFileSystem::Listing {
    // What a handle looks at first: the rest (Fill) is decoded when a lookup asks for it.
    struct Entry {
        std::string_view name;
        std::string_view data;  // a link's target or a file's digest
        EntryKind kind;
        std::uint8_t attributes;
        std::uint16_t error;  // at most kSnapshotMaxErrno
        const char* rest;     // the record after the data
    };
    static_assert(kSnapshotMaxErrno <= UINT16_MAX && kRecordedAttributes <= UINT8_MAX);

    std::string bytes;
    std::vector<std::uint64_t> starts;

    std::size_t Count() const { return starts.size(); }
    // The memory it holds, about.
    std::size_t Held() const {
        return bytes.capacity() + starts.capacity() * sizeof(std::uint64_t);
    }

    std::string_view NameAt(std::size_t i) const {
        const char* at = bytes.data() + starts[i];
        const std::uint64_t length = GetVarint(at);
        return {at, static_cast<std::size_t>(length)};
    }
    Entry At(std::size_t i) const {
        Entry e{};
        e.name = NameAt(i);
        const char* at = e.name.data() + e.name.size();
        e.kind = static_cast<EntryKind>(*at++);
        e.attributes = static_cast<std::uint8_t>(*at++);
        e.error = static_cast<std::uint16_t>(GetVarint(at));
        const std::uint64_t length = GetVarint(at);
        e.data = {at, static_cast<std::size_t>(length)};
        e.rest = at + length;
        return e;
    }
    // The entry `name`: false when there is none.
    bool Find(std::string_view name, Entry& found) const {
        std::size_t low = 0, high = Count();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (NameAt(mid) < name) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low == Count() || NameAt(low) != name) {
            return false;
        }
        found = At(low);
        return true;
    }
    void Fill(const Entry& e, EntryInfo& info) const {
        const char* at = e.rest;
        info.kind = e.kind;
        info.attributes = e.attributes;
        info.size = GetVarint(at);
        info.modificationTime = GetVarint(at);
        info.accessTime = FromDistance(GetVarint(at), info.modificationTime);
        info.creationTime = FromDistance(GetVarint(at), info.modificationTime);
        info.mode = static_cast<std::uint32_t>(GetVarint(at));
        info.owner = static_cast<std::uint32_t>(GetVarint(at));
        info.group = static_cast<std::uint32_t>(GetVarint(at));
        info.inode = GetVarint(at);
        info.changeTime = FromDistance(GetVarint(at), info.modificationTime);
        const std::uint64_t xattrs = GetVarint(at);
        info.xattrs.assign(at, static_cast<std::size_t>(xattrs));
        at += xattrs;
        const std::uint64_t acl = GetVarint(at);
        info.acl.assign(at, static_cast<std::size_t>(acl));
    }

    // Appends an entry (after those added so far, by name).
    struct Values {
        std::string_view name;
        std::string_view data;
        EntryKind kind = EntryKind::Regular;
        std::uint8_t attributes = 0;
        std::uint16_t error = 0;
        std::uint64_t size = 0;
        std::uint64_t accessTime = 0;
        std::uint64_t creationTime = 0;
        std::uint64_t modificationTime = 0;
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint64_t inode = 0;
        std::uint64_t changeTime = 0;
        std::string_view xattrs;
        std::string_view acl;
    };
    void Add(const Values& v) {
        starts.push_back(bytes.size());
        PutVarint(bytes, v.name.size());
        bytes += v.name;
        bytes += static_cast<char>(v.kind);
        bytes += static_cast<char>(v.attributes);
        PutVarint(bytes, v.error);
        PutVarint(bytes, v.data.size());
        bytes += v.data;
        PutVarint(bytes, v.size);
        PutVarint(bytes, v.modificationTime);
        PutVarint(bytes, Distance(v.accessTime, v.modificationTime));
        PutVarint(bytes, Distance(v.creationTime, v.modificationTime));
        PutVarint(bytes, v.mode);
        PutVarint(bytes, v.owner);
        PutVarint(bytes, v.group);
        PutVarint(bytes, v.inode);
        PutVarint(bytes, Distance(v.changeTime, v.modificationTime));
        PutVarint(bytes, v.xattrs.size());
        bytes += v.xattrs;
        PutVarint(bytes, v.acl.size());
        bytes += v.acl;
    }
};

class CSnapshotFileSystem::CDirectory : public IDirectory {
public:
    CDirectory(const CSnapshotFileSystem& fs, std::uint32_t dir)
        : m_fs(fs), m_nDir(dir), m_dir(fs.m_dirs[dir]) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        return ListWithTypes(
            [&](std::string_view name, bool isDirectory, bool) { visit(name, isDirectory); });
    }

    bool ListWithTypes(const std::function<void(std::string_view, bool, bool)>& visit) override {
        if (!m_dir.listed) {
            return false;
        }
        const Listing* listing = Entries();
        if (!listing) {
            return false;
        }
        for (std::uint32_t i = 0; i < m_dir.subdirCount; ++i) {
            visit(m_fs.NameOf(m_fs.m_dirs[m_fs.m_subdirs[m_dir.firstSubdir + i]]), true, false);
        }
        for (std::size_t i = 0; i < listing->Count(); ++i) {
            const Listing::Entry entry = listing->At(i);
            visit(entry.name, false, entry.kind == EntryKind::Regular);
        }
        return true;
    }

    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override {
        const long sub = m_fs.FindDir(m_dir, name);
        return sub < 0 ? nullptr
                       : std::make_unique<CDirectory>(m_fs, static_cast<std::uint32_t>(sub));
    }

    bool Lookup(std::string_view name, unsigned fields, EntryInfo& info) override {
        if (const long sub = m_fs.FindDir(m_dir, name); sub >= 0) {
            if (!m_fs.DirInfo(static_cast<std::uint32_t>(sub), fields, info)) {
                NoteLookupMiss(LookupMiss::Unreachable);
                return false;
            }
            return true;
        }
        const Listing* listing = Entries();
        if (!listing) {
            NoteLookupMiss(LookupMiss::Unreachable);
            return false;
        }
        Listing::Entry entry;
        if (!listing->Find(name, entry)) {
            return false;
        }
        listing->Fill(entry, info);
        return true;
    }

    bool LookupSelf(unsigned fields, EntryInfo& info) override {
        return m_fs.DirInfo(m_nDir, fields, info);
    }

    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override {
        const Listing* listing = Entries();
        if (!listing) {
            error = kDamaged;
            return nullptr;
        }
        Listing::Entry entry;
        if (!listing->Find(name, entry)) {
            error = m_fs.FindDir(m_dir, name) < 0 ? ENOENT : EISDIR;
            return nullptr;
        }
        if (entry.error != 0) {
            error = entry.error;
            return nullptr;
        }
        switch (entry.kind) {
            case EntryKind::Regular:
                return std::make_unique<CDigestReader>(m_fs.m_hash, entry.data);
            case EntryKind::Symlink:
                return std::make_unique<CTextReader>(entry.data);
            default:
                error = EINVAL;
                return nullptr;
        }
    }

private:
    // The directory's entries, read once for the handle; null when they cannot be read.
    const Listing* Entries() {
        std::call_once(m_once, [this] { m_listing = m_fs.ListingOf(m_nDir); });
        return m_listing.get();
    }

    const CSnapshotFileSystem& m_fs;
    const std::uint32_t m_nDir;
    const Dir& m_dir;
    std::once_flag m_once;
    std::shared_ptr<const Listing> m_listing;
};

CSnapshotFileSystem::CSnapshotFileSystem() = default;
CSnapshotFileSystem::~CSnapshotFileSystem() = default;

std::unique_ptr<CSnapshotFileSystem> CSnapshotFileSystem::Open(const std::string& file,
                                                               std::string& error) {
    std::unique_ptr<CSnapshotFileSystem> fs(new CSnapshotFileSystem());
    if (!fs->Load(file, error)) {
        return nullptr;
    }
    return fs;
}

bool CSnapshotFileSystem::Load(const std::string& file, std::string& error) {
    std::uint64_t fileSize = 0;
    {
        // Never blocks on a FIFO, and reads nothing but a regular file.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        char header[16];
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const long n = regular ? ::read(fd, header, sizeof(header)) : 0;
        const int readError = errno;
        ::close(fd);
        if (n < 0) {
            error = std::strerror(readError);
            return false;
        }
        if (!regular || !HasSqliteMagic(std::string_view(header, static_cast<std::size_t>(n)))) {
            error = regular ? "not a snapshot: no SQLite database"
                            : "not a snapshot: not a regular file";
            return false;
        }
        fileSize = static_cast<std::uint64_t>(st.st_size);
    }
    try {
        m_nFileSize = fileSize;
        m_readers.push_back(std::make_unique<Reader>(file));
        CSqliteDb& db = *m_readers.front()->db;
        db.LimitSteps(SnapshotStepLimit(fileSize));
        {
            CSqliteStatement id(db, "PRAGMA application_id");
            if (!id.Step() || id.Int(0) != kSnapshotApplicationId) {
                error = "not a snapshot: an SQLite database of another kind";
                return false;
            }
        }
        // The schema as the database's header holds it picks the tables it must have; the
        // one of the meta table must agree.
        std::int64_t version = 0;
        {
            CSqliteStatement pragma(db, "PRAGMA user_version");
            version = pragma.Step() && pragma.IsInteger(0) ? pragma.Int(0) : 0;
        }
        CheckSchema(db, static_cast<int>(std::clamp<std::int64_t>(version, 1, kSnapshotSchema)));
        {
            CSqliteStatement meta(db, "SELECT key, value FROM meta");
            while (meta.Step()) {
                if (!meta.IsText(0) || !meta.IsText(1)) {
                    throw CDamaged{"a fact that is no text"};
                }
                if (m_meta.size() == kMaxFacts ||
                    !m_meta.emplace(std::string(meta.Bytes(0)), std::string(meta.Bytes(1)))
                         .second) {
                    throw CDamaged{m_meta.size() == kMaxFacts ? "too many facts"
                                                              : "a fact given twice"};
                }
            }
        }
        const std::uint64_t schema = Count(m_meta, meta::kSchema);
        if (schema > static_cast<std::uint64_t>(kSnapshotSchema)) {
            error = "snapshot schema " + std::to_string(schema) +
                    " is newer than this program reads (" + std::to_string(kSnapshotSchema) + ")";
            return false;
        }
        if (schema < 1) {
            throw CDamaged{"schema " + std::to_string(schema)};
        }
        if ((schema >= 2 || version >= 2) && static_cast<std::int64_t>(schema) != version) {
            throw CDamaged{"schema " + std::to_string(schema) + " in a file of schema " +
                           std::to_string(version)};
        }
        m_nSchema = static_cast<int>(schema);
        const std::string hashName = Meta(meta::kHash);
        const std::optional<HashAlgorithm> hash = HashByName(hashName);
        if (!hash || HashName(*hash) != hashName) {
            throw CDamaged{"unknown hash \"" + hashName + "\""};
        }
        m_hash = *hash;
        m_strRoot = std::string(WithoutTrailingSlashes(Meta(meta::kRoot)));
        if (m_strRoot.empty()) {
            throw CDamaged{"no root"};
        }
        // The counts bound what is read: a table with more rows is damaged, whatever it holds.
        const std::uint64_t directories = Count(m_meta, meta::kDirectories);
        const std::uint64_t entries = Count(m_meta, meta::kEntries);
        if (directories > UINT32_MAX || entries > UINT32_MAX) {
            throw CDamaged{"entries out of range"};
        }
        // The rows of entry and of extra, counted by directory: every page of each table is
        // read, and only the first column is looked at (the rows themselves are read and
        // checked when their directory is). Each count runs on a connection of its own, on a
        // thread of its own where one can be started, while the directories are read here; its
        // rows are checked below, in the order they came, as if read there. A table with more
        // groups than there are directories holds an entry of none, or one directory's entries
        // out of order: the row after the last directory's is the last one read.
        const unsigned readers = std::clamp(UsableProcessorCount(), 1u, kMaxReaders);
        const std::size_t mostGroups = static_cast<std::size_t>(directories) + 1;
        static constexpr const char* kCountSql[] = {
            "SELECT dir, count(*) FROM entry GROUP BY dir",
            "SELECT dir, count(*) FROM extra GROUP BY dir",
        };
        const std::size_t countsToRead = m_nSchema >= 2 ? 2 : 1;
        CountRows counted[2];
        bool started[2] = {false, false};
        CCounters counters;
        for (std::size_t c = 0; c < countsToRead && m_readers.size() < readers; ++c) {
            m_readers.push_back(std::make_unique<Reader>(file));
            CSqliteDb& countDb = *m_readers.back()->db;
            countDb.LimitSteps(SnapshotStepLimit(fileSize));
            started[c] = counters.Start(countDb, kCountSql[c], mostGroups, counted[c]);
        }

        // Directories, the root first, then the others by id (ids may be any integers): each of
        // the two read in the table's own order, with no sort to hold them all at once. `ids`
        // maps an id to its directory, sorted by id.
        std::vector<std::pair<std::int64_t, std::uint32_t>> ids;
        std::vector<std::pair<std::int64_t, bool>> parents;  // the parent's id, and whether any
        // No more directories than the file can hold rows of (a row takes more than 16 bytes).
        const std::size_t expectedDirs =
            static_cast<std::size_t>(std::min<std::uint64_t>(directories, fileSize / 16));
        m_dirs.reserve(expectedDirs);
        ids.reserve(expectedDirs);
        parents.reserve(expectedDirs);
        long root = -1;
        bool idsInOrder = true;
        std::optional<std::int64_t> lastId;  // of the directory read last but the root
        static constexpr const char* kDirSql[] = {
            "SELECT id, parent, name, attributes, atime, ctime, mtime, size, unlisted FROM dir"
            " WHERE parent IS NULL ORDER BY id",
            "SELECT id, parent, name, attributes, atime, ctime, mtime, size, unlisted FROM dir"
            " WHERE parent IS NOT NULL ORDER BY id",
        };
        for (const char* const sql : kDirSql) {
            CSqliteStatement dirs(db, sql);
            while (dirs.Step()) {
                if (m_dirs.size() == directories) {
                    throw CDamaged{"more directories than it records"};
                }
                const CRow row(dirs);
                const std::int64_t id = row.Int(0, INT64_MIN, INT64_MAX, "a directory's id");
                const bool isRoot = row.IsNull(1);
                const std::int64_t parent =
                    isRoot ? 0 : row.Int(1, INT64_MIN, INT64_MAX, "a directory's parent");
                const std::string_view name = row.Blob(2, "a directory without a proper name");
                if (isRoot ? (root >= 0 || !name.empty()) : !IsEntryName(name)) {
                    throw CDamaged{isRoot ? "more than one root directory"
                                          : "a directory without a proper name"};
                }
                if (isRoot) {
                    root = static_cast<long>(m_dirs.size());
                }
                // The ids of a table come in rising order: one equal to the last one, or to the
                // root's, is given twice. A table out of order (damaged) is sorted after.
                if ((root >= 0 && !isRoot && id == m_dirs[0].id) ||
                    (!isRoot && lastId && id == *lastId)) {
                    throw CDamaged{"two directories of one id"};
                }
                if (!isRoot) {
                    idsInOrder = idsInOrder && (!lastId || id > *lastId);
                    lastId = id;
                }
                ids.emplace_back(id, static_cast<std::uint32_t>(m_dirs.size()));
                parents.emplace_back(parent, !isRoot);
                Dir& dir = m_dirs.emplace_back();
                dir.id = id;
                dir.name = m_names.size();
                dir.nameLength = static_cast<std::uint32_t>(name.size());
                m_names += name;
                dir.listed = row.IsNull(8) || row.Int(8, 0, 1,
                                                      "a directory neither listed nor "
                                                      "unlisted") == 0;
                dir.attributes = row.Attributes(3) | ATTR_DIRECTORY;
                dir.accessTime = row.Unsigned(4, "a time out of range");
                dir.creationTime = row.Unsigned(5, "a time out of range");
                dir.modificationTime = row.Unsigned(6, "a time out of range");
                dir.size = row.Unsigned(7, "a size out of range");
            }
        }
        m_names.shrink_to_fit();
        if (root != 0) {
            throw CDamaged{"no root directory"};
        }
        // The root's id first, then the others in rising order: sorted once the root's is in
        // its place.
        const auto byId = [](const std::pair<std::int64_t, std::uint32_t>& a,
                             const std::pair<std::int64_t, std::uint32_t>& b) {
            return a.first < b.first;
        };
        if (idsInOrder) {
            const auto place = std::upper_bound(ids.begin() + 1, ids.end(), ids.front(), byId);
            std::rotate(ids.begin(), ids.begin() + 1, place);
        } else {
            std::sort(ids.begin(), ids.end(), byId);
            if (std::adjacent_find(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
                    return a.first == b.first;
                }) != ids.end()) {
                throw CDamaged{"two directories of one id"};
            }
        }
        // The directory of id `id`, or m_dirs.size().
        const auto dirOfId = [&](std::int64_t id) -> std::size_t {
            const auto it = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, 0u), byId);
            return it != ids.end() && it->first == id ? it->second : m_dirs.size();
        };
        // Each directory's subdirectories in one run of m_subdirs, by name.
        m_subdirs.reserve(m_dirs.size() - 1);
        std::vector<std::uint32_t> parentOf(m_dirs.size(), 0);
        for (std::size_t d = 0; d < m_dirs.size(); ++d) {
            if (!parents[d].second) {
                continue;
            }
            const std::size_t parent = dirOfId(parents[d].first);
            if (parent == m_dirs.size() || parent == d) {
                throw CDamaged{"a directory without its parent"};
            }
            parentOf[d] = static_cast<std::uint32_t>(parent);
            m_subdirs.push_back(static_cast<std::uint32_t>(d));
        }
        if (!SortIntoSubdirRuns(m_dirs, parentOf, m_subdirs,
                                [this](const Dir& dir) { return NameOf(dir); })) {
            throw CDamaged{"a name given twice in one directory"};
        }
        // Every directory lies below the root: parents that go round in a circle do not.
        std::vector<std::uint32_t> reached{0};
        for (std::size_t i = 0; i < reached.size() && reached.size() <= m_dirs.size(); ++i) {
            const Dir& dir = m_dirs[reached[i]];
            reached.insert(reached.end(), m_subdirs.begin() + dir.firstSubdir,
                           m_subdirs.begin() + dir.firstSubdir + dir.subdirCount);
        }
        if (reached.size() != m_dirs.size()) {
            throw CDamaged{"a directory that is not below the root"};
        }
        for (const Dir& dir : m_dirs) {
            if (!dir.listed && dir.subdirCount > 0) {
                throw CDamaged{"a directory that was not listed holds entries"};
            }
        }
        if (directories != m_dirs.size()) {
            throw CDamaged{"entries are missing"};
        }

        // A connection for each of a few threads at once, opened here so that a thread with a
        // table of handles of its own still reaches the file (UsePrivateDescriptorTable, in
        // WorkerThreads.h).
        while (m_readers.size() < readers) {
            m_readers.push_back(std::make_unique<Reader>(file));
        }
        counters.Wait();
        // A count that no thread read is read here, in its turn.
        const auto rowsOf = [&](std::size_t c) -> const std::vector<CountRows::Row>& {
            if (!started[c]) {
                ReadCounts(db, kCountSql[c], mostGroups, counted[c]);
            }
            return counted[c].rows;
        };
        const auto checked = [](bool isInteger, std::int64_t value, std::int64_t min,
                                const char* what) {
            if (!isInteger || value < min) {
                throw CDamaged{what};
            }
            return value;
        };
        {
            std::vector<bool> seen(m_dirs.size(), false);
            for (const CountRows::Row& row : rowsOf(0)) {
                const std::size_t found = dirOfId(checked(row.dirIsInteger, row.dir, INT64_MIN,
                                                          "an entry without its directory"));
                if (found == m_dirs.size()) {
                    throw CDamaged{"an entry without its directory"};
                }
                if (seen[found]) {
                    throw CDamaged{"entries of one directory out of order"};
                }
                seen[found] = true;
                Dir& dir = m_dirs[found];
                const auto count = static_cast<std::uint64_t>(
                    checked(row.countIsInteger, row.count, 1, "entries"));
                if (count > entries - m_nEntries) {
                    throw CDamaged{"more entries than it records"};
                }
                dir.entryCount = static_cast<std::uint32_t>(count);  // no more than `entries`
                m_nEntries += dir.entryCount;
                if (!dir.listed) {
                    throw CDamaged{"a directory that was not listed holds entries"};
                }
            }
            if (counted[0].failure) {
                std::rethrow_exception(counted[0].failure);
            }
        }
        if (entries != m_nEntries) {
            throw CDamaged{"entries are missing"};
        }
        // Schema 2: one extra row for every directory and every entry.
        if (m_nSchema >= 2) {
            std::vector<bool> seen(m_dirs.size(), false);
            for (const CountRows::Row& row : rowsOf(1)) {
                const std::size_t found =
                    dirOfId(checked(row.dirIsInteger, row.dir, INT64_MIN, "extra of no directory"));
                if (found == m_dirs.size()) {
                    throw CDamaged{"extra of no directory"};
                }
                if (seen[found]) {
                    throw CDamaged{"extra given twice"};
                }
                seen[found] = true;
                const std::int64_t count = checked(row.countIsInteger, row.count, 1, "extra");
                const std::uint64_t expected = m_dirs[found].entryCount + 1;
                if (static_cast<std::uint64_t>(count) != expected) {
                    throw CDamaged{static_cast<std::uint64_t>(count) > expected
                                       ? "more extra rows than entries"
                                       : "extra rows are missing"};
                }
            }
            if (counted[1].failure) {
                std::rethrow_exception(counted[1].failure);
            }
            if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
                throw CDamaged{"extra rows are missing"};
            }
        }
        for (const std::unique_ptr<Reader>& reader : m_readers) {
            reader->Prepare(m_nSchema);
        }
    } catch (const CSqliteError& e) {
        error = std::string("damaged snapshot: ") +
                (e.Code() == SQLITE_INTERRUPT ? "reading it does not end" : e.what());
        return false;
    } catch (const CDamaged& e) {
        error = "damaged snapshot: " + e.reason;
        return false;
    }
    return true;
}

std::string CSnapshotFileSystem::Meta(const std::string& key) const {
    const auto it = m_meta.find(key);
    return it == m_meta.end() ? std::string() : it->second;
}

unsigned CSnapshotFileSystem::KnownLookupFields() const {
    return m_nSchema >= 2 ? kExtraFields : 0;
}

void CSnapshotFileSystem::ClearSystemFailure() {
    m_nFailure.store(0, std::memory_order_release);
}

std::string CSnapshotFileSystem::ErrorText(int error) const {
    if (error != kDamaged) {
        return IFileSystem::ErrorText(error);
    }
    std::lock_guard lock(m_failureMutex);
    return "damaged snapshot: " + m_strFailure;
}

void CSnapshotFileSystem::Damaged(const std::string& reason) const {
    std::lock_guard lock(m_failureMutex);
    if (m_nFailure.load(std::memory_order_relaxed) == 0) {
        m_strFailure = reason;
        m_nFailure.store(kDamaged, std::memory_order_release);
    }
}

CSnapshotFileSystem::Reader& CSnapshotFileSystem::LockReader(
    std::unique_lock<std::mutex>& lock) const {
    // Each thread keeps to one connection; threads beyond their number share them.
    static std::atomic<unsigned> s_nThreads{0};
    thread_local const unsigned t_nThread = s_nThreads.fetch_add(1, std::memory_order_relaxed);
    Reader& reader = *m_readers[t_nThread % m_readers.size()];
    lock = std::unique_lock(reader.mutex);
    // One directory's rows take far fewer steps than reading the whole file would.
    reader.db->LimitSteps(SnapshotStepLimit(m_nFileSize));
    return reader;
}

long CSnapshotFileSystem::FindDir(const Dir& dir, std::string_view name) const {
    const auto begin = m_subdirs.begin() + dir.firstSubdir;
    const auto end = begin + dir.subdirCount;
    const auto it = std::lower_bound(begin, end, name, [this](std::uint32_t d, std::string_view n) {
        return NameOf(m_dirs[d]) < n;
    });
    return it != end && NameOf(m_dirs[*it]) == name ? static_cast<long>(*it) : -1;
}

bool CSnapshotFileSystem::DirInfo(std::uint32_t index, unsigned fields, EntryInfo& info) const {
    const Dir& dir = m_dirs[index];
    info = EntryInfo();
    info.kind = EntryKind::Directory;
    info.attributes = dir.attributes;
    info.accessTime = dir.accessTime;
    info.creationTime = dir.creationTime;
    info.modificationTime = dir.modificationTime;
    info.size = dir.size;
    if (m_nSchema < 2 || (fields & kExtraFields) == 0) {
        return true;
    }
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    CSqliteStatement& rows = *reader.dirExtra;
    try {
        const CResetOnExit reset(rows);
        rows.Bind(1, dir.id);
        if (!rows.Step()) {
            throw CDamaged{"extra rows are missing"};
        }
        const CRow row(rows);
        if (row.Int(0, INT64_MIN, INT64_MAX, "extra of no directory") != dir.id ||
            !row.Blob(1, "extra of no entry").empty()) {
            throw CDamaged{"extra rows are missing"};
        }
        const ExtraValues values = ReadExtraValues(row, m_nSchema);
        info.mode = values.mode;
        info.owner = values.owner;
        info.group = values.group;
        info.xattrs = values.xattrs;
        info.acl = values.acl;
        info.inode = values.inode;
        info.changeTime = values.changeTime;
    } catch (const CDamaged& e) {
        Damaged(e.reason);
        return false;
    } catch (const CSqliteError& e) {
        Damaged(e.Code() == SQLITE_INTERRUPT ? "reading it does not end" : e.what());
        return false;
    }
    return true;
}

std::shared_ptr<const CSnapshotFileSystem::Listing> CSnapshotFileSystem::ListingOf(
    std::uint32_t dir) const {
    // A listing asked for again is no longer kept for its own sake: the handle that asked holds
    // it now.
    const auto claim = [this](KeptListing& kept) {
        std::shared_ptr<const Listing> listing = kept.listing.lock();
        if (listing && kept.unclaimed != m_unclaimed.end()) {
            m_nUnclaimedBytes -= listing->Held();
            m_unclaimed.erase(kept.unclaimed);  // `listing` holds it still
            kept.unclaimed = m_unclaimed.end();
        }
        return listing;
    };
    {
        std::lock_guard lock(m_listingMutex);
        if (const auto it = m_listings.find(dir); it != m_listings.end()) {
            if (std::shared_ptr<const Listing> kept = claim(it->second)) {
                return kept;
            }
        }
    }
    std::unique_ptr<Listing> read = ReadListing(m_dirs[dir]);
    if (!read) {
        return nullptr;
    }
    // Forgotten with the last handle that holds it. Declared before the lock, so that a listing
    // dropped here lets go of it after the lock is released.
    std::shared_ptr<const Listing> listing(read.release(), [this, dir](const Listing* gone) {
        delete gone;
        std::lock_guard lock(m_listingMutex);
        if (const auto it = m_listings.find(dir);
            it != m_listings.end() && it->second.listing.expired()) {
            m_listings.erase(it);
        }
    });
    std::shared_ptr<const Listing> kept;
    std::vector<std::shared_ptr<const Listing>> dropped;
    std::lock_guard lock(m_listingMutex);
    const auto [it, added] = m_listings.try_emplace(dir, KeptListing{{}, m_unclaimed.end()});
    if (!added && (kept = claim(it->second))) {
        return kept;  // read on another thread meanwhile
    }
    it->second.listing = listing;
    // The scan lists a directory and lets go of it before the pass opens it: the listings read
    // and not asked for since are kept, the newest ones as long as they take no more than
    // kUnclaimedBytes (the last one whatever its size), so that the pass finds them read.
    m_unclaimed.emplace_back(dir, listing);
    it->second.unclaimed = std::prev(m_unclaimed.end());
    m_nUnclaimedBytes += listing->Held();
    while (m_nUnclaimedBytes > kUnclaimedBytes && m_unclaimed.size() > 1) {
        auto& [oldestDir, oldest] = m_unclaimed.front();
        m_nUnclaimedBytes -= oldest->Held();
        m_listings.find(oldestDir)->second.unclaimed = m_unclaimed.end();
        dropped.push_back(std::move(oldest));
        m_unclaimed.pop_front();
    }
    return listing;
}

std::unique_ptr<CSnapshotFileSystem::Listing> CSnapshotFileSystem::ReadListing(
    const Dir& dir) const {
    auto listing = std::make_unique<Listing>();
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    try {
        listing->starts.reserve(static_cast<std::size_t>(dir.entryCount));
        // About what an entry of a file with a short name takes: the bytes grow little or not at
        // all.
        const std::size_t digestLength = DigestLength(m_hash);
        listing->bytes.reserve(static_cast<std::size_t>(dir.entryCount) * (digestLength + 56));
        CSqliteStatement& rows = *reader.entries;
        const CResetOnExit reset(rows);
        rows.Bind(1, dir.id);
        // Schema 2: the extra rows, read alongside, the directory's own (the empty name) first,
        // then one for each entry, in the same order.
        CSqliteStatement* const extra = m_nSchema >= 2 ? reader.extra.get() : nullptr;
        std::optional<CResetOnExit> resetExtra;
        const auto nextExtra = [&](std::string_view name) {
            if (!extra->Step()) {
                throw CDamaged{"extra rows are missing"};
            }
            const CRow row(*extra);
            if (row.Int(0, INT64_MIN, INT64_MAX, "extra of no directory") != dir.id) {
                throw CDamaged{"extra of no directory"};
            }
            if (row.Blob(1, "extra of no entry") != name) {
                throw CDamaged{"extra of no entry"};
            }
            return ReadExtraValues(row, m_nSchema);
        };
        if (extra) {
            resetExtra.emplace(*extra);
            extra->Bind(1, dir.id);
            nextExtra({});
        }
        while (rows.Step()) {
            if (listing->Count() == dir.entryCount) {
                throw CDamaged{"more entries than it records"};
            }
            const CRow row(rows);
            if (row.Int(0, INT64_MIN, INT64_MAX, "an entry without its directory") != dir.id) {
                throw CDamaged{"entries of one directory out of order"};
            }
            const std::string_view name = row.Blob(1, "an entry without a proper name");
            if (!IsEntryName(name) ||
                (listing->Count() > 0 && name <= listing->NameAt(listing->Count() - 1))) {
                throw CDamaged{"an entry without a proper name"};
            }
            const std::int64_t kind =
                row.Int(2, kKindFile, kKindOther, "an entry of an unknown kind");
            if (kind != kKindFile && kind != kKindLink && kind != kKindOther) {
                throw CDamaged{"an entry of an unknown kind"};
            }
            Listing::Values entry;
            entry.kind = kind == kKindFile   ? EntryKind::Regular
                         : kind == kKindLink ? EntryKind::Symlink
                                             : EntryKind::Other;
            entry.attributes = static_cast<std::uint8_t>(row.Attributes(3));
            entry.accessTime = row.Unsigned(4, "a time out of range");
            entry.creationTime = row.Unsigned(5, "a time out of range");
            entry.modificationTime = row.Unsigned(6, "a time out of range");
            entry.size = row.Unsigned(7, "a size out of range");
            const bool opens = kind != kKindOther;
            entry.error =
                row.IsNull(10)
                    ? 0
                    : static_cast<std::uint16_t>(row.Int(10, 0, opens ? kSnapshotMaxErrno : 0,
                                                         "an entry with an unknown error"));
            // A link that could be read has its target, a file its digest; nothing else has
            // either.
            std::string_view target, digest;
            const bool hasTarget = row.OptionalBlob(8, kind == kKindLink && entry.error == 0,
                                                    target, "a target of no link");
            const bool hasDigest = row.OptionalBlob(9, kind == kKindFile && entry.error == 0,
                                                    digest, "a digest of no file");
            if (kind == kKindFile && entry.error == 0 &&
                (!hasDigest || digest.size() != digestLength)) {
                throw CDamaged{"a file without its digest"};
            }
            if (kind == kKindLink && entry.error == 0 && !hasTarget) {
                throw CDamaged{"a link without its target"};
            }
            entry.name = name;
            entry.data = kind == kKindLink ? target : digest;
            if (extra) {
                const ExtraValues values = nextExtra(name);
                entry.mode = values.mode;
                entry.owner = values.owner;
                entry.group = values.group;
                entry.inode = values.inode;
                entry.changeTime = values.changeTime;
                entry.xattrs = values.xattrs;
                entry.acl = values.acl;
            }
            listing->Add(entry);
        }
        if (listing->Count() != dir.entryCount) {
            throw CDamaged{"entries are missing"};
        }
        if (extra && extra->Step()) {
            throw CDamaged{"more extra rows than entries"};
        }
        // A name stands for one entry only: none of them is a subdirectory's.
        for (std::uint32_t i = 0; i < dir.subdirCount; ++i) {
            Listing::Entry entry;
            if (listing->Find(NameOf(m_dirs[m_subdirs[dir.firstSubdir + i]]), entry)) {
                throw CDamaged{"a name given twice in one directory"};
            }
        }
    } catch (const CDamaged& e) {
        Damaged(e.reason);
        return nullptr;
    } catch (const CSqliteError& e) {
        Damaged(e.Code() == SQLITE_INTERRUPT ? "reading it does not end" : e.what());
        return nullptr;
    }
    if (listing->bytes.capacity() - listing->bytes.size() > listing->bytes.size() / 8) {
        listing->bytes.shrink_to_fit();
    }
    return listing;
}

std::unique_ptr<IDirectory> CSnapshotFileSystem::OpenRoot(const std::string& path, int& error) {
    const std::string_view wanted = WithoutTrailingSlashes(path);
    std::string_view rest;
    if (wanted == m_strRoot) {
        rest = {};
    } else {
        const std::string prefix = m_strRoot == "/" ? m_strRoot : m_strRoot + '/';
        if (!wanted.starts_with(prefix)) {
            error = ENOENT;
            return nullptr;
        }
        rest = wanted.substr(prefix.size());
    }
    std::uint32_t dir = 0;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        const long sub = FindDir(m_dirs[dir], name);
        if (sub < 0) {
            const std::shared_ptr<const Listing> listing = ListingOf(dir);
            Listing::Entry entry;
            error = !listing ? kDamaged : listing->Find(name, entry) ? ENOTDIR : ENOENT;
            return nullptr;
        }
        dir = static_cast<std::uint32_t>(sub);
    }
    return std::make_unique<CDirectory>(*this, dir);
}

}  // namespace brindlemark
