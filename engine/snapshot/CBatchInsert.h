#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CSqlite.h"

namespace brindlemark {

// Rows of one table inserted many at a time: one statement of kRows rows ("INSERT ... VALUES
// (...), (...), ..."), so that preparing, stepping and resetting a statement is paid once for
// them all. A row is kept as the caller's `Row` and bound only as its statement runs: what a
// row points to must stay until Flush, or until kRows more rows have been added.
template <typename Row>
class CBatchInsert {
public:
    static constexpr int kRows = 32;
    // Binds `row` to the parameters `first` + 1 to `first` + columns of `statement`.
    using Binder = void (*)(CSqliteStatement& statement, int first, const Row& row);

    // `head` is the statement up to its values, "INSERT INTO t(a, b) VALUES ", for rows of
    // `columns` values each.
    CBatchInsert(CSqliteDb& db, std::string head, int columns, Binder bind)
        : m_db(db), m_head(std::move(head)), m_nColumns(columns), m_bind(bind) {
        m_rows.reserve(kRows);
    }

    // Inserts `row`, at the latest on the next Flush. Throws CSqliteError.
    void Add(const Row& row) {
        ++m_nAdded;
        m_rows.push_back(row);
        if (m_rows.size() == static_cast<std::size_t>(kRows)) {
            Flush();
        }
    }

    // Inserts every row added so far. Throws CSqliteError.
    void Flush() {
        if (m_rows.empty()) {
            return;
        }
        const int count = static_cast<int>(m_rows.size());
        std::unique_ptr<CSqliteStatement>& statement =
            count == kRows ? m_full : m_partial[static_cast<std::size_t>(count)];
        if (!statement) {
            statement = std::make_unique<CSqliteStatement>(m_db, Sql(count).c_str());
        }
        for (int i = 0; i < count; ++i) {
            m_bind(*statement, i * m_nColumns, m_rows[static_cast<std::size_t>(i)]);
        }
        m_rows.clear();
        // Reset even when the step throws, so that the statement may run again.
        struct ResetOnExit {
            CSqliteStatement& statement;
            ~ResetOnExit() { statement.Reset(); }
        } reset{*statement};
        statement->Step();
        m_nInserted = m_nAdded;
    }

    // The rows added so far, and of them those inserted: what the first Inserted() rows
    // pointed to is no longer needed.
    std::uint64_t Added() const { return m_nAdded; }
    std::uint64_t Inserted() const { return m_nInserted; }

private:
    std::string Sql(int count) const {
        std::string values = "(?";
        for (int c = 1; c < m_nColumns; ++c) {
            values += ", ?";
        }
        values += ')';
        std::string sql = m_head;
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                sql += ", ";
            }
            sql += values;
        }
        return sql;
    }

    CSqliteDb& m_db;
    std::string m_head;
    int m_nColumns;
    Binder m_bind;
    std::vector<Row> m_rows;
    std::uint64_t m_nAdded = 0;
    std::uint64_t m_nInserted = 0;
    std::unique_ptr<CSqliteStatement> m_full;
    std::unique_ptr<CSqliteStatement> m_partial[kRows];  // for fewer rows, made when first needed
};

}  // namespace brindlemark
