/*
 * Stores result rows compactly and presents them as a table. AppendRow gathers rows in a pending
 * batch under a mutex, and Flush queues TakePending on the model's thread, which moves the batch
 * into the arena, row and root stores. Those stores are used without the lock, so TakePending,
 * Clear and the readers belong on that thread. RowAt rebuilds a typed row from them, and cells,
 * lines, tooltips and the search are formed from it.
 */
#include "CResultModel.h"

#include <QIcon>
#include <algorithm>
#include <array>
#include <cstring>

#include "CTextMatcher.h"
#include "ResultLine.h"

namespace {

// A row's icon number is a position in this list, so the order is fixed.
const std::array<const char*, 5> kIconFiles = {
    ":/images/icon_dir.png", ":/images/icon_dir_missing.png", ":/images/icon_file.png",
    ":/images/icon_file_busy.png", ":/images/icon_file_missing.png"};

// The icons are made once, at the first call, so the image resources have to be registered by
// then. A number outside 0 to 4 gives an empty icon.
const QIcon& IconFor(int index) {
    static const std::array<QIcon, 5> icons = [] {
        std::array<QIcon, 5> loaded;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            loaded[i] = QIcon(QString::fromLatin1(kIconFiles[i]));
        }
        return loaded;
    }();
    static const QIcon none;
    return index >= 0 && index < static_cast<int>(icons.size())
               ? icons[static_cast<std::size_t>(index)]
               : none;
}

}  // namespace

CResultModel::CResultModel(QObject* parent) : QAbstractTableModel(parent) {}

bool CResultModel::AppendRow(const brindlemark::CResultRow& row) {
    std::lock_guard lock(m_mutex);
    std::vector<Roots>& roots = m_pending.roots;
    // Only the last pair is compared: rows with root pairs A, A, B store two pairs and get the
    // indexes 0, 0, 1.
    if (roots.empty() || roots.back().one != row.rootOne || roots.back().two != row.rootTwo) {
        roots.push_back(Roots{std::string(row.rootOne), std::string(row.rootTwo)});
    }
    const std::uint64_t offset = m_pending.arena.size();
    const std::uint32_t length = AppendPaths(m_pending.arena, row);
    m_pending.rows.push_back(Row{offset, length, static_cast<std::uint32_t>(roots.size() - 1),
                                 row.text, row.icon, row.place, row.kind});
    return true;
}

// Writes the first path's bytes and, if there is a second path, its four-byte length and its
// bytes. The flag bit in the returned length tells the two layouts apart: "ab" with "xyz" takes 2
// + 4 + 3 = 9 bytes and returns 2 | kHasPathTwo. A path's length must therefore leave that bit
// clear.
std::uint32_t CResultModel::AppendPaths(std::string& arena, const brindlemark::CResultRow& row) {
    arena.append(row.relative);
    const auto length = static_cast<std::uint32_t>(row.relative.size());
    if (row.relativeTwo.empty()) {
        return length;
    }
    const auto lengthTwo = static_cast<std::uint32_t>(row.relativeTwo.size());
    char bytes[sizeof lengthTwo];
    // The length follows a path of any size and may be unaligned, so it is copied bytewise here
    // and wherever it is read.
    std::memcpy(bytes, &lengthTwo, sizeof lengthTwo);
    arena.append(bytes, sizeof bytes);
    arena.append(row.relativeTwo);
    return length | kHasPathTwo;
}

bool CResultModel::Flush() {
    {
        std::lock_guard lock(m_mutex);
        // One queued call takes everything gathered by the time it runs, so another is needed only
        // after TakePending has reset the flag.
        if (m_bTakeQueued || m_pending.rows.empty()) {
            return true;
        }
        m_bTakeQueued = true;
    }
    QMetaObject::invokeMethod(this, &CResultModel::TakePending, Qt::QueuedConnection);
    return true;
}

std::size_t CResultModel::TakePending() {
    Batch batch;
    {
        std::lock_guard lock(m_mutex);
        m_bTakeQueued = false;
        // Swapping keeps the lock short: AppendRow can fill the fresh batch while this one is
        // copied.
        std::swap(batch, m_pending);
    }
    // Clear may have emptied the batch after the call was queued, and beginInsertRows needs at
    // least one row.
    if (batch.rows.empty()) {
        return 0;
    }
    const int first = RowCount();
    // The range includes its last row: 2 rows added to 3 are rows 3 to 4.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.rows.size()) - 1);
    // The batch's roots join the model's, the same run's roots kept once.
    std::vector<std::uint32_t> rootIndex(batch.roots.size());
    for (std::size_t i = 0; i < batch.roots.size(); ++i) {
        Roots& roots = batch.roots[i];
        if (m_roots.empty() || m_roots.back().one != roots.one || m_roots.back().two != roots.two) {
            m_roots.push_back(std::move(roots));
        }
        // Maps the batch's root index to the model's, which differs once earlier batches have left
        // pairs there.
        rootIndex[i] = static_cast<std::uint32_t>(m_roots.size() - 1);
    }
    for (Row row : batch.rows) {
        const char* paths = batch.arena.data() + row.offset;
        std::size_t bytes = row.length & ~kHasPathTwo;
        if (row.length & kHasPathTwo) {
            std::uint32_t lengthTwo;
            std::memcpy(&lengthTwo, paths + bytes, sizeof lengthTwo);
            bytes += sizeof lengthTwo + lengthTwo;
        }
        // Allocate overwrites row.offset with the arena's handle, so `paths` had to be worked out
        // from the batch offset before this.
        std::memcpy(m_arena.Allocate(bytes, row.offset), paths, bytes);
        row.roots = rootIndex[row.roots];
        m_rows.push_back(row);
    }
    endInsertRows();
    return batch.rows.size();
}

// A queued TakePending is not cancelled: it still runs, and takes only rows appended since.
void CResultModel::Clear() {
    beginResetModel();
    {
        std::lock_guard lock(m_mutex);
        m_pending = Batch{};
    }
    m_arena.Clear();
    m_rows.clear();
    m_roots.clear();
    endResetModel();
}

// `row` is not checked here: data checks its index first, and FindRow stays below RowCount.
brindlemark::CResultRow CResultModel::RowAt(int row) const {
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    const Roots& roots = m_roots[r.roots];
    brindlemark::CResultRow typed;
    typed.rootOne = roots.one;
    typed.rootTwo = roots.two;
    const std::uint32_t length = r.length & ~kHasPathTwo;
    const char* paths = m_arena.At(r.offset);
    typed.relative = std::string_view(paths, length);
    if (r.length & kHasPathTwo) {
        std::uint32_t lengthTwo;
        std::memcpy(&lengthTwo, paths + length, sizeof lengthTwo);
        typed.relativeTwo = std::string_view(paths + length + sizeof lengthTwo, lengthTwo);
    }
    typed.text = r.text;
    typed.icon = r.icon;
    typed.place = r.place;
    typed.kind = r.kind;
    return typed;
}

// Callers that pass the same string again, as FindRow does, reuse its storage from cell to cell.
void CResultModel::CellInto(int row, int column, std::string& out) const {
    out.clear();
    const brindlemark::CResultRow typed = RowAt(row);
    if (column == kColumnDescription) {
        out.append(brindlemark::DescriptionText(typed.text));
    } else {
        brindlemark::AppendRowPath(
            out, typed,
            column == kColumnPathTwo ? brindlemark::RowSide::Two : brindlemark::RowSide::One);
    }
}

std::string CResultModel::Cell(int row, int column) const {
    std::string text;
    CellInto(row, column, text);
    return text;
}

std::string CResultModel::Line(int row) const {
    std::string line;
    brindlemark::AppendResultLine(line, RowAt(row));
    return line;
}

// Counts reserved space, used or not, and leaves out the pending batch.
std::size_t CResultModel::MemoryUsed() const {
    std::size_t roots = m_roots.capacity() * sizeof(Roots);
    for (const Roots& r : m_roots) {
        roots += r.one.capacity() + r.two.capacity();
    }
    return m_arena.Capacity() + m_rows.capacity() * sizeof(Row) + roots;
}

// A valid parent is a cell, and a table's cells have no children.
int CResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int CResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CResultModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // The cell as Save writes it, so that a name's control bytes show as the escapes of its
        // quoted form, never as line breaks or tabs; the rest is decoded as UTF-8.
        return QString::fromStdString(Cell(index.row(), index.column()));
    }
    if (role == Qt::ToolTipRole && index.column() != kColumnDescription) {
        // The whole path, which the cell may show cut in the middle; none for the placeholder.
        std::string cell = Cell(index.row(), index.column());
        if (cell == brindlemark::kPlaceholder) {
            return {};
        }
        return QString::fromStdString(cell);
    }
    if (role == Qt::DecorationRole && index.column() == kColumnPathOne) {
        return IconFor(Icon(index.row()));
    }
    return {};
}

QVariant CResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case kColumnPathOne:
            return QStringLiteral("Path One");
        case kColumnPathTwo:
            return QStringLiteral("Path Two");
        case kColumnDescription:
            return QStringLiteral("Description");
        default:
            return {};
    }
}

Qt::ItemFlags CResultModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Searches downwards without wrapping round: from row 4 of 10 it tests rows 4 to 9, then returns
// -1. A negative start counts as 0, and the text tested is the text data displays.
int CResultModel::FindRow(const CTextMatcher& matcher, int startRow) const {
    std::string cell;
    for (int row = std::max(startRow, 0); row < RowCount(); ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
            CellInto(row, column, cell);
            if (matcher.Matches(cell)) {
                return row;
            }
        }
    }
    return -1;
}
