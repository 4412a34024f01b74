#include "CDigestReuse.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "CSnapshotFileSystem.h"
#include "CSqlite.h"
#include "CWorkerPool.h"
#include "ContentHash.h"
#include "SnapshotFormat.h"
#include "SubdirRuns.h"
#include "platform/Processors.h"

namespace brindlemark {

namespace {

// A 64-bit hash of `text` under `seed` (FNV-1a, then a finaliser that spreads every bit), the
// same on every platform, so that a seed picks the same sample everywhere.
std::uint64_t SeededHash(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

constexpr std::uint64_t kSampleScale = 1'000'000;

// The threads that read the rows, and the ranges of directories they share out.
constexpr unsigned kMaxThreads = 8;
constexpr std::size_t kRangesPerThread = 4;

// The file is not as a snapshot writes it, where the rows do not say which directory is meant:
// it gives nothing.
struct CBadFile {};
// A row is not as a snapshot writes it: its directory gives nothing.
struct CBadRow {};

}  // namespace

// A statement that reads rows of the old snapshot. The rows are many: each value is read once,
// through SQLite's value interface (the connection is used on one thread only).
class CDigestReuse::CRows {
public:
    // Prepares `sql` on `db`. Throws CSqliteError.
    CRows(CSqliteDb& db, const char* sql) : m_db(db.Handle()) {
        const int rc = sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw CSqliteError(rc & 0xFF, sqlite3_errmsg(m_db));
        }
    }
    ~CRows() { sqlite3_finalize(m_stmt); }
    CRows(const CRows&) = delete;
    CRows& operator=(const CRows&) = delete;

    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void BindText(int index, std::string_view text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    // True when a row is at hand, false when the statement is done. Throws CSqliteError.
    bool Step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw CSqliteError(rc & 0xFF, sqlite3_errmsg(m_db));
    }
    void Reset() { sqlite3_reset(m_stmt); }
    sqlite3_value* Value(int i) const { return sqlite3_column_value(m_stmt, i); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// The checked values of a row at hand: each throws CBadRow when the column does not hold what
// a snapshot writes there.
class CDigestReuse::CValues {
public:
    explicit CValues(const CRows& row) : m_row(row) {}

    std::int64_t Int(int i, std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX) const {
        sqlite3_value* const value = m_row.Value(i);
        if (sqlite3_value_type(value) != SQLITE_INTEGER) {
            throw CBadRow{};
        }
        const std::int64_t n = sqlite3_value_int64(value);
        if (n < min || n > max) {
            throw CBadRow{};
        }
        return n;
    }
    // Any integer, as the unsigned value it was written from.
    std::uint64_t Unsigned(int i) const { return static_cast<std::uint64_t>(Int(i)); }
    // Attribute bits, only those a snapshot keeps.
    std::uint8_t Attributes(int i) const {
        const std::int64_t bits = Int(i, 0, kRecordedAttributes);
        if ((static_cast<std::uint64_t>(bits) & ~std::uint64_t{kRecordedAttributes}) != 0) {
            throw CBadRow{};
        }
        return static_cast<std::uint8_t>(bits);
    }
    std::string_view Blob(int i) const {
        std::string_view bytes;
        if (!OptionalBlob(i, true, bytes)) {
            throw CBadRow{};
        }
        return bytes;
    }
    // A blob, or NULL, when `allowed`; NULL otherwise. Whether there is a value.
    bool OptionalBlob(int i, bool allowed, std::string_view& bytes) const {
        sqlite3_value* const value = m_row.Value(i);
        const int type = sqlite3_value_type(value);
        bytes = {};
        if (type == SQLITE_NULL) {
            return false;
        }
        if (!allowed || type != SQLITE_BLOB) {
            throw CBadRow{};
        }
        const void* data = sqlite3_value_blob(value);
        const int length = sqlite3_value_bytes(value);
        if (length > 0 && !data) {
            throw std::bad_alloc();
        }
        bytes = std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return true;
    }
    bool IsNull(int i) const { return sqlite3_value_type(m_row.Value(i)) == SQLITE_NULL; }
    // Text, else empty.
    std::string_view Text(int i) const {
        sqlite3_value* const value = m_row.Value(i);
        if (sqlite3_value_type(value) != SQLITE_TEXT) {
            return {};
        }
        const unsigned char* text = sqlite3_value_text(value);
        const int length = sqlite3_value_bytes(value);
        if (!text) {
            throw std::bad_alloc();
        }
        return std::string_view(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(length));
    }

private:
    const CRows& m_row;
};

// An entry of the old snapshot with its extra row. Its bytes lie together in its part: its name,
// its digest or target, its extended attributes and its ACL.
struct CDigestReuse::Row {
    std::uint64_t offset;
    std::uint32_t nameLength;
    std::uint32_t dataLength;
    std::uint32_t xattrsLength;
    std::uint32_t aclLength;
    std::uint64_t accessTime;
    std::uint64_t creationTime;
    std::uint64_t modificationTime;
    std::uint64_t size;
    std::uint64_t inode;
    std::uint64_t changeTime;
    std::uint32_t owner;
    std::uint32_t group;
    std::uint16_t mode;
    std::uint16_t error;  // at most kSnapshotMaxErrno
    std::uint8_t attributes;
    std::uint8_t kind;  // kKindFile, kKindLink or kKindOther
};

// The entries of a range of directories, as one thread read them: each directory's in one run
// of `rows`, by name.
struct CDigestReuse::Part {
    std::string bytes;
    std::vector<Row> rows;

    std::string_view Name(const Row& row) const {
        return std::string_view(bytes).substr(row.offset, row.nameLength);
    }
    std::string_view Data(const Row& row) const {
        return std::string_view(bytes).substr(row.offset + row.nameLength, row.dataLength);
    }
    std::string_view Xattrs(const Row& row) const {
        return std::string_view(bytes).substr(row.offset + row.nameLength + row.dataLength,
                                              row.xattrsLength);
    }
    std::string_view Acl(const Row& row) const {
        return std::string_view(bytes).substr(
            row.offset + row.nameLength + row.dataLength + row.xattrsLength, row.aclLength);
    }
};

// A directory of the old snapshot: its own row and extra row, its subdirectories
// (m_subdirs[firstSubdir, firstSubdir + subdirCount)) and its entries
// (m_parts[part].rows[firstRow, firstRow + rowCount)).
struct CDigestReuse::Dir {
    std::int64_t id = 0;
    std::uint64_t name = 0;  // in m_names
    std::uint32_t nameLength = 0;
    std::uint32_t firstSubdir = 0;
    std::uint32_t subdirCount = 0;
    std::uint32_t part = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t rowCount = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t changeTime = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint16_t mode = 0;
    std::uint8_t attributes = 0;
    bool listed = false;
    bool read = false;      // its entries were come to
    bool hasExtra = false;  // its own extra row was read
    bool bad = false;       // a row of it is not as a snapshot writes it: it gives nothing
    std::string xattrs;
    std::string acl;
};

std::string_view CDigestReuse::NameOf(const Dir& dir) const {
    return std::string_view(m_names).substr(dir.name, dir.nameLength);
}

// What the threads that read the old snapshot share.
struct CDigestReuse::Loading {
    std::string file;
    std::uint64_t fileSize = 0;
    // Never more rows than the snapshot's counts record, which its reader found it to hold.
    std::uint64_t maxDirs = 0;
    std::uint64_t maxEntries = 0;
    std::size_t digestLength = 0;
    HashAlgorithm hash = HashAlgorithm::Xxh3_128;
    unsigned threads = 0;      // the threads to read on, where Use reads
    bool read = false;         // every row was read
    bool outOfMemory = false;  // memory ran out while they were read
    std::unordered_map<std::int64_t, std::uint32_t> index;  // a directory's id to its place
    std::vector<std::uint32_t> byId;                        // the directories by id
    std::size_t ranges = 0;  // byId is read in that many ranges, one a part
    alignas(64) std::atomic<std::size_t> nextRange{0};
    alignas(64) std::atomic<std::uint64_t> entryRows{0};
    std::atomic<std::uint64_t> extraRows{0};
    alignas(64) std::atomic<bool> failed{false};  // a thread gave up: the others stop too
};

namespace {

// A connection to an old snapshot, for the thread that opens it.
std::unique_ptr<CSqliteDb> OpenOld(const std::string& file, std::uint64_t fileSize) {
    auto db = std::make_unique<CSqliteDb>(file, CSqliteDb::Mode::ReadUntrusted);
    db->LimitLength(kSnapshotMaxValueBytes);
    db->LimitSteps(SnapshotStepLimit(fileSize));
    // The rows are read in the order of their pages: a small cache holds the pages above them,
    // and once it is full, reading takes no more memory (which every connection would take
    // under SQLite's one lock of its allocator).
    db->Exec("PRAGMA cache_size = -256");
    return db;
}

// The directory and name of the row at hand of a statement that reads entry or extra by ranges
// of directory ids.
struct RowKey {
    bool valid = false;  // false: no row (the statement is done)
    std::int64_t id = 0;
    std::uint32_t dir = 0;
    std::string_view name;

    bool operator<(const RowKey& other) const {
        return id != other.id ? id < other.id : name < other.name;
    }
};

}  // namespace

CDigestReuse::CDigestReuse(const std::string& file, const Settings& settings, unsigned threads)
    : m_loading(std::make_unique<Loading>()), m_nSeed(settings.seed) {
    const double percent = std::clamp(settings.samplePercent, 0.0, 100.0);
    m_nSampleBelow = static_cast<std::uint64_t>(std::llround(percent * (kSampleScale / 100)));
    m_loading->file = file;
    if (threads == 0) {
        threads = std::clamp(UsableProcessorCount(), 1u, kMaxThreads);
    }
    if (!m_reading.Start([this, threads](unsigned) { Load(threads); })) {
        // No thread to be had: Use reads it.
        m_loading->threads = threads;
    }
}

CDigestReuse::CDigestReuse(const CSnapshotFileSystem& old, const std::string& file,
                           HashAlgorithm hash, const Settings& settings, unsigned threads)
    : CDigestReuse(file, settings, threads) {
    Use(old, hash);
}

CDigestReuse::~CDigestReuse() {
    if (m_reading.Size() > 0) {
        m_loading->failed.store(true, std::memory_order_relaxed);
        m_reading.Join();
    }
}

void CDigestReuse::Use(const CSnapshotFileSystem& old, HashAlgorithm hash) {
    if (m_reading.Size() > 0) {
        m_reading.Join();
    } else if (m_loading->threads != 0) {
        Load(m_loading->threads);
    }
    const std::unique_ptr<Loading> loading = std::move(m_loading);
    if (loading->outOfMemory) {
        throw std::bad_alloc();
    }
    m_nSchema = old.Schema();
    if (old.Schema() < 3) {
        m_strUnusable = "it is a snapshot of schema " + std::to_string(old.Schema()) +
                        ", which records no inode numbers and change times";
    } else if (old.Hash() != hash) {
        m_strUnusable = "its digests are " + std::string(HashName(old.Hash())) + ", not " +
                        std::string(HashName(hash));
    }
    // The rows read are those of the file the reader opened: of its schema and digests, as
    // many as it found.
    if (!m_strUnusable.empty() || !loading->read || loading->hash != hash ||
        loading->maxDirs != old.Directories() || loading->maxEntries != old.Entries()) {
        m_dirs.clear();
        m_subdirs.clear();
        m_parts.clear();
        m_byKey.clear();
        m_bWhole = false;
    }
}

void CDigestReuse::Load(unsigned threads) {
    try {
        ReadAll(threads);
        m_loading->read = true;
    } catch (const CBadFile&) {
    } catch (const CSqliteError&) {
    } catch (const std::bad_alloc&) {
        m_loading->outOfMemory = true;
    } catch (const std::exception&) {
        // Nothing read, nothing reused: every file is read.
    }
}

void CDigestReuse::ReadFacts(CSqliteDb& db) {
    Loading& loading = *m_loading;
    // The tables read, as this program makes them: anything else may be no table at all.
    std::vector<std::string_view> statements;
    std::string_view rest = kSnapshotSchemaSql;
    for (std::size_t end; (end = rest.find(';')) != std::string_view::npos;
         rest = rest.substr(end + 1)) {
        statements.push_back(rest.substr(0, end));
    }
    const std::pair<const char*, std::size_t> tables[] = {
        {"meta", 0}, {"dir", 1}, {"entry", 2}, {"extra", 4}};
    {
        CRows objects(db, "SELECT type, sql FROM sqlite_schema WHERE name = ?1");
        for (const auto& [name, statement] : tables) {
            objects.BindText(1, name);
            const CValues row(objects);
            if (!objects.Step() || row.Text(0) != "table" ||
                row.Text(1) != statements.at(statement) || objects.Step()) {
                throw CBadFile{};
            }
            objects.Reset();
        }
    }
    // The facts that bound and check the reading: the schema, the digest, the counts.
    CRows facts(db, "SELECT key, value FROM meta WHERE key IN (?1, ?2, ?3, ?4)");
    facts.BindText(1, meta::kSchema);
    facts.BindText(2, meta::kHash);
    facts.BindText(3, meta::kDirectories);
    facts.BindText(4, meta::kEntries);
    const auto count = [](std::string_view text) {
        std::uint64_t value = 0;
        if (text.empty() || text[0] == '+' ||
            std::from_chars(text.data(), text.data() + text.size(), value).ptr !=
                text.data() + text.size()) {
            throw CBadFile{};
        }
        return value;
    };
    unsigned found = 0;
    std::uint64_t schema = 0;
    while (facts.Step()) {
        const CValues row(facts);
        const std::string_view key = row.Text(0), value = row.Text(1);
        ++found;
        if (key == meta::kSchema) {
            schema = count(value);
        } else if (key == meta::kHash) {
            const std::optional<HashAlgorithm> hash = HashByName(value);
            if (!hash || HashName(*hash) != value) {
                throw CBadFile{};
            }
            loading.hash = *hash;
        } else if (key == meta::kDirectories) {
            loading.maxDirs = count(value);
        } else {
            loading.maxEntries = count(value);
        }
    }
    if (found != 4 || schema != static_cast<std::uint64_t>(kSnapshotSchema)) {
        throw CBadFile{};
    }
    loading.digestLength = DigestLength(loading.hash);
}

void CDigestReuse::ReadAll(unsigned threads) {
    Loading& loading = *m_loading;
    struct stat st {};
    if (::stat(loading.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw CBadFile{};
    }
    loading.fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::unique_ptr<CSqliteDb> first = OpenOld(loading.file, loading.fileSize);
    ReadFacts(*first);
    ReadDirectories(*first, loading);

    // The entries and extra rows, by ranges of directory ids, on a few threads that each read
    // with a connection of their own.
    loading.byId.resize(m_dirs.size());
    for (std::size_t d = 0; d < m_dirs.size(); ++d) {
        loading.byId[d] = static_cast<std::uint32_t>(d);
    }
    std::sort(loading.byId.begin(), loading.byId.end(),
              [this](std::uint32_t a, std::uint32_t b) { return m_dirs[a].id < m_dirs[b].id; });
    loading.ranges = std::min<std::size_t>(m_dirs.size(), std::size_t{threads} * kRangesPerThread);
    m_parts.resize(loading.ranges);
    const auto worker = [&](std::size_t t) {
        try {
            std::unique_ptr<CSqliteDb> own;
            CSqliteDb& db = t == 0 ? *first : *(own = OpenOld(loading.file, loading.fileSize));
            CRows entries(db,
                          "SELECT dir, name, kind, attributes, atime, ctime, mtime,"
                          " size, target, digest, error FROM entry"
                          " WHERE dir BETWEEN ?1 AND ?2 ORDER BY dir, name");
            CRows extra(db,
                        "SELECT dir, name, mode, owner, grp, xattrs, acl, ino, changed"
                        " FROM extra WHERE dir BETWEEN ?1 AND ?2 ORDER BY dir, name");
            for (std::size_t r; !loading.failed.load(std::memory_order_relaxed) &&
                                (r = loading.nextRange.fetch_add(1)) < loading.ranges;) {
                ReadRange(loading, entries, extra, r);
            }
        } catch (...) {
            loading.failed.store(true, std::memory_order_relaxed);
            throw;
        }
    };
    const std::atomic<bool> noCancel{false};
    CWorkerPool pool(noCancel);
    pool.RunParts(std::min<std::size_t>(threads, loading.ranges), worker);

    // Each directory holds the rows its count says, its own extra row, and no entry of a
    // subdirectory's name; one not listed holds nothing.
    bool whole = loading.entryRows.load() == loading.maxEntries;
    for (Dir& dir : m_dirs) {
        dir.bad = dir.bad || !dir.hasExtra || (!dir.listed && dir.rowCount != 0);
        const Part& part = m_parts[dir.part];
        const auto rows = part.rows.begin() + dir.firstRow;
        for (std::uint32_t s = 0; s < dir.subdirCount && !dir.bad; ++s) {
            const std::string_view name = NameOf(m_dirs[m_subdirs[dir.firstSubdir + s]]);
            const auto it = std::lower_bound(
                rows, rows + dir.rowCount, name,
                [&part](const Row& row, std::string_view n) { return part.Name(row) < n; });
            dir.bad = it != rows + dir.rowCount && part.Name(*it) == name;
        }
        whole = whole && !dir.bad;
        m_nRows += dir.rowCount;
    }
    m_bWhole = whole;
}

void CDigestReuse::ReadDirectories(CSqliteDb& db, Loading& loading) {
    // In the order of their ids, which may be any integers; then the root first. A row that is
    // not as a snapshot writes it leaves the tree's shape unknown.
    std::vector<std::int64_t> parents;
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(loading.maxDirs, 1 << 20));
    m_dirs.reserve(most);
    parents.reserve(most);
    loading.index.reserve(most);
    std::size_t root = SIZE_MAX;
    CRows dirs(db,
               "SELECT id, parent, name, attributes, atime, ctime, mtime, size, unlisted FROM dir");
    while (dirs.Step()) {
        if (m_dirs.size() == loading.maxDirs) {
            throw CBadFile{};
        }
        try {
            const CValues row(dirs);
            Dir dir;
            dir.id = row.Int(0);
            const bool isRoot = row.IsNull(1);
            if (isRoot && root != SIZE_MAX) {
                throw CBadRow{};  // another root
            }
            root = isRoot ? m_dirs.size() : root;
            parents.push_back(isRoot ? 0 : row.Int(1));
            const std::string_view name = row.Blob(2);
            if (isRoot ? !name.empty() : !IsEntryName(name)) {
                throw CBadRow{};
            }
            dir.name = m_names.size();
            dir.nameLength = static_cast<std::uint32_t>(name.size());
            m_names += name;
            dir.attributes = row.Attributes(3);
            dir.accessTime = row.Unsigned(4);
            dir.creationTime = row.Unsigned(5);
            dir.modificationTime = row.Unsigned(6);
            dir.size = row.Unsigned(7);
            dir.listed = row.IsNull(8) || row.Int(8, 0, 1) == 0;
            if (!loading.index.emplace(dir.id, static_cast<std::uint32_t>(m_dirs.size())).second) {
                throw CBadRow{};
            }
            m_dirs.push_back(std::move(dir));
        } catch (const CBadRow&) {
            throw CBadFile{};
        }
    }
    if (root == SIZE_MAX) {
        throw CBadFile{};
    }
    if (root != 0) {
        std::swap(m_dirs[0], m_dirs[root]);
        std::swap(parents[0], parents[root]);
        loading.index[m_dirs[0].id] = 0;
        loading.index[m_dirs[root].id] = static_cast<std::uint32_t>(root);
    }
    // Each directory's subdirectories in one run of m_subdirs, by name, each name once.
    std::vector<std::uint32_t> parentOf(m_dirs.size(), 0);
    for (std::size_t d = 1; d < m_dirs.size(); ++d) {
        const auto parent = loading.index.find(parents[d]);
        if (parent == loading.index.end() || parent->second == d) {
            throw CBadFile{};
        }
        parentOf[d] = parent->second;
        m_subdirs.push_back(static_cast<std::uint32_t>(d));
    }
    if (!SortIntoSubdirRuns(m_dirs, parentOf, m_subdirs,
                            [this](const Dir& dir) { return NameOf(dir); })) {
        throw CBadFile{};
    }
    // The keys, from the root down; a directory whose parents go round in a circle is never
    // reached.
    std::vector<std::pair<std::size_t, std::size_t>> keys(m_dirs.size());  // in m_keys
    std::vector<std::uint32_t> reached{0};
    for (std::size_t i = 0; i < reached.size() && reached.size() <= m_dirs.size(); ++i) {
        const Dir& dir = m_dirs[reached[i]];
        for (std::uint32_t s = 0; s < dir.subdirCount; ++s) {
            const std::uint32_t sub = m_subdirs[dir.firstSubdir + s];
            std::string key = m_keys.substr(keys[reached[i]].first, keys[reached[i]].second);
            key.append(NameOf(m_dirs[sub])).append(1, '/');
            keys[sub] = {m_keys.size(), key.size()};
            m_keys += key;
            reached.push_back(sub);
        }
    }
    if (reached.size() != m_dirs.size()) {
        throw CBadFile{};
    }
    m_byKey.reserve(m_dirs.size());
    for (std::size_t d = 0; d < m_dirs.size(); ++d) {
        m_byKey.emplace(std::string_view(m_keys).substr(keys[d].first, keys[d].second),
                        static_cast<std::uint32_t>(d));
    }
}

void CDigestReuse::ReadRange(Loading& loading, CRows& entries, CRows& extra, std::size_t r) {
    const std::size_t begin = loading.byId.size() * r / loading.ranges;
    const std::size_t end = loading.byId.size() * (r + 1) / loading.ranges;
    const std::int64_t low = m_dirs[loading.byId[begin]].id;
    const std::int64_t high = m_dirs[loading.byId[end - 1]].id;
    Part& part = m_parts[r];
    // Resets the statements however the range ends.
    struct Reset {
        CRows& a;
        CRows& b;
        ~Reset() {
            a.Reset();
            b.Reset();
        }
    } reset{entries, extra};
    entries.Bind(1, low);
    entries.Bind(2, high);
    extra.Bind(1, low);
    extra.Bind(2, high);
    // The directory and name of a row: nothing of the file can be trusted unless both are as a
    // snapshot writes them.
    // The rows read, counted into the shared counts every so often: never many more than the
    // counts record.
    struct Counted {
        std::atomic<std::uint64_t>& shared;
        std::uint64_t most;
        std::uint64_t rows = 0;
        void Add() {
            if ((++rows & 0x3FF) == 0) {
                Flush();
            }
        }
        void Flush() {
            if (shared.fetch_add(rows, std::memory_order_relaxed) + rows > most) {
                throw CBadFile{};
            }
            rows = 0;
        }
    };
    Counted entryRows{loading.entryRows, loading.maxEntries};
    Counted extraRows{loading.extraRows, loading.maxEntries + loading.maxDirs};
    // The directory and name of a row: nothing of the file can be trusted unless both are as a
    // snapshot writes them.
    std::int64_t lastId = 0;
    std::uint32_t lastDir = UINT32_MAX;
    const auto step = [&](CRows& rows, Counted& counted) {
        RowKey key;
        if (!rows.Step()) {
            return key;
        }
        counted.Add();
        sqlite3_value* const id = rows.Value(0);
        sqlite3_value* const name = rows.Value(1);
        if (sqlite3_value_type(id) != SQLITE_INTEGER || sqlite3_value_type(name) != SQLITE_BLOB) {
            throw CBadFile{};
        }
        key.id = sqlite3_value_int64(id);
        if (lastDir == UINT32_MAX || key.id != lastId) {
            const auto found = loading.index.find(key.id);
            if (found == loading.index.end() || key.id < low || key.id > high) {
                throw CBadFile{};
            }
            lastId = key.id;
            lastDir = found->second;
        }
        key.dir = lastDir;
        const void* bytes = sqlite3_value_blob(name);
        const int length = sqlite3_value_bytes(name);
        if (length > 0 && !bytes) {
            throw std::bad_alloc();
        }
        key.name =
            std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
        key.valid = true;
        return key;
    };
    const auto nextEntry = [&] { return step(entries, entryRows); };
    const auto nextExtra = [&] { return step(extra, extraRows); };
    part.rows.reserve(static_cast<std::size_t>(loading.maxEntries / loading.ranges));
    RowKey entry = nextEntry(), more = nextExtra();
    std::uint32_t current = UINT32_MAX;  // the directory whose entries are being read
    while ((entry.valid || more.valid) && !loading.failed.load(std::memory_order_relaxed)) {
        if (entry.valid && entry.dir != current) {
            // The entries of one directory lie together, as the key orders them.
            current = entry.dir;
            Dir& dir = m_dirs[current];
            if (dir.read) {
                throw CBadFile{};
            }
            dir.read = true;
            dir.part = static_cast<std::uint32_t>(r);
            dir.firstRow = static_cast<std::uint32_t>(part.rows.size());
        }
        if (more.valid && (!entry.valid || more < entry)) {
            // An extra row without an entry: the directory's own, or one too many.
            Dir& dir = m_dirs[more.dir];
            if (!more.name.empty() || dir.hasExtra) {
                dir.bad = true;
            } else {
                try {
                    const CValues row(extra);
                    dir.mode = static_cast<std::uint16_t>(row.Int(2, 0, 07777));
                    dir.owner = static_cast<std::uint32_t>(row.Int(3, 0, UINT32_MAX));
                    dir.group = static_cast<std::uint32_t>(row.Int(4, 0, UINT32_MAX));
                    dir.xattrs = row.Blob(5);
                    dir.acl = row.Blob(6);
                    dir.inode = row.Unsigned(7);
                    dir.changeTime = row.Unsigned(8);
                    dir.hasExtra = true;
                } catch (const CBadRow&) {
                    dir.bad = true;
                }
            }
            more = nextExtra();
            continue;
        }
        Dir& dir = m_dirs[entry.dir];
        if (!more.valid || entry < more) {
            dir.bad = true;  // an entry without its extra row
            entry = nextEntry();
            continue;
        }
        try {
            const CValues row(entries), values(extra);
            const std::string_view name = entry.name;
            if (!IsEntryName(name) || (dir.rowCount != 0 && name <= part.Name(part.rows.back()))) {
                throw CBadRow{};
            }
            Row out{};
            out.kind = static_cast<std::uint8_t>(row.Int(2, kKindFile, kKindOther));
            if (out.kind != kKindFile && out.kind != kKindLink && out.kind != kKindOther) {
                throw CBadRow{};
            }
            out.attributes = row.Attributes(3);
            out.accessTime = row.Unsigned(4);
            out.creationTime = row.Unsigned(5);
            out.modificationTime = row.Unsigned(6);
            out.size = row.Unsigned(7);
            const bool opens = out.kind != kKindOther;
            out.error =
                row.IsNull(10)
                    ? 0
                    : static_cast<std::uint16_t>(row.Int(10, 0, opens ? kSnapshotMaxErrno : 0));
            // A link that could be read has its target, a file its digest; nothing else has
            // either.
            std::string_view target, digest;
            const bool hasTarget =
                row.OptionalBlob(8, out.kind == kKindLink && out.error == 0, target);
            const bool hasDigest =
                row.OptionalBlob(9, out.kind == kKindFile && out.error == 0, digest);
            if (out.kind == kKindFile && out.error == 0 &&
                (!hasDigest || digest.size() != loading.digestLength)) {
                throw CBadRow{};
            }
            if (out.kind == kKindLink && out.error == 0 && !hasTarget) {
                throw CBadRow{};
            }
            out.mode = static_cast<std::uint16_t>(values.Int(2, 0, 07777));
            out.owner = static_cast<std::uint32_t>(values.Int(3, 0, UINT32_MAX));
            out.group = static_cast<std::uint32_t>(values.Int(4, 0, UINT32_MAX));
            const std::string_view xattrs = values.Blob(5), acl = values.Blob(6);
            out.inode = values.Unsigned(7);
            out.changeTime = values.Unsigned(8);
            const std::string_view data = out.kind == kKindLink ? target : digest;
            out.offset = part.bytes.size();
            out.nameLength = static_cast<std::uint32_t>(name.size());
            out.dataLength = static_cast<std::uint32_t>(data.size());
            out.xattrsLength = static_cast<std::uint32_t>(xattrs.size());
            out.aclLength = static_cast<std::uint32_t>(acl.size());
            part.bytes.append(name).append(data).append(xattrs).append(acl);
            part.rows.push_back(out);
            ++dir.rowCount;
        } catch (const CBadRow&) {
            dir.bad = true;
        }
        entry = nextEntry();
        more = nextExtra();
    }
    entryRows.Flush();
    extraRows.Flush();
}

const CDigestReuse::Row* CDigestReuse::Match(std::string_view key, std::string_view name,
                                             const EntryInfo& info, const Part*& in) const {
    if (m_dirs.empty() || info.inode == 0 || info.changeTime == 0) {
        return nullptr;
    }
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end()) {
        return nullptr;
    }
    const Dir& dir = m_dirs[found->second];
    if (dir.bad) {
        return nullptr;
    }
    const Part& part = m_parts[dir.part];
    const auto begin = part.rows.begin() + dir.firstRow, end = begin + dir.rowCount;
    const auto it = std::lower_bound(begin, end, name, [&part](const Row& row, std::string_view n) {
        return part.Name(row) < n;
    });
    if (it == end || part.Name(*it) != name) {
        return nullptr;
    }
    // Only a file whose digest was recorded, with the stamps known when it was recorded.
    const Row& file = *it;
    if (file.kind != kKindFile || file.error != 0 || file.inode == 0 || file.changeTime == 0) {
        return nullptr;
    }
    const bool same = info.size == file.size && info.modificationTime == file.modificationTime &&
                      info.changeTime == file.changeTime && info.inode == file.inode;
    in = &part;
    return same ? &file : nullptr;
}

bool CDigestReuse::Sampled(std::string_view path) const {
    return SeededHash(path, m_nSeed) % kSampleScale < m_nSampleBelow;
}

bool CDigestReuse::Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
                         std::string& digest) {
    const Part* part = nullptr;
    const Row* file = Match(key, name, info, part);
    if (!file) {
        return false;
    }
    if (m_nSampleBelow != 0) {
        std::string path(key);
        path += name;
        if (Sampled(path)) {
            return false;
        }
    }
    digest = part->Data(*file);
    m_nReused.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CDigestReuse::Read(std::string_view key, std::string_view name, const EntryInfo& before,
                        const EntryInfo* after, const std::string& digest) {
    if (m_nSampleBelow == 0) {
        return;
    }
    // Only a file of the sample is read while it still matches; one that changed while it was
    // read has a reason of its own to differ.
    const Part* part = nullptr;
    const Row* file = Match(key, name, before, part);
    if (!file || !after || !Match(key, name, *after, part)) {
        return;
    }
    m_nChecked.fetch_add(1, std::memory_order_relaxed);
    if (digest != part->Data(*file)) {
        std::string path(key);
        path += name;
        std::lock_guard lock(m_mutex);
        m_mismatches.push_back(std::move(path));
    }
}

namespace {

// What the snapshot writes of `info`, against what the old one holds. A value of the old file
// that a snapshot could not have written (extended attributes that are no list) is never equal
// to one that is recorded.
template <class Old>
bool SameInfo(const EntryInfo& info, const Old& old, std::string_view xattrs,
              std::string_view acl) {
    return (info.attributes & kRecordedAttributes) == old.attributes &&
           info.accessTime == old.accessTime && info.creationTime == old.creationTime &&
           info.modificationTime == old.modificationTime && info.size == old.size &&
           (info.mode & 07777) == old.mode && info.owner == old.owner && info.group == old.group &&
           info.xattrs == xattrs && info.acl == acl && info.inode == old.inode &&
           info.changeTime == old.changeTime;
}

// The directories of a tree that one thread of the check compares at a time.
constexpr std::size_t kDirsPerTurn = 32;

}  // namespace

bool CDigestReuse::RecordsTree(const RecordedTree& tree, unsigned threads) const {
    if (!m_bWhole || m_nSchema != kSnapshotSchema || tree.empty()) {
        return false;
    }
    // The directories, name for name, from the root down; each pair's own row and entries then
    // on a few threads (the tree's entries lie all over memory: reaching them takes the time).
    std::vector<std::pair<std::size_t, std::uint32_t>> pairs{{0, 0}};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [t, d] = pairs[i];
        const RecordedDir& recorded = tree[t];
        const Dir& dir = m_dirs[d];
        std::uint32_t s = 0;
        for (const std::size_t sub : recorded.subdirs) {
            if (tree[sub].gone) {
                continue;
            }
            if (s == dir.subdirCount) {
                return false;
            }
            const std::uint32_t old = m_subdirs[dir.firstSubdir + s++];
            if (tree[sub].name != NameOf(m_dirs[old])) {
                return false;
            }
            pairs.emplace_back(sub, old);
        }
        if (s != dir.subdirCount) {
            return false;
        }
    }
    if (pairs.size() != m_dirs.size()) {
        return false;
    }
    // The same entries, name for name, in the same (byte) order.
    const auto sameDir = [&](const RecordedDir& recorded, const Dir& dir) {
        if (recorded.gone || recorded.listed != dir.listed ||
            !SameInfo(recorded.info, dir, dir.xattrs, dir.acl)) {
            return false;
        }
        const Part& part = m_parts[dir.part];
        std::uint32_t r = 0;
        for (const RecordedEntry& entry : recorded.entries) {
            if (entry.gone) {
                continue;
            }
            if (r == dir.rowCount) {
                return false;
            }
            const Row& row = part.rows[dir.firstRow + r++];
            const std::uint8_t kind = KindCode(entry.info.kind);
            if (entry.name != part.Name(row) || kind != row.kind ||
                entry.error != static_cast<int>(row.error) ||
                !SameInfo(entry.info, row, part.Xattrs(row), part.Acl(row))) {
                return false;
            }
            if (entry.error == 0 && ((kind == kKindFile && entry.digest != part.Data(row)) ||
                                     (kind == kKindLink && entry.target != part.Data(row)))) {
                return false;
            }
        }
        return r == dir.rowCount;
    };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> differs{false};
    const auto check = [&](std::size_t) {
        for (std::size_t begin; !differs.load(std::memory_order_relaxed) &&
                                (begin = next.fetch_add(kDirsPerTurn)) < pairs.size();) {
            const std::size_t end = std::min(begin + kDirsPerTurn, pairs.size());
            for (std::size_t i = begin; i < end; ++i) {
                if (!sameDir(tree[pairs[i].first], m_dirs[pairs[i].second])) {
                    differs.store(true, std::memory_order_relaxed);
                    return;
                }
            }
        }
    };
    if (threads == 0) {
        threads = std::clamp(UsableProcessorCount(), 1u, kMaxThreads);
    }
    const std::atomic<bool> noCancel{false};
    CWorkerPool pool(noCancel);
    pool.RunParts(std::min<std::size_t>(threads, pairs.size() / kDirsPerTurn + 1), check);
    return !differs.load();
}

std::uint64_t CDigestReuse::Directories() const {
    return m_dirs.size();
}

std::vector<std::string> CDigestReuse::Mismatches() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> sorted = m_mismatches;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace brindlemark
