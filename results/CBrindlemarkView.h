#pragma once

#include <QTableView>

class CResultModel;

// The result list: three columns "Path One" (230), "Path Two" (230) and "Description" (219), the
// row's icon before the first, full-row single selection, no sorting and no editing. It owns its
// CResultModel, the only store of the rows.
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
