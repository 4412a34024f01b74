#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace brindlemark {

// An SQLite call failed: the primary result code and SQLite's message.
class CSqliteError : public std::runtime_error {
public:
    CSqliteError(int code, const std::string& message)
        : std::runtime_error(message), m_nCode(code) {}
    // The primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_FULL...).
    int Code() const { return m_nCode; }

private:
    int m_nCode;
};

// One open database connection, closed with the object. For one thread at a time.
class CSqliteDb {
public:
    enum class Mode : std::uint8_t {
        // For reading and writing, created when missing.
        Write,
        // For reading a file that may come from anywhere: read-only and immutable (no lock
        // taken, no journal, -wal or -shm file looked for or made beside it), with the checks
        // of SQLite's defensive mode and no function of the schema trusted.
        ReadUntrusted,
    };

    // Opens the file `path` in `mode`. Throws CSqliteError.
    CSqliteDb(const std::string& path, Mode mode);
    ~CSqliteDb();
    CSqliteDb(const CSqliteDb&) = delete;
    CSqliteDb& operator=(const CSqliteDb&) = delete;

    // Runs the statements of `sql`, ignoring any rows. Throws CSqliteError.
    void Exec(const char* sql);
    // Closes the connection now; throws CSqliteError when SQLite reports a failure doing so.
    void Close();

    // Makes a string or blob longer than `bytes` an error (SQLITE_TOOBIG) where it is read.
    void LimitLength(int bytes);
    // Interrupts any statement (SQLITE_INTERRUPT) once the statements of the connection have
    // run about `steps` steps of SQLite's virtual machine in all.
    void LimitSteps(std::uint64_t steps);

    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    std::uint64_t m_nStepsLeft = 0;  // for LimitSteps, in units of its callback's period
};

// A prepared statement of a CSqliteDb, finalized with the object.
class CSqliteStatement {
public:
    // Prepares `sql` on `db`. Throws CSqliteError (for instance when a table is missing).
    CSqliteStatement(CSqliteDb& db, const char* sql);
    ~CSqliteStatement();
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    // Binds parameter `index` (from 1). The bytes of a blob or text must stay until the next
    // Step or Reset.
    void Bind(int index, std::int64_t value);
    void BindBlob(int index, std::string_view bytes);
    void BindText(int index, std::string_view text);
    void BindNull(int index);

    // Steps once: true when a row is at hand, false when the statement is done. Throws
    // CSqliteError.
    bool Step();
    // Makes the statement ready to run again, keeping nothing bound.
    void Reset();

    // Column `index` (from 0) of the row at hand.
    std::int64_t Int(int index) const;
    // The bytes of a blob or text column (empty for NULL), valid until the next Step.
    std::string_view Bytes(int index) const;
    bool IsNull(int index) const;
    // True when column `index` holds an integer (not NULL, text, blob or a real number).
    bool IsInteger(int index) const;
    // True when column `index` holds a blob.
    bool IsBlob(int index) const;
    // True when column `index` holds text.
    bool IsText(int index) const;

private:
    CSqliteDb& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace brindlemark
