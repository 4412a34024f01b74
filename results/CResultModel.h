#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ResultRow.h"

class CTextMatcher;

// The store of the result rows, shown by CBrindlemarkView, and the sink the comparer writes them
// into. Rows keep their texts as the bytes the comparer gave; the view shows them decoded as
// UTF-8. A row costs a fixed 24 bytes plus the bytes of its paths below the two roots: the roots,
// the placeholder and the description are not stored per row.
//
// The sink side (AppendRow, Flush) may be called from any one thread at a time; it buffers rows
// under a lock. The rows reach the model, and the view, only when the model's own thread calls
// TakePending, which inserts everything buffered as one batch; Flush asks for that call.
class CResultModel : public QAbstractTableModel, public brindlemark::IResultSink {
    Q_OBJECT

public:
    // Column indices.
    static constexpr int kColumnPathOne = 0;
    static constexpr int kColumnPathTwo = 1;
    static constexpr int kColumnDescription = 2;
    static constexpr int kColumnCount = 3;

    explicit CResultModel(QObject* parent = nullptr);

    // The two roots of the coming run (as the comparer holds them, with the trailing '/'); they
    // only make the store smaller. Takes effect only while the model holds no row.
    void SetRoots(std::string_view rootOne, std::string_view rootTwo);

    // IResultSink: buffers one row; any thread.
    void AppendRow(std::string_view pathOne, std::string_view pathTwo, std::string_view description,
                   int icon) override;
    // IResultSink: asks the model's thread to take the buffered rows soon.
    void Flush() override;

    // Inserts every buffered row at the end, as one batch; returns how many. Model's thread only.
    std::size_t TakePending();

    // Removes every row, buffered ones included.
    void Clear();

    // The number of rows in the model (buffered rows not counted).
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // The bytes of cell (`row`, `column`), written into `out` (replaced).
    void CellInto(int row, int column, std::string& out) const;
    // The bytes of cell (`row`, `column`).
    std::string Cell(int row, int column) const;
    // The icon index of `row`.
    int Icon(int row) const { return m_rows[static_cast<std::size_t>(row)].icon; }
    // The result line of `row`: the three cells separated by tabs, then CR LF.
    std::string Line(int row) const;
    // Bytes the rows take in memory (capacity, not size), for measuring.
    std::size_t MemoryUsed() const;

    // QAbstractItemModel.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The first row from `startRow` on (a negative start counts as 0) with a cell in which
    // `matcher` matches, cells tested in column order; -1 when none has. Never wraps around.
    int FindRow(const CTextMatcher& matcher, int startRow) const;

private:
    struct Row {
        std::uint64_t offset;  // first stored byte in the arena
        std::uint32_t lenOne;  // stored bytes of path one
        std::uint32_t lenTwo;  // stored bytes of path two
        std::uint8_t text;     // description: RowText, or kFirstExtraText + index in m_extraTexts
        std::uint8_t icon;
        std::uint8_t flags;
    };
    struct Batch {
        std::string arena;
        std::vector<Row> rows;
    };

    static constexpr std::uint8_t kOneUnderRoot = 0x01;    // root one, then the stored bytes
    static constexpr std::uint8_t kOnePlaceholder = 0x02;  // the placeholder, nothing stored
    static constexpr std::uint8_t kTwoUnderRoot = 0x04;
    static constexpr std::uint8_t kTwoPlaceholder = 0x08;
    static constexpr std::uint8_t kTwoAsOne = 0x10;  // root two, then path one's stored bytes
    static constexpr std::uint8_t kFirstExtraText =
        static_cast<std::uint8_t>(brindlemark::RowText::Count);

    std::uint8_t TextIndex(std::string_view description);
    void PathInto(const Row& row, bool second, std::string& out) const;

    // Model side (the model's thread).
    std::string m_arena;
    std::vector<Row> m_rows;

    // Shared with the sink side.
    mutable std::mutex m_mutex;
    Batch m_pending;
    bool m_bTakeQueued = false;
    std::string m_prefixOne;  // a root without its trailing '/'; set between runs only
    std::string m_prefixTwo;
    std::vector<std::string> m_extraTexts;  // descriptions that are none of RowText's
};
