#pragma once

#include <QTableView>

class CResultModel;
class QFontMetrics;
class QString;

// `path` as a cell `width` pixels wide shows it in `metrics`' font: whole where it fits, else cut
// in the middle of its folders with an ellipsis, so that its last component (after the last '/'
// or '\\' that does not end it) stays whole; a path whose last component is too wide by itself is
// cut in the middle as a whole.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width);

// The result list: three columns "Path One" (230), "Path Two" (230) and "Description" (219), the
// row's icon before the first, full-row single selection, no sorting and no editing. It owns its
// CResultModel, the only store of the rows. A path too long for its cell is cut in the middle
// (ElidePath), and its tooltip shows it whole.
class CBrindlemarkView : public QTableView {
    Q_OBJECT

public:
    explicit CBrindlemarkView(QWidget* parent = nullptr);

    // The rows.
    CResultModel& Model() const { return *m_pModel; }
    // The selected row, or -1 when none is.
    int SelectedRow() const;
    // Makes `row` the selected and current row and scrolls it wholly into view.
    void SelectRow(int row);

private:
    CResultModel* m_pModel;
};
