/*
 * Adds the size and binary boxes to the shared tests and lets the size box decide whether the
 * binary box is enabled. OnFileSize runs on each user click and after each fill from the members.
 */
#include "FilePage.h"

#include <QCheckBox>
#include <QGridLayout>

#include "EnableDlgControl.h"
#include "PageLayout.h"

FilePage::FilePage(QWidget* parent) : CTestsPage(tr("Files"), "IDC_FILE_", parent) {
    QGridLayout* misc = AddGroup(this, tr("Miscellaneous"));
    m_chkSize = AddCheck(misc, "IDC_FILE_SIZE", tr("&File Size"), 0, 0);
    m_btnBinary = AddCheck(misc, "IDC_FILE_BINARY", tr("&Binary Compare (very slow)"), 1, 0);
    FinishPage(this);

    // The auto check box has changed its state by the time `clicked` arrives, by mouse or key.
    connect(m_chkSize, &QCheckBox::clicked, this, &FilePage::OnFileSize);
}

void FilePage::UpdateData(bool save) {
    ExchangeTests(save);
    if (save) {
        m_bBinary = m_btnBinary->isChecked();
        m_bSize = m_chkSize->isChecked();
    } else {
        m_btnBinary->setChecked(m_bBinary);
        m_chkSize->setChecked(m_bSize);
        // setChecked does not emit clicked, so the binary box would keep its old enabled state
        // without this call.
        OnFileSize();
    }
}

void FilePage::OnFileSize() {
    EnableDlgControl(this, m_btnBinary, m_chkSize->isChecked());
}
