#include "CBrindlemarkView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QStyledItemDelegate>

#include "CResultModel.h"

namespace {

bool IsSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

// Draws a path cell with ElidePath, in the width the style leaves for its text.
class CPathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The style draws the text inside its text rectangle less a margin on each side.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int width =
            style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
        opt.text = ElidePath(opt.text, opt.fontMetrics, width);
        opt.textElideMode = Qt::ElideMiddle;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }
};

}  // namespace

QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) {
        return path;
    }
    qsizetype end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) {
        --end;
    }
    qsizetype cut = end - 1;
    while (cut > 0 && !IsSeparator(path[cut])) {
        --cut;
    }
    const QString ellipsis(QChar(0x2026));
    const QString tail = path.mid(cut);  // the separator, the last component and what ends it
    if (cut > 0 && metrics.horizontalAdvance(ellipsis + tail) <= width) {
        const QString head = path.left(cut);
        int room = width - metrics.horizontalAdvance(tail);
        // Kerning across the join may add a pixel or two: take them from the folders.
        for (;;) {
            QString shown = metrics.elidedText(head, Qt::ElideRight, room);
            if (shown.isEmpty()) {
                shown = ellipsis;
            }
            shown += tail;
            const int over = metrics.horizontalAdvance(shown) - width;
            if (over <= 0 || room <= 0) {
                return shown;
            }
            room -= over;
        }
    }
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}

CBrindlemarkView::CBrindlemarkView(QWidget* parent)
    : QTableView(parent), m_pModel(new CResultModel(this)) {
    setModel(m_pModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);

    // Every row the same fixed height: the view never measures rows, so a million cost nothing.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(qMax(18, fontMetrics().height() + 4));

    QHeaderView* columns = horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setSectionsClickable(false);
    columns->setSortIndicatorShown(false);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    setColumnWidth(0, 230);
    setColumnWidth(1, 230);
    setColumnWidth(2, 219);
    // Paths keep their ends, where the names are; the descriptions are cut at their end.
    auto* paths = new CPathDelegate(this);
    setItemDelegateForColumn(CResultModel::kColumnPathOne, paths);
    setItemDelegateForColumn(CResultModel::kColumnPathTwo, paths);
}

int CBrindlemarkView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CBrindlemarkView::SelectRow(int row) {
    const QModelIndex index = m_pModel->index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index, QAbstractItemView::EnsureVisible);
}
