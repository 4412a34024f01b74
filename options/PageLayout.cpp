/*
 * Builds the common look of the option pages: titled groups stacked in one vertical layout, each
 * with a grid for its controls. A page calls AddGroup for each group, fills the returned grid, and
 * calls FinishPage last.
 */
#include "PageLayout.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The first call for a page creates its layout and later calls find it again, so groups stack in
// call order.
QVBoxLayout* PageBox(QWidget* page) {
    if (auto* box = qobject_cast<QVBoxLayout*>(page->layout())) {
        return box;
    }
    return new QVBoxLayout(page);
}

}  // namespace

QGridLayout* AddGroup(QWidget* page, const QString& title) {
    auto* group = new QGroupBox(title, page);
    PageBox(page)->addWidget(group);
    auto* grid = new QGridLayout(group);
    // The check boxes stand indented from the group's frame, in two even columns.
    grid->setContentsMargins(36, grid->contentsMargins().top(), 12,
                             grid->contentsMargins().bottom());
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(2);
    return grid;
}

QCheckBox* AddCheck(QGridLayout* grid, const char* id, const QString& text, int row, int column) {
    auto* check = new QCheckBox(text, grid->parentWidget());
    check->setObjectName(QString::fromLatin1(id));
    grid->addWidget(check, row, column);
    return check;
}

void FinishPage(QWidget* page) {
    // The stretch takes the spare height below the groups; a group added afterwards would land
    // beneath it.
    PageBox(page)->addStretch(1);
}
