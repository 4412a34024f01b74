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
#include <unordered_map>

#include "CSqlite.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"

namespace brindlemark {

namespace {

// A recorded file: no bytes, the digest of its content.
class CDigestReader : public IFileReader {
public:
    CDigestReader(HashAlgorithm hash, std::string_view digest) : m_hash(hash), m_digest(digest) {}
    long Read(char*, std::size_t) override { return -ENODATA; }
    bool RecordedDigest(HashAlgorithm& algorithm, std::string& digest) const override {
        algorithm = m_hash;
        digest = m_digest;
        return true;
    }

private:
    HashAlgorithm m_hash;
    std::string m_digest;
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

// True for a name that can stand for one entry of a directory.
bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The snapshot does not hold what it should: the message of Load.
struct CDamaged {
    std::string reason;
};

// Bounds on what a snapshot file may make the reader do. A snapshot comes from anywhere, so
// every value is checked as it is read and no row is read beyond the counts it records.
//
// The longest string or blob read: names, link targets and the facts of meta (exclude
// patterns included) are far shorter.
constexpr int kMaxValueBytes = 64 << 20;
// The most rows of meta: this program writes ten.
constexpr std::uint64_t kMaxFacts = 1000;
// The steps of SQLite's virtual machine that reading a file may take: a fixed allowance for
// opening it and a number per byte of the file far above what the tables it can hold need
// (reading a snapshot takes about a fifth of a step per byte, and no row takes two), so that a file
// which does not let a statement end (a damaged b-tree SQLite does not see through) is an error,
// not a hang.
constexpr std::uint64_t kBaseSteps = 10'000'000;
constexpr std::uint64_t kStepsPerByte = 16;

// The largest error number a snapshot may record for an entry.
constexpr std::int64_t kMaxErrno = 4095;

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
        if (!m_row.IsInteger(i) || m_row.Int(i) < min || m_row.Int(i) > max) {
            throw CDamaged{what};
        }
        return m_row.Int(i);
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

}  // namespace

class CSnapshotFileSystem::CDirectory : public IDirectory {
public:
    CDirectory(const CSnapshotFileSystem& fs, std::uint32_t dir)
        : m_fs(fs), m_dir(fs.m_dirs[dir]) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        if (!m_dir.listed) {
            return false;
        }
        for (const std::uint32_t sub : m_dir.subdirs) {
            visit(m_fs.NameOf(m_fs.m_dirs[sub]), true);
        }
        for (std::uint32_t i = 0; i < m_dir.entryCount; ++i) {
            visit(m_fs.NameOf(m_fs.m_entries[m_dir.firstEntry + i]), false);
        }
        return true;
    }

    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override {
        const long sub = m_fs.FindDir(m_dir, name);
        return sub < 0 ? nullptr
                       : std::make_unique<CDirectory>(m_fs, static_cast<std::uint32_t>(sub));
    }

    bool Lookup(std::string_view name, unsigned, EntryInfo& info) override {
        if (const Entry* entry = m_fs.FindEntry(m_dir, name)) {
            info = entry->info;
            return true;
        }
        const long sub = m_fs.FindDir(m_dir, name);
        if (sub < 0) {
            return false;
        }
        info = m_fs.m_dirs[static_cast<std::size_t>(sub)].info;
        return true;
    }

    bool LookupSelf(unsigned, EntryInfo& info) override {
        info = m_dir.info;
        return true;
    }

    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override {
        const Entry* entry = m_fs.FindEntry(m_dir, name);
        if (!entry) {
            error = m_fs.FindDir(m_dir, name) < 0 ? ENOENT : EISDIR;
            return nullptr;
        }
        if (entry->error != 0) {
            error = entry->error;
            return nullptr;
        }
        const std::string_view data = m_fs.Bytes(entry->data, entry->dataLength);
        switch (entry->info.kind) {
            case EntryKind::Regular:
                return std::make_unique<CDigestReader>(m_fs.m_hash, data);
            case EntryKind::Symlink:
                return std::make_unique<CTextReader>(data);
            default:
                error = EINVAL;
                return nullptr;
        }
    }

private:
    const CSnapshotFileSystem& m_fs;
    const Dir& m_dir;
};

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
        CSqliteDb db(file, CSqliteDb::Mode::ReadUntrusted);
        db.LimitLength(kMaxValueBytes);
        db.LimitSteps(kBaseSteps + kStepsPerByte * fileSize);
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

        // Directories, the root first; ids may be any integers.
        std::unordered_map<std::int64_t, std::uint32_t> index;
        std::vector<std::pair<std::int64_t, bool>> parents;  // the parent's id, and whether any
        long root = -1;
        {
            CSqliteStatement dirs(db,
                                  "SELECT id, parent, name, attributes, atime, ctime, mtime, size,"
                                  " unlisted FROM dir ORDER BY parent IS NOT NULL, id");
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
                if (!index.emplace(id, static_cast<std::uint32_t>(m_dirs.size())).second) {
                    throw CDamaged{"two directories of one id"};
                }
                parents.emplace_back(parent, !isRoot);
                Dir& dir = m_dirs.emplace_back();
                dir.name = m_bytes.size();
                dir.nameLength = static_cast<std::uint32_t>(name.size());
                m_bytes += name;
                dir.listed = row.IsNull(8) || row.Int(8, 0, 1,
                                                      "a directory neither listed nor "
                                                      "unlisted") == 0;
                dir.info.kind = EntryKind::Directory;
                dir.info.attributes = row.Attributes(3) | ATTR_DIRECTORY;
                dir.info.accessTime = row.Unsigned(4, "a time out of range");
                dir.info.creationTime = row.Unsigned(5, "a time out of range");
                dir.info.modificationTime = row.Unsigned(6, "a time out of range");
                dir.info.size = row.Unsigned(7, "a size out of range");
            }
        }
        if (root != 0) {
            throw CDamaged{"no root directory"};
        }
        for (std::size_t d = 0; d < m_dirs.size(); ++d) {
            if (!parents[d].second) {
                continue;
            }
            const auto parent = index.find(parents[d].first);
            if (parent == index.end() || parent->second == d) {
                throw CDamaged{"a directory without its parent"};
            }
            m_dirs[parent->second].subdirs.push_back(static_cast<std::uint32_t>(d));
        }

        // Entries, grouped by directory and sorted by name within one: each directory's in
        // one run, since FindEntry searches the run.
        {
            CSqliteStatement rows(db,
                                  "SELECT dir, name, kind, attributes, atime, ctime, mtime,"
                                  " size, target, digest, error FROM entry ORDER BY dir, name");
            std::int64_t currentId = 0;
            Dir* current = nullptr;
            std::vector<bool> started(m_dirs.size(), false);
            std::string previousName;
            const std::size_t digestLength = DigestLength(m_hash);
            while (rows.Step()) {
                if (m_entries.size() == entries) {
                    throw CDamaged{"more entries than it records"};
                }
                const CRow row(rows);
                const std::int64_t id =
                    row.Int(0, INT64_MIN, INT64_MAX, "an entry without its directory");
                if (!current || id != currentId) {
                    const auto found = index.find(id);
                    if (found == index.end()) {
                        throw CDamaged{"an entry without its directory"};
                    }
                    if (started[found->second]) {
                        throw CDamaged{"entries of one directory out of order"};
                    }
                    started[found->second] = true;
                    current = &m_dirs[found->second];
                    currentId = id;
                    current->firstEntry = static_cast<std::uint32_t>(m_entries.size());
                    previousName.clear();
                }
                const std::string_view name = row.Blob(1, "an entry without a proper name");
                if (!IsEntryName(name) || (current->entryCount > 0 && name <= previousName)) {
                    throw CDamaged{"an entry without a proper name"};
                }
                previousName = name;
                const std::int64_t kind =
                    row.Int(2, kKindFile, kKindOther, "an entry of an unknown kind");
                if (kind != kKindFile && kind != kKindLink && kind != kKindOther) {
                    throw CDamaged{"an entry of an unknown kind"};
                }
                Entry& entry = m_entries.emplace_back();
                ++current->entryCount;
                entry.name = m_bytes.size();
                entry.nameLength = static_cast<std::uint32_t>(name.size());
                m_bytes += name;
                entry.info.kind = kind == kKindFile   ? EntryKind::Regular
                                  : kind == kKindLink ? EntryKind::Symlink
                                                      : EntryKind::Other;
                entry.info.attributes = row.Attributes(3);
                entry.info.accessTime = row.Unsigned(4, "a time out of range");
                entry.info.creationTime = row.Unsigned(5, "a time out of range");
                entry.info.modificationTime = row.Unsigned(6, "a time out of range");
                entry.info.size = row.Unsigned(7, "a size out of range");
                const bool opens = kind != kKindOther;
                entry.error = row.IsNull(10)
                                  ? 0
                                  : static_cast<int>(row.Int(10, 0, opens ? kMaxErrno : 0,
                                                             "an entry with an unknown error"));
                // A link that could be read has its target, a file its digest; nothing else
                // has either.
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
                const std::string_view data = kind == kKindLink ? target : digest;
                entry.data = m_bytes.size();
                entry.dataLength = static_cast<std::uint32_t>(data.size());
                m_bytes += data;
            }
        }

        // Subdirectories by name; a name stands for one entry only; a directory that could
        // not be listed holds nothing.
        for (Dir& dir : m_dirs) {
            std::sort(dir.subdirs.begin(), dir.subdirs.end(),
                      [this](std::uint32_t a, std::uint32_t b) {
                          return NameOf(m_dirs[a]) < NameOf(m_dirs[b]);
                      });
            for (std::size_t i = 0; i < dir.subdirs.size(); ++i) {
                const std::string_view name = NameOf(m_dirs[dir.subdirs[i]]);
                if ((i > 0 && name == NameOf(m_dirs[dir.subdirs[i - 1]])) || FindEntry(dir, name)) {
                    throw CDamaged{"a name given twice in one directory"};
                }
            }
            if (!dir.listed && (dir.entryCount > 0 || !dir.subdirs.empty())) {
                throw CDamaged{"a directory that was not listed holds entries"};
            }
        }
        // Every directory lies below the root: parents that go round in a circle do not.
        std::vector<std::uint32_t> reached{0};
        for (std::size_t i = 0; i < reached.size() && reached.size() <= m_dirs.size(); ++i) {
            const std::vector<std::uint32_t>& subdirs = m_dirs[reached[i]].subdirs;
            reached.insert(reached.end(), subdirs.begin(), subdirs.end());
        }
        if (reached.size() != m_dirs.size()) {
            throw CDamaged{"a directory that is not below the root"};
        }
        if (directories != m_dirs.size() || entries != m_entries.size()) {
            throw CDamaged{"entries are missing"};
        }
        if (m_nSchema >= 2) {
            LoadExtra(db, index);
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

void CSnapshotFileSystem::LoadExtra(CSqliteDb& db,
                                    const std::unordered_map<std::int64_t, std::uint32_t>& index) {
    std::vector<bool> dirSeen(m_dirs.size(), false), entrySeen(m_entries.size(), false);
    std::uint64_t rowCount = 0;
    CSqliteStatement rows(db, m_nSchema >= 3
                                  ? "SELECT dir, name, mode, owner, grp, xattrs, acl, ino, changed"
                                    " FROM extra"
                                  : "SELECT dir, name, mode, owner, grp, xattrs, acl FROM extra");
    while (rows.Step()) {
        if (++rowCount > m_dirs.size() + m_entries.size()) {
            throw CDamaged{"more extra rows than entries"};
        }
        const CRow row(rows);
        const auto found = index.find(row.Int(0, INT64_MIN, INT64_MAX, "extra of no directory"));
        if (found == index.end()) {
            throw CDamaged{"extra of no directory"};
        }
        const std::string_view name = row.Blob(1, "extra of no entry");
        EntryInfo* info = nullptr;
        if (name.empty()) {
            if (dirSeen[found->second]) {
                throw CDamaged{"extra given twice"};
            }
            dirSeen[found->second] = true;
            info = &m_dirs[found->second].info;
        } else {
            const Entry* entry = FindEntry(m_dirs[found->second], name);
            if (!entry) {
                throw CDamaged{"extra of no entry"};
            }
            const auto e = static_cast<std::size_t>(entry - m_entries.data());
            if (entrySeen[e]) {
                throw CDamaged{"extra given twice"};
            }
            entrySeen[e] = true;
            info = &m_entries[e].info;
        }
        info->mode = static_cast<std::uint32_t>(row.Int(2, 0, 07777, "a mode out of range"));
        info->owner =
            static_cast<std::uint32_t>(row.Int(3, 0, UINT32_MAX, "an owner out of range"));
        info->group = static_cast<std::uint32_t>(row.Int(4, 0, UINT32_MAX, "a group out of range"));
        const std::string_view xattrs = row.Blob(5, "extended attributes that are no list");
        if (!IsXattrList(xattrs)) {
            throw CDamaged{"extended attributes that are no list"};
        }
        const std::string_view acl = row.Blob(6, "an ACL that is no ACL");
        if (!IsAclText(acl)) {
            throw CDamaged{"an ACL that is no ACL"};
        }
        info->xattrs = xattrs;
        info->acl = acl;
        if (m_nSchema >= 3) {
            info->inode = row.Unsigned(7, "an inode out of range");
            info->changeTime = row.Unsigned(8, "a time out of range");
        }
    }
    if (rowCount != m_dirs.size() + m_entries.size()) {
        throw CDamaged{"extra rows are missing"};
    }
}

const CSnapshotFileSystem::Entry* CSnapshotFileSystem::FindEntry(const Dir& dir,
                                                                 std::string_view name) const {
    const auto begin = m_entries.begin() + dir.firstEntry;
    const auto end = begin + dir.entryCount;
    const auto it = std::lower_bound(
        begin, end, name, [this](const Entry& e, std::string_view n) { return NameOf(e) < n; });
    return it != end && NameOf(*it) == name ? &*it : nullptr;
}

long CSnapshotFileSystem::FindDir(const Dir& dir, std::string_view name) const {
    const auto it = std::lower_bound(
        dir.subdirs.begin(), dir.subdirs.end(), name,
        [this](std::uint32_t d, std::string_view n) { return NameOf(m_dirs[d]) < n; });
    return it != dir.subdirs.end() && NameOf(m_dirs[*it]) == name ? static_cast<long>(*it) : -1;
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
            error = FindEntry(m_dirs[dir], name) ? ENOTDIR : ENOENT;
            return nullptr;
        }
        dir = static_cast<std::uint32_t>(sub);
    }
    return std::make_unique<CDirectory>(*this, dir);
}

}  // namespace brindlemark
