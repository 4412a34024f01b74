#include "CSqlite.h"

#include <sqlite3.h>

namespace brindlemark {

namespace {

// Sets SQLite up once, before its first connection: no count of the memory it holds, which
// nothing here asks for and which would take a lock the threads share at every allocation.
void ConfigureOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

[[noreturn]] void Throw(sqlite3* db, int code) {
    throw CSqliteError(code & 0xFF, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// The URI that opens the file `path` read-only and immutable. Every byte but the unreserved
// ones and '/' is escaped, and an absolute path gets an empty authority, so that no name can
// read as a query, a fragment or a host.
std::string ImmutableUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
            byte == '_' || byte == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    uri += "?mode=ro&immutable=1";
    return uri;
}

}  // namespace

CSqliteDb::CSqliteDb(const std::string& path, Mode mode) {
    ConfigureOnce();
    const bool write = mode == Mode::Write;
    const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                             : SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc =
        sqlite3_open_v2(write ? path.c_str() : ImmutableUri(path).c_str(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK && !write) {
        rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
        if (rc == SQLITE_OK) {
            rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0,
                                   static_cast<int*>(nullptr));
        }
        if (rc == SQLITE_OK) {
            // Each page's cells are checked as it is read, not only where they are used.
            rc = sqlite3_exec(m_db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
        }
    }
    if (rc != SQLITE_OK) {
        const CSqliteError error(rc & 0xFF, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw error;
    }
}

CSqliteDb::~CSqliteDb() {
    sqlite3_close(m_db);
}

void CSqliteDb::Exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Throw(m_db, rc);
    }
}

void CSqliteDb::Close() {
    if (!m_db) {
        return;
    }
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK) {
        Throw(m_db, rc);
    }
    m_db = nullptr;
}

void CSqliteDb::LimitLength(int bytes) {
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, bytes);
}

void CSqliteDb::LimitSteps(std::uint64_t steps) {
    // The callback runs every kPeriod steps; returning non-zero interrupts the statement.
    static constexpr int kPeriod = 1000;
    m_nStepsLeft = steps / kPeriod + 1;
    sqlite3_progress_handler(
        m_db, kPeriod,
        [](void* left) {
            auto& n = *static_cast<std::uint64_t*>(left);
            if (n == 0) {
                return 1;
            }
            --n;
            return 0;
        },
        &m_nStepsLeft);
}

CSqliteStatement::CSqliteStatement(CSqliteDb& db, const char* sql) : m_db(db) {
    const int rc = sqlite3_prepare_v2(db.Handle(), sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        Throw(db.Handle(), rc);
    }
}

CSqliteStatement::~CSqliteStatement() {
    sqlite3_finalize(m_stmt);
}

void CSqliteStatement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
}

void CSqliteStatement::BindBlob(int index, std::string_view bytes) {
    // A blob of no bytes is still a blob, not NULL: SQLite needs a pointer that is not null.
    sqlite3_bind_blob64(m_stmt, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_STATIC);
}

void CSqliteStatement::BindText(int index, std::string_view text) {
    sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void CSqliteStatement::BindNull(int index) {
    sqlite3_bind_null(m_stmt, index);
}

bool CSqliteStatement::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    Throw(m_db.Handle(), rc);
}

void CSqliteStatement::Reset() {
    sqlite3_reset(m_stmt);
}

std::int64_t CSqliteStatement::Int(int index) const {
    return sqlite3_column_int64(m_stmt, index);
}

std::string_view CSqliteStatement::Bytes(int index) const {
    const void* data = sqlite3_column_blob(m_stmt, index);
    const int size = sqlite3_column_bytes(m_stmt, index);
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string_view();
}

bool CSqliteStatement::IsNull(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

bool CSqliteStatement::IsInteger(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_INTEGER;
}

bool CSqliteStatement::IsBlob(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_BLOB;
}

bool CSqliteStatement::IsText(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_TEXT;
}

}  // namespace brindlemark
