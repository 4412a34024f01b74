/*
 * Adds the cross-check box below the shared test groups and exchanges it together with them.
 */
#include "DirPage.h"

#include <QCheckBox>
#include <QGridLayout>

#include "PageLayout.h"

DirPage::DirPage(QWidget* parent) : CTestsPage(tr("Directories"), "IDC_DIR_", parent) {
    QGridLayout* misc = AddGroup(this, tr("Miscellaneous"));
    m_chkCrossCheck =
        AddCheck(misc, "IDC_CROSS_CHECK",
                 tr("Cross Chec&k (compare both directories against each other)"), 0, 0);
    // The only box sits in column 0; without this, the empty second column would claim half of the
    // spare width.
    misc->setColumnStretch(1, 0);
    FinishPage(this);
}

void DirPage::UpdateData(bool save) {
    ExchangeTests(save);
    if (save) {
        m_bCrossCheck = m_chkCrossCheck->isChecked();
    } else {
        m_chkCrossCheck->setChecked(m_bCrossCheck);
    }
}
