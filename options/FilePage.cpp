#include "FilePage.h"

#include <QCheckBox>
#include <QGridLayout>

#include "EnableDlgControl.h"
#include "PageLayout.h"

using namespace brindlemark::options;

FilePage::FilePage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Files"));
    QGridLayout* attributes = AddGroup(this, tr("Attributes"));
    m_chkArchive = AddCheck(attributes, "IDC_FILE_ARCHIVE", tr("&Archive"), 0, 0);
    m_chkReadOnly = AddCheck(attributes, "IDC_FILE_READONLY", tr("&Read Only"), 0, 1);
    m_chkHidden = AddCheck(attributes, "IDC_FILE_HIDDEN", tr("&Hidden"), 1, 0);
    m_chkSystem = AddCheck(attributes, "IDC_FILE_SYSTEM", tr("&System"), 1, 1);
    QGridLayout* times = AddGroup(this, tr("Times"));
    m_chkAccess = AddCheck(times, "IDC_FILE_ACCESS", tr("Acc&ess"), 0, 0);
    m_chkModification = AddCheck(times, "IDC_FILE_MODIFICATION", tr("&Modification"), 0, 1);
    m_chkCreation = AddCheck(times, "IDC_FILE_CREATION", tr("&Creation"), 1, 0);
    QGridLayout* misc = AddGroup(this, tr("Miscellaneous"));
    m_chkSize = AddCheck(misc, "IDC_FILE_SIZE", tr("&File Size"), 0, 0);
    m_btnBinary = AddCheck(misc, "IDC_FILE_BINARY", tr("&Binary Compare (very slow)"), 1, 0);
    FinishPage(this);

    // The auto check box has changed its state by the time `clicked` arrives, by mouse or key.
    connect(m_chkSize, &QCheckBox::clicked, this, &FilePage::OnFileSize);
}

void FilePage::UpdateData(bool save) {
    struct Pair {
        QCheckBox* check;
        bool* member;
    };
    const Pair pairs[] = {
        {m_chkAccess, &m_bAccess},     {m_chkArchive, &m_bArchive},
        {m_btnBinary, &m_bBinary},     {m_chkCreation, &m_bCreation},
        {m_chkHidden, &m_bHidden},     {m_chkModification, &m_bModification},
        {m_chkReadOnly, &m_bReadOnly}, {m_chkSize, &m_bSize},
        {m_chkSystem, &m_bSystem},
    };
    for (const Pair& pair : pairs) {
        if (save) {
            *pair.member = pair.check->isChecked();
        } else {
            pair.check->setChecked(*pair.member);
        }
    }
    if (!save) {
        OnFileSize();
    }
}

void FilePage::OnFileSize() {
    EnableDlgControl(this, m_btnBinary, m_chkSize->isChecked());
}
