#include "CResultModel.h"

#include <QIcon>
#include <algorithm>
#include <array>

#include "CTextMatcher.h"

namespace {

const std::array<const char*, 5> kIconFiles = {
    ":/images/icon_dir.png", ":/images/icon_dir_missing.png", ":/images/icon_file.png",
    ":/images/icon_file_busy.png", ":/images/icon_file_missing.png"};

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

std::string_view StripSlash(std::string_view root) {
    if (!root.empty() && root.back() == '/') {
        root.remove_suffix(1);
    }
    return root;
}

}  // namespace

CResultModel::CResultModel(QObject* parent) : QAbstractTableModel(parent) {}

void CResultModel::SetRoots(std::string_view rootOne, std::string_view rootTwo) {
    std::lock_guard lock(m_mutex);
    if (!m_rows.empty() || !m_pending.rows.empty()) {
        return;  // stored rows are relative to the roots they were stored with
    }
    m_prefixOne = StripSlash(rootOne);
    m_prefixTwo = StripSlash(rootTwo);
}

std::uint8_t CResultModel::TextIndex(std::string_view description) {
    const brindlemark::RowText text = brindlemark::DescriptionIndex(description);
    if (text != brindlemark::RowText::Count) {
        return static_cast<std::uint8_t>(text);
    }
    for (std::size_t i = 0; i < m_extraTexts.size(); ++i) {
        if (m_extraTexts[i] == description) {
            return static_cast<std::uint8_t>(kFirstExtraText + i);
        }
    }
    if (m_extraTexts.size() + kFirstExtraText > 255) {
        m_extraTexts.back() = description;  // never happens with the comparer's texts
        return 255;
    }
    m_extraTexts.emplace_back(description);
    return static_cast<std::uint8_t>(kFirstExtraText + m_extraTexts.size() - 1);
}

void CResultModel::AppendRow(std::string_view pathOne, std::string_view pathTwo,
                             std::string_view description, int icon) {
    std::lock_guard lock(m_mutex);
    Row row{};
    row.offset = m_pending.arena.size();
    row.icon = static_cast<std::uint8_t>(icon);
    row.text = TextIndex(description);

    std::string_view suffixOne;
    bool oneStored = false;
    if (pathOne == brindlemark::kPlaceholder) {
        row.flags |= kOnePlaceholder;
    } else {
        if (pathOne.starts_with(m_prefixOne)) {
            row.flags |= kOneUnderRoot;
            pathOne.remove_prefix(m_prefixOne.size());
        }
        m_pending.arena.append(pathOne);
        row.lenOne = static_cast<std::uint32_t>(pathOne.size());
        suffixOne = pathOne;
        oneStored = true;
    }
    if (pathTwo == brindlemark::kPlaceholder) {
        row.flags |= kTwoPlaceholder;
    } else {
        if (pathTwo.starts_with(m_prefixTwo)) {
            pathTwo.remove_prefix(m_prefixTwo.size());
            if (oneStored && (row.flags & kOneUnderRoot) && pathTwo == suffixOne) {
                row.flags |= kTwoAsOne;
            } else {
                row.flags |= kTwoUnderRoot;
            }
        }
        if (!(row.flags & kTwoAsOne)) {
            m_pending.arena.append(pathTwo);
            row.lenTwo = static_cast<std::uint32_t>(pathTwo.size());
        }
    }
    m_pending.rows.push_back(row);
}

void CResultModel::Flush() {
    {
        std::lock_guard lock(m_mutex);
        if (m_bTakeQueued || m_pending.rows.empty()) {
            return;
        }
        m_bTakeQueued = true;
    }
    QMetaObject::invokeMethod(this, &CResultModel::TakePending, Qt::QueuedConnection);
}

std::size_t CResultModel::TakePending() {
    Batch batch;
    {
        std::lock_guard lock(m_mutex);
        m_bTakeQueued = false;
        std::swap(batch, m_pending);
    }
    if (batch.rows.empty()) {
        return 0;
    }
    const int first = RowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.rows.size()) - 1);
    const std::uint64_t base = m_arena.size();
    m_arena.append(batch.arena);
    m_rows.reserve(m_rows.size() + batch.rows.size());
    for (Row row : batch.rows) {
        row.offset += base;
        m_rows.push_back(row);
    }
    endInsertRows();
    return batch.rows.size();
}

void CResultModel::Clear() {
    beginResetModel();
    {
        std::lock_guard lock(m_mutex);
        m_pending = Batch{};
    }
    std::string().swap(m_arena);
    std::vector<Row>().swap(m_rows);
    endResetModel();
}

void CResultModel::PathInto(const Row& row, bool second, std::string& out) const {
    out.clear();
    const std::uint8_t placeholder = second ? kTwoPlaceholder : kOnePlaceholder;
    if (row.flags & placeholder) {
        out.assign(brindlemark::kPlaceholder);
        return;
    }
    if (!second) {
        if (row.flags & kOneUnderRoot) {
            out.assign(m_prefixOne);
        }
        out.append(m_arena, row.offset, row.lenOne);
        return;
    }
    if (row.flags & (kTwoUnderRoot | kTwoAsOne)) {
        out.assign(m_prefixTwo);
    }
    if (row.flags & kTwoAsOne) {
        out.append(m_arena, row.offset, row.lenOne);
    } else {
        out.append(m_arena, row.offset + row.lenOne, row.lenTwo);
    }
}

void CResultModel::CellInto(int row, int column, std::string& out) const {
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    if (column == kColumnDescription) {
        if (r.text < kFirstExtraText) {
            out.assign(brindlemark::DescriptionText(static_cast<brindlemark::RowText>(r.text)));
        } else {
            out.assign(m_extraTexts[r.text - kFirstExtraText]);
        }
        return;
    }
    PathInto(r, column == kColumnPathTwo, out);
}

std::string CResultModel::Cell(int row, int column) const {
    std::string text;
    CellInto(row, column, text);
    return text;
}

std::string CResultModel::Line(int row) const {
    std::string line;
    brindlemark::AppendResultLine(line, Cell(row, kColumnPathOne), Cell(row, kColumnPathTwo),
                                  Cell(row, kColumnDescription));
    return line;
}

std::size_t CResultModel::MemoryUsed() const {
    return m_arena.capacity() + m_rows.capacity() * sizeof(Row);
}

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
        return QString::fromStdString(Cell(index.row(), index.column()));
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
