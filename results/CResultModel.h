#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CBlockArena.h"
#include "ResultSink.h"
#include "StableVector.h"

class CTextMatcher;

// The store of the result rows, shown by CBrindlemarkView, and the sink the comparer writes them
// into. Rows are kept as the comparer gives them (typed: where the pair stands, its path below
// the roots, its description and icon), and their texts are built when they are shown or written:
// the bytes the comparer's paths hold, shown decoded as UTF-8, a path cell's tooltip the same text
// whole. A row costs a fixed 24 bytes plus
// its path below the roots (and root two's, with 4 bytes of length, where root two spells a name
// otherwise); each run's two roots are kept once. The rows and their paths are held in blocks
// that never move, so a model of a million rows grows without copying itself.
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

    // IResultSink: buffers one row; any thread. Never fails.
    bool AppendRow(const brindlemark::CResultRow& row) override;
    // IResultSink: asks the model's thread to take the buffered rows soon.
    bool Flush() override;

    // Inserts every buffered row at the end, as one batch; returns how many. Model's thread only.
    std::size_t TakePending();

    // Removes every row, buffered ones included.
    void Clear();

    // The number of rows in the model (buffered rows not counted).
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // Row `row` as the comparer gave it; its texts are valid until the model changes.
    brindlemark::CResultRow RowAt(int row) const;
    // The bytes of cell (`row`, `column`), written into `out` (replaced).
    void CellInto(int row, int column, std::string& out) const;
    // The bytes of cell (`row`, `column`).
    std::string Cell(int row, int column) const;
    // The icon index of `row`.
    int Icon(int row) const { return m_rows[static_cast<std::size_t>(row)].icon; }
    // The result line of `row` (ResultLine.h): the three cells separated by tabs, then CR LF.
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
        // Where the path below the roots starts: its offset in the batch's arena, its handle in
        // the model's. Where the row has a second path (kHasPathTwo in `length`), its length (4
        // bytes) and its bytes follow the first.
        std::uint64_t offset;
        std::uint32_t length;  // bytes of that path, with kHasPathTwo where the row has a second
        std::uint32_t roots;   // index of the run's roots
        brindlemark::RowText text;
        std::uint8_t icon;
        brindlemark::RowPlace place;
        brindlemark::RowKind kind;
    };
    static constexpr std::uint32_t kHasPathTwo = 0x80000000u;
    // Appends the paths below the roots of `row` to `arena`; returns Row::length.
    static std::uint32_t AppendPaths(std::string& arena, const brindlemark::CResultRow& row);
    struct Roots {
        std::string one, two;
    };
    struct Batch {
        std::string arena;
        std::vector<Row> rows;
        std::vector<Roots> roots;  // the batch's own; rows index them until taken
    };

    // Model side (the model's thread).
    CBlockArena m_arena;
    brindlemark::CStableVector<Row> m_rows;
    std::vector<Roots> m_roots;

    // Shared with the sink side.
    mutable std::mutex m_mutex;
    Batch m_pending;
    bool m_bTakeQueued = false;
};
