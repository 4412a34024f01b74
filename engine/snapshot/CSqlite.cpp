#include "CSqlite.h"

#include <sqlite3.h>

namespace brindlemark {

namespace {

[[noreturn]] void Throw(sqlite3* db, int code) {
    throw CSqliteError(code & 0xFF, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

CSqliteDb::CSqliteDb(const std::string& path, bool write) {
    const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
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

}  // namespace brindlemark
